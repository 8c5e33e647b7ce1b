#pragma once

#include <QColor>
#include <QObject>
#include <QUrl>
#include <QDBusVariant>
#include <QList>
#include <QPalette>
#include <QPointer>
#include <QQmlEngine>

class QQuickItem;
class QQuickWindow;

namespace tolvana {

// Light or dark, following the desktop's appearance: the desktop portal's color-scheme where a
// portal states a preference, otherwise the palette the platform theme reports; both watched for
// changes. "--theme light|dark" on the command line fixes it.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(QColor buyColor READ buyColor CONSTANT)
    Q_PROPERTY(QColor sellColor READ sellColor CONSTANT)
    Q_PROPERTY(QUrl logoAsset READ logoAsset CONSTANT)
    Q_PROPERTY(QUrl coverAsset READ coverAsset CONSTANT)
public:
    // The kind chip of a listing: green for a request to buy, red for an offer to sell.
    static const QColor kBuyColor;  // 0xFF43A047
    static const QColor kSellColor; // 0xFFE53935
    static QColor kindColor(bool buy) { return buy ? kBuyColor : kSellColor; }
    // The application's own pictures where a listing's or a category's cannot be loaded: the
    // logo for thumbnails, the cover image for covers.
    static const QUrl kLogoAsset;
    static const QUrl kCoverAsset;
    // What a view loads: the picture when there is one that may be loaded, else the placeholder.
    static QUrl thumbnailSource(const QUrl &picture) { return picture.isEmpty() ? kLogoAsset : picture; }
    static QUrl coverSource(const QUrl &picture) { return picture.isEmpty() ? kCoverAsset : picture; }

    QColor buyColor() const { return kBuyColor; }
    QColor sellColor() const { return kSellColor; }
    QUrl logoAsset() const { return kLogoAsset; }
    QUrl coverAsset() const { return kCoverAsset; }

    static Theme *instance();
    static Theme *create(QQmlEngine *, QJSEngine *);

    bool dark() const { return m_dark; }
    void setDark(bool dark);

    // Whether a palette is a dark appearance (light text on a darker window).
    static bool paletteIsDark(const QPalette &palette);

    // Gives the window that shows `root` the theme, and keeps it following. Popups (drop-down
    // lists, menus, sheets, dialogs, tool tips) take their theme from their window, not from the
    // item they open from: without this they stay light in the dark theme. Call it before the
    // first popup is made (the root does, before the first route).
    Q_INVOKABLE void themeWindowOf(QQuickItem *root);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void darkChanged();

private slots:
    void onPortalSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    explicit Theme(QObject *parent = nullptr);
    void askPortal();
    void applyColorScheme(uint scheme);
    void followPalette();
    void applyToWindows();
    struct ThemedWindow {
        QPointer<QQuickWindow> window;
        QPointer<QQuickItem> root; // whose imports name the style's attached type
    };
    QList<ThemedWindow> m_windows;
    bool m_dark = false;
    bool m_fixed = false;
    // The portal stated a preference (dark or light); the palette no longer decides.
    bool m_portalDecides = false;
};

} // namespace tolvana
