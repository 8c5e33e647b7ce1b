#include "main.h"

#include "api/session.h"
#include "firebase_options.h"
#include "navigation/router.h"
#include "shell/accessibility.h"
#include "shell/alertwatch.h"
#include "shell/applinks.h"
#include "shell/desktopnotifications.h"
#include "shell/appconfig.h"
#include "shell/firstframe.h"
#include "shell/picturecache.h"
#include "shell/windowreturn.h"

#include "tolvana/platform/pluginregistry.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <iostream>

namespace tolvana {

namespace {

QCoro::Task<> runMain(QPointer<QQuickItem> root, QPointer<AppShell> shell)
{
    try {
        // 1. The binding to the platform must be up before any platform service is called.
        if (!QGuiApplication::instance())
            throw std::runtime_error("the application binding is not initialised");
        // 2. The options of the running platform.
        const platform::FirebaseOptions options = DefaultFirebaseOptions::currentPlatform();
        // 3. Firebase initialised, and waited for.
        auto &core = platform::PluginRegistry::instance().require<platform::FirebaseCore>("Firebase core");
        co_await core.initializeApp(options);
        // 4. The root.
        if (root)
            root->setProperty("source", QUrl(QStringLiteral("qrc:/Tolvana/MyApp.qml")));
        if (shell)
            emit shell->started();
    } catch (const std::exception &e) {
        std::cerr << "tolvana: start-up failed: " << e.what() << std::endl;
        if (shell)
            emit shell->startFailed(QString::fromUtf8(e.what()));
    }
}

} // namespace

AppShell *AppShell::instance()
{
    static AppShell *shell = new AppShell(QCoreApplication::instance());
    return shell;
}

AppShell *AppShell::create(QQmlEngine *engine, QJSEngine *)
{
    if (engine && !Session::of(engine))
        startSession(engine);
    // Pictures come through the session's client and its disk cache (the engine owns the provider).
    if (engine && !engine->imageProvider(QStringLiteral("pictures")))
        engine->addImageProvider(QStringLiteral("pictures"), new PictureProvider(engine));
    auto *s = instance();
    QQmlEngine::setObjectOwnership(s, QQmlEngine::CppOwnership);
    return s;
}

Session *AppShell::startSession(QQmlEngine *engine)
{
    auto *session = new AppSession(engine);
    Session::attach(engine, session);
    followSignOut(session);
    return session;
}

void AppShell::followSignOut(Session *session)
{
    QObject::connect(session, &Session::signedOut, Router::instance(), &Router::showLoginOver);
}

void AppShell::main(QQuickItem *root)
{
    // The login screen is drawn before the desktop's services are asked anything.
    FirstFrame::instance()->watch(root);
    Accessibility::installPasswordMasking();
    Accessibility::installKeyboardActivation();
    // Links from outside (a second start, the browser after a checkout) are carried out by the App
    // once the user is past the sign-in.
    if (!m_links) {
        m_links = new AppLinks(Session::of(root), this);
        m_links->followIncomingLinks();
    }
    WindowReturn::instance();
    // Saved searches with an "In Tolvana" alert tell of new listings on the desktop while the App runs.
    if (!m_alerts) {
        m_alerts =
            new AlertWatch(Session::of(root), new DesktopNotifications(QDBusConnection::sessionBus(), this), this);
        m_alerts->followRouter();
    }
    runMain(QPointer<QQuickItem>(root), QPointer<AppShell>(this));
}

void AppShell::setPageTitle(const QString &title, QQuickItem *screen)
{
    QColor color;
    if (screen) {
        // The primary colour of the theme in effect at the screen.
        const QVariant primary = QQmlProperty::read(screen, QStringLiteral("Material.primary"), qmlContext(screen));
        color = primary.value<QColor>();
        if (QQuickWindow *w = screen->window())
            w->setTitle(title);
    }
    if (title == m_title && color == m_color)
        return;
    m_title = title;
    m_color = color;
    emit pageTitleChanged();
}

QUrl AppShell::pictureUrl(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QUrl)
        return {};
    const QUrl url(value.toString(), QUrl::StrictMode);
    return AppConfig::isAllowedServiceUrl(url) ? url : QUrl();
}

QUrl AppShell::pictureSource(const QUrl &picture) { return PictureCache::source(picture); }

bool AppShell::desktop()
{
#if defined(Q_OS_ANDROID) || defined(Q_OS_IOS)
    return false;
#else
    return true;
#endif
}

} // namespace tolvana
