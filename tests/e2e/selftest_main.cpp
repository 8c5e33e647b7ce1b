// A tiny Qt Quick program for the end-to-end harness's self-test: one window with a sign-in
// form, styled as the product is (Material), shown on whatever display the harness gives it.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QStringList>
#include <QUrl>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tolvana-e2e-selftest"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    // An optional QML file replaces the built-in window, for trying out other controls.
    const QStringList args = QCoreApplication::arguments();
    engine.load(args.size() > 1 ? QUrl::fromLocalFile(args.at(1)) : QUrl(QStringLiteral("qrc:/e2e/Main.qml")));
    return app.exec();
}
