#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

namespace tolvana {

class Session;
class DesktopNotifications;

// The saved searches with an "In Tolvana" alert, watched while the App runs: a service of the
// session, not of a screen. They are checked once the user is signed in, every five minutes and
// whenever the window comes back; each search with new matches gets one desktop notification
// ("3 new listings for “copper cathode”"), never twice for the same listings, and none while
// the user is looking at that search. Its "Show" action opens the search.
class AlertWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 5 * 60 * 1000;

    AlertWatch(Session *session, DesktopNotifications *notifications, QObject *parent = nullptr);

    // In the App: the first check once the user is past the sign-in (again after each sign-in),
    // and "Show" opening the search on the router (it counts as looked at while it is on top).
    void followRouter();

    // One check now (nothing while signed out or while a check is under way).
    void check();
    // The saved search the user is looking at (its results screen); 0 for none.
    void setViewing(qint64 searchId) { m_viewing = searchId; }
    qint64 viewing() const { return m_viewing; }

    // The notification's text for `count` new listings of the search named `name`.
    static QString summary(qint64 count, const QString &name);

signals:
    // A check finished (tests wait for it).
    void checked();
    // "Show" was chosen on the search's notification.
    void showRequested(qint64 searchId, const QString &words);

private:
    void open(const QString &tag);

    QPointer<Session> m_session;
    DesktopNotifications *m_notifications;
    QTimer m_timer;
    bool m_running = false;
    bool m_checkedSinceSignIn = false;
    int m_viewingRoute = 0; // the route "Show" opened
    qint64 m_viewing = 0;
    QHash<qint64, QSet<QString>> m_told; // per search, the listings already notified
    QHash<qint64, QString> m_words;      // per search, its words (to open it)
};

} // namespace tolvana
