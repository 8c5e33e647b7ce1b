/*
 * Sets the application's names, reads the command line, then builds the main window, loads the App
 * into it and runs the event loop until the last window closes. The names come before the window
 * because awakeFromNib() creates the preferences store, which takes its settings location and
 * credential service name from them.
 */
#include "mainwindow.h"

#include <QCommandLineParser>
#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tolvana"));
    QGuiApplication::setOrganizationName(QStringLiteral("Tolvana"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tolvana"));
    QGuiApplication::setApplicationVersion(QStringLiteral(TOLVANA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvana"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tolvana, the marketplace for industrial products."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("theme"), QStringLiteral("Use the light or dark theme instead of the desktop's."),
                      QStringLiteral("light|dark")});
    parser.process(app);

    // Closing the last window ends the application.
    QGuiApplication::setQuitOnLastWindowClosed(true);

    MainWindow *window = MainWindow::fromSettingsFile(QStringLiteral(":/host/MainWindow.json"));
    window->awakeFromNib();
    window->show();
    const int status = app.exec();
    // The window goes before app leaves scope, since no window may outlive the QGuiApplication.
    delete window;
    return status;
}
