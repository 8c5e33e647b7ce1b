#include "mainwindow.h"

#include "generated_plugin_registrant.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QSettings>

#include <algorithm>

namespace {

// Where the window's frame is kept between runs, beside the App's preferences.
const QString kFrameKey = QStringLiteral("window/frame");

} // namespace

MainWindow *MainWindow::fromSettingsFile(const QString &path)
{
    QJsonObject settings;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        settings = QJsonDocument::fromJson(file.readAll()).object();
    auto *window = new MainWindow;
    window->setTitle(settings.value(QStringLiteral("title")).toString(QStringLiteral("Tolvana")));
    window->setMinimumSize(QSize(settings.value(QStringLiteral("minimumWidth")).toInt(360),
                                 settings.value(QStringLiteral("minimumHeight")).toInt(480)));
    window->setGeometry(settings.value(QStringLiteral("x")).toInt(100), settings.value(QStringLiteral("y")).toInt(100),
                        settings.value(QStringLiteral("width")).toInt(1000),
                        settings.value(QStringLiteral("height")).toInt(700));
    window->restoreSavedFrame();
    return window;
}

bool MainWindow::fitsAScreen(const QRect &frame, const QList<QRect> &availableScreens)
{
    if (!frame.isValid())
        return false;
    return std::any_of(availableScreens.cbegin(), availableScreens.cend(),
                       [&](const QRect &screen) { return screen.contains(frame); });
}

void MainWindow::restoreSavedFrame()
{
    const QRect frame = QSettings().value(kFrameKey).toRect();
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    if (fitsAScreen(frame, screens))
        setGeometry(frame);
}

void MainWindow::saveFrame() const
{
    // A minimised or full-screen window is not a frame to open with.
    if (windowStates() & (Qt::WindowMinimized | Qt::WindowFullScreen))
        return;
    QSettings settings;
    settings.setValue(kFrameKey, geometry());
    settings.sync();
}

bool MainWindow::event(QEvent *event)
{
    if (event->type() == QEvent::Close)
        saveFrame();
    return QQuickView::event(event);
}

QStringList MainWindow::qmlImportPaths()
{
    const QString dir = QCoreApplication::applicationDirPath();
    QStringList paths;
    for (const QString &candidate : {dir + QStringLiteral("/../qml"), dir + QStringLiteral("/../lib/tolvana/qml"),
                                     dir + QStringLiteral("/../lib/x86_64-linux-gnu/tolvana/qml")}) {
        if (QFileInfo::exists(candidate + QStringLiteral("/Tolvana/qmldir")))
            paths.append(QDir::cleanPath(candidate));
    }
    return paths;
}

void MainWindow::awakeFromNib()
{
    // 1. The toolkit's view and its engine, which finds the App through its import path.
    for (const QString &path : qmlImportPaths())
        engine()->addImportPath(path);
    // 2. The frame the settings file gave, so the view does not impose its own size.
    const QRect frame = geometry();
    // 3. The view fills the window.
    setResizeMode(QQuickView::SizeRootObjectToView);
    // 4. The frame back as it was.
    setGeometry(frame);
    // The App's quit closes the window, which ends the program (and keeps the frame).
    connect(engine(), &QQmlEngine::quit, this, &QWindow::close, Qt::QueuedConnection);
    // 5. The native services, before the App makes its first call to any of them.
    tolvana::plugins::registerGeneratedPlugins(tolvana::platform::PluginRegistry::instance());
    // 6. The App: the engine loads the module and runs its entry routine.
    auto *component = new QQmlComponent(engine(), this);
    auto finish = [this, component] {
        if (component->isLoading() || component->property("tolvanaCreated").toBool())
            return;
        component->setProperty("tolvanaCreated", true);
        QObject *root = component->isReady() ? component->create() : nullptr;
        if (!root) {
            for (const auto &e : component->errors())
                qWarning().noquote() << e.toString();
            return;
        }
        setContent(component->url(), component, root);
    };
    connect(component, &QQmlComponent::statusChanged, this, finish);
    component->setData("import Tolvana\nMain {}\n", QUrl(QStringLiteral("qrc:/host/main.qml")));
    finish();
}
