#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tolvana {

// The shared handle on the preferences store. The first request loads every stored entry into
// memory; later requests get the same handle. Reads are immediate and see every earlier write;
// writes persist in the background and are never waited for.
class SharedPreferences : public QObject {
    Q_OBJECT
public:
    static QCoro::Task<SharedPreferences *> getInstance();
    // The handle if it has been loaded already (nullptr otherwise).
    static SharedPreferences *loadedInstance();

    std::optional<bool> getBool(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    void setBool(const QString &key, bool value);
    void setString(const QString &key, const QString &value);

    // Sign-out: "logged" false, then "token" empty. Neither key is ever removed.
    void resetSignInState();

    // Drop the loaded handle so the next request loads again; for tests.
    static void resetForTesting();

signals:
    void loadFinished();

private:
    explicit SharedPreferences(QObject *parent = nullptr) : QObject(parent) { }
    QVariantMap m_entries;
    bool m_loaded = false;
    bool m_loading = false;
};

} // namespace tolvana
