#include "applicationservice.h"
#include "mainwindow.h"

#include "tolvana/platform/incominglinks.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QPointer>

namespace {

// The window to the front, out of the taskbar if it was minimised.
void bringForward(QWindow *window)
{
    if (!window)
        return;
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tolvana"));
    QGuiApplication::setOrganizationName(QStringLiteral("Tolvana"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tolvana"));
    QGuiApplication::setApplicationVersion(QStringLiteral(TOLVANA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tolvana.Tolvana"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tolvana, the marketplace for industrial products."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("theme"), QStringLiteral("Use the light or dark theme instead of the desktop's."),
                      QStringLiteral("light|dark")});
    parser.addPositionalArgument(QStringLiteral("link"), QStringLiteral("A tolvana:// link to open."),
                                 QStringLiteral("[link...]"));
    parser.process(app);
    const QStringList links = parser.positionalArguments();

    // One window per user session: a second start hands its links to the running window, which
    // comes forward, and ends here.
    QPointer<MainWindow> shown;
    auto *incoming = tolvana::platform::IncomingLinks::instance();
    const auto role = single_instance::claimOrHandOver(
        links,
        [&shown, incoming](const QStringList &uris) {
            bringForward(shown);
            for (const QString &uri : uris)
                incoming->deliver(uri);
            if (uris.isEmpty())
                incoming->noteActivated();
        },
        [&shown, incoming] {
            bringForward(shown);
            incoming->noteActivated();
        });
    if (role == single_instance::Role::HandedOver)
        return 0;
    for (const QString &link : links)
        incoming->deliver(link);

    // Closing the last window ends the application.
    QGuiApplication::setQuitOnLastWindowClosed(true);

    // Tolvana's screens are forms and lists, drawn on the GUI thread. Against the toolkit's render
    // thread this brings the login screen's first frame about 4% sooner (the thread's start and its
    // hand-offs), and where the display has no vertical sync (a virtual or remote X display) it
    // paces animations to the platform's update interval, where the render thread redraws a
    // spinner over a thousand times a second. The toolkit picks its render loop once, when the
    // first window is made; a loop chosen in the environment is kept, and programs started from
    // here (the browser for a checkout) get the environment as it was.
    const bool chooseRenderLoop = !qEnvironmentVariableIsSet("QSG_RENDER_LOOP");
    if (chooseRenderLoop)
        qputenv("QSG_RENDER_LOOP", "basic");
    MainWindow *window = MainWindow::fromSettingsFile(QStringLiteral(":/host/MainWindow.json"));
    if (chooseRenderLoop)
        qunsetenv("QSG_RENDER_LOOP");
    shown = window;
    window->awakeFromNib();
    window->show();
    const int status = app.exec();
    delete window;
    return status;
}
