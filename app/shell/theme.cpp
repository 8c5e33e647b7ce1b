#include "theme.h"

#include "shell/firstframe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

namespace tolvana {

const QColor Theme::kBuyColor = QColor(0x43, 0xA0, 0x47);
const QColor Theme::kSellColor = QColor(0xE5, 0x39, 0x35);
const QUrl Theme::kLogoAsset = QUrl(QStringLiteral("qrc:/Tolvana/assets/icons/logo.png"));
const QUrl Theme::kCoverAsset = QUrl(QStringLiteral("qrc:/Tolvana/assets/images/cover.jpg"));

namespace {
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

uint unwrap(QVariant v)
{
    // The portal wraps the value in one or two variants depending on its version.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v.toUInt();
}
} // namespace

Theme *Theme::instance()
{
    static Theme *theme = new Theme(QCoreApplication::instance());
    return theme;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *)
{
    auto *t = instance();
    QQmlEngine::setObjectOwnership(t, QQmlEngine::CppOwnership);
    return t;
}

Theme::Theme(QObject *parent) : QObject(parent)
{
    const QStringList args = QCoreApplication::arguments();
    for (int i = 0; i < args.size(); ++i) {
        QString value;
        if (args[i] == QLatin1String("--theme") && i + 1 < args.size())
            value = args[i + 1];
        else if (args[i].startsWith(QLatin1String("--theme=")))
            value = args[i].mid(8);
        if (value == QLatin1String("dark") || value == QLatin1String("light")) {
            m_dark = value == QLatin1String("dark");
            m_fixed = true;
        }
    }
    if (m_fixed)
        return;

    // Every desktop's platform theme reports a palette; until (and unless) the portal answers,
    // the App follows it, and watches it for changes.
    followPalette();
    QCoreApplication::instance()->installEventFilter(this);

    // The portal is asked over the session bus, whose connection is made while the caller waits:
    // once the window has shown its first frame.
    FirstFrame::instance()->whenShown(this, [this] { askPortal(); });
}

void Theme::askPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    read << kAppearance << kColorScheme;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<QVariant> reply = *w;
        if (!reply.isError())
            applyColorScheme(unwrap(reply.value()));
        w->deleteLater();
    });
}

bool Theme::paletteIsDark(const QPalette &palette)
{
    // Light text on a darker window is a dark appearance, whatever the desktop calls it.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void Theme::followPalette()
{
    if (m_fixed || m_portalDecides)
        return;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        setDark(paletteIsDark(app->palette()));
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        followPalette();
    return QObject::eventFilter(watched, event);
}

void Theme::onPortalSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    if (ns == kAppearance && key == kColorScheme)
        applyColorScheme(unwrap(value.variant()));
}

void Theme::applyColorScheme(uint scheme)
{
    if (m_fixed)
        return;
    if (scheme != 1 && scheme != 2) {
        // No preference: the portal does not decide; the platform theme's palette does.
        m_portalDecides = false;
        followPalette();
        return;
    }
    m_portalDecides = true;
    setDark(scheme == 1); // 1: prefer dark; 2: prefer light
}

void Theme::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    applyToWindows();
    emit darkChanged();
}

void Theme::themeWindowOf(QQuickItem *root)
{
    if (!root)
        return;
    QQuickWindow *window = root->window();
    if (!window) {
        // Not shown yet: once it is.
        QPointer<QQuickItem> item(root);
        auto *once = new QMetaObject::Connection;
        *once = connect(root, &QQuickItem::windowChanged, this, [this, item, once](QQuickWindow *w) {
            if (!w)
                return;
            disconnect(*once);
            delete once;
            themeWindowOf(item);
        });
        return;
    }
    for (const ThemedWindow &t : std::as_const(m_windows)) {
        if (t.window == window)
            return;
    }
    m_windows.append({window, root});
    applyToWindows();
}

void Theme::applyToWindows()
{
    m_windows.removeIf([](const ThemedWindow &t) { return !t.window || !t.root; });
    for (const ThemedWindow &t : std::as_const(m_windows)) {
        // The style's attached "Material.theme", as the root's own imports name it: 0 light, 1 dark.
        QQmlProperty theme(t.window.data(), QStringLiteral("Material.theme"), qmlContext(t.root.data()));
        if (!theme.isValid() || !theme.write(m_dark ? 1 : 0))
            qWarning("the window's theme could not be set; popups keep the style's default");
    }
}

} // namespace tolvana
