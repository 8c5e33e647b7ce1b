#pragma once

#include <QObject>
#include <QDBusVariant>
#include <QPalette>
#include <QQmlEngine>

namespace tolvana {

// Light or dark, following the desktop's appearance: the desktop portal's color-scheme where a
// portal states a preference, otherwise the palette the platform theme reports; both watched for
// changes. "--theme light|dark" on the command line fixes it.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
public:
    static Theme *instance();
    static Theme *create(QQmlEngine *, QJSEngine *);

    bool dark() const { return m_dark; }
    void setDark(bool dark);

    // Whether a palette is a dark appearance (light text on a darker window).
    static bool paletteIsDark(const QPalette &palette);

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
    bool m_dark = false;
    bool m_fixed = false;
    // The portal stated a preference (dark or light); the palette no longer decides.
    bool m_portalDecides = false;
};

} // namespace tolvana
