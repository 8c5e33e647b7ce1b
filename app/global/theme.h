#pragma once

#include <QObject>
#include <QDBusVariant>
#include <QQmlEngine>

namespace tolvana {

// Light or dark, following the desktop's appearance setting (the desktop portal's
// color-scheme, watched for changes). "--theme light|dark" on the command line fixes it.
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

signals:
    void darkChanged();

private slots:
    void onPortalSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    explicit Theme(QObject *parent = nullptr);
    void applyColorScheme(uint scheme);
    bool m_dark = false;
    bool m_fixed = false;
};

} // namespace tolvana
