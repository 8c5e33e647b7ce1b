// Desktop notifications of saved searches: the session's alert watch against the scripted server,
// and a fake notification server on a private session bus of the test's own that records every
// Notify call and can invoke a notification's action.
#include "testsupport.h"

#include "shell/alertwatch.h"
#include "shell/desktopnotifications.h"

#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// A private bus: dbus-daemon for this test alone, ended with it.
class PrivateBus {
public:
    // --print-address=1 makes the daemon write its address to standard output, from which the
    // first line is taken; --nofork keeps it a direct child that can be ended later. If it does
    // not start or answer within five seconds each, the address stays empty.
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (m_daemon.waitForStarted(5000) && m_daemon.waitForReadyRead(5000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // The named connections are dropped before their daemon ends. The tests declare the bus ahead
    // of the objects that use it, so those are already destroyed when this runs.
    ~PrivateBus()
    {
        for (const QString &name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    QString address() const { return m_address; }
    // A connection of its own (names are per process: each bus gets fresh ones).
    QDBusConnection connect(const QString &name)
    {
        // Qt hands back the existing connection when a name is reused, so the object's address and
        // a running number are appended; two calls with "app" thus give two connections.
        const QString unique = name + QString::number(reinterpret_cast<quintptr>(this)) + QString::number(++m_made);
        m_names.push_back(unique);
        return QDBusConnection::connectToBus(m_address, unique);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
    int m_made = 0;
};

// What a notification server is asked; its actions on request.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        uint id;
    };
    QList<Call> calls;
    QStringList capabilities = {QStringLiteral("body"), QStringLiteral("actions")};

    explicit FakeNotifications(QDBusConnection bus) : m_bus(bus)
    {
        // The object is exported before the service name is claimed, so nobody can find the name
        // without something behind it.
        m_bus.registerObject(DesktopNotifications::kPath, this, QDBusConnection::ExportAllSlots);
        m_bus.registerService(DesktopNotifications::kService);
    }
    // Sends the signal for whatever id it is given, even one that Notify never returned, so a test
    // can play another program's notification.
    void invoke(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(DesktopNotifications::kPath, DesktopNotifications::kService,
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        m_bus.send(signal);
    }

public slots:
    // The slots are exported under their own names, so the capitals are part of the D-Bus
    // interface and must stay.
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString &app, uint, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        // The id is worked out before the entry is added and equals the size afterwards: the first
        // call stores 0 + 1 and returns 1. The unnamed replaces-id and timeout are ignored, so a
        // replacement would count as another call.
        calls.push_back({app, icon, summary, body, actions, hints, uint(calls.size() + 1)});
        return uint(calls.size());
    }
    void CloseNotification(uint) { }

private:
    QDBusConnection m_bus;
};

// Search 7 varies with the arguments. Search 8 always has four new matches but a daily alert, so a
// watch that looked only at the count would wrongly ask for it.
QByteArray searches(int newCount, const char *alert = "app")
{
    return toBytes(QJsonObject {{"data",
                                 QJsonArray {QJsonObject {{"id", 7},
                                                          {"name", "copper cathode"},
                                                          {"alert", alert},
                                                          {"new_count", newCount},
                                                          {"query", QJsonObject {{"q", "copper cathode"}}},
                                                          {"created_at", "2027-01-04 10:00:00"}},
                                             QJsonObject {{"id", 8},
                                                          {"name", "press brake"},
                                                          {"alert", "daily"},
                                                          {"new_count", 4},
                                                          {"query", QJsonObject {{"q", "press brake"}}},
                                                          {"created_at", "2027-01-04 10:00:00"}}}}});
}

// Each entry has the id 1, so matches can be told apart only by the slug and the name made from
// it.
QByteArray matches(const QStringList &slugs)
{
    QJsonArray list;
    for (const QString &s : slugs)
        list.push_back(QJsonObject {{"id", 1}, {"slug", s}, {"name", s}, {"currency", "USD"}, {"price", 1}});
    return toBytes(QJsonObject {{"data", list}, {"next", QJsonValue::Null}});
}

// The spy is attached before the check starts, because the signal may come during the call itself;
// only when it has not is it waited for. False means that five seconds passed without it.
bool checkOnce(AlertWatch &watch)
{
    QSignalSpy done(&watch, &AlertWatch::checked);
    watch.check();
    return !done.isEmpty() || done.wait(5000);
}

} // namespace

// Each test wires an AlertWatch to a signed-in or signed-out session and, where one is needed, to
// a notifier on the private bus. checkOnce() drives one round: the saved searches are fetched,
// then the new matches of those that alert in the app, and what is unseen becomes a Notify call.
// The server is created before the notifier, so the service is already on the bus when the
// notifier is built.
class TestAlertNotifications : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Skipping in initTestCase skips all the tests of the class.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
    }

    void oneNotificationPerSearchWithNewMatchesNeverTwiceAndShowOpensIt()
    {
        AppFixture fx;
        fx.signIn();
        PrivateBus bus;
        QVERIFY(!bus.address().isEmpty());
        FakeNotifications server(bus.connect(QStringLiteral("server")));
        DesktopNotifications notifications(bus.connect(QStringLiteral("app")));
        AlertWatch watch(fx.session(), &notifications);

        fx.server.on("GET", "/api/saved-searches", ScriptedReply::json(searches(2)));
        fx.server.enqueue("GET", "/api/saved-searches/7/new", ScriptedReply::json(matches({"a", "b"})));
        QVERIFY(checkOnce(watch));
        // The call crosses the bus to another connection, so it may arrive after the check has
        // reported its end.
        QTRY_COMPARE(server.calls.size(), 1);
        const auto &call = server.calls.at(0);
        QCOMPARE(call.summary, QStringLiteral("2 new listings for \u201ccopper cathode\u201d"));
        QCOMPARE(call.app, QStringLiteral("Tolvana"));
        QCOMPARE(call.icon, QStringLiteral("com.tolvana.Tolvana"));
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.tolvana.Tolvana"));
        QVERIFY(call.actions.contains(QStringLiteral("show")));
        // In the notification protocol the actions are a flat list of key and label in turn, so
        // the label stands right after "show".
        QCOMPARE(call.actions.at(call.actions.indexOf(QStringLiteral("show")) + 1), QStringLiteral("Show"));
        // The daily search is left to its e-mail; the token went along.
        QCOMPARE(fx.server.count("GET", "/api/saved-searches/8/new"), 0);
        QCOMPARE(fx.server.requests("GET", "/api/saved-searches").at(0).header("authorization"), QByteArray("tok-123"));

        // The same matches again: nothing; one more: one notification of it alone.
        fx.server.enqueue("GET", "/api/saved-searches/7/new", ScriptedReply::json(matches({"a", "b"})));
        QVERIFY(checkOnce(watch));
        fx.server.enqueue("GET", "/api/saved-searches/7/new", ScriptedReply::json(matches({"c", "a", "b"})));
        QVERIFY(checkOnce(watch));
        QTRY_COMPARE(server.calls.size(), 2);
        // The list still reports new_count 2 and the reply holds three matches, but "a" and "b"
        // were announced before. Only "c" counts, which also calls for the singular.
        QCOMPARE(server.calls.at(1).summary, QStringLiteral("1 new listing for \u201ccopper cathode\u201d"));
        // Leaves time for a surplus notification to arrive before the count is read again.
        QTest::qWait(50);
        QCOMPARE(server.calls.size(), 2);

        // "Show" opens that search; another program's notification is not ours.
        QSignalSpy shown(&watch, &AlertWatch::showRequested);
        // The unknown id is sent first on the same connection, and the bus keeps that order. When
        // the real one has been answered, the unknown one has been dealt with too, so a single
        // signal proves that it was ignored.
        server.invoke(99, QStringLiteral("show"));
        server.invoke(server.calls.at(1).id, QStringLiteral("show"));
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).at(0).toLongLong(), 7);
        QCOMPARE(shown.at(0).at(1).toString(), QStringLiteral("copper cathode"));
    }

    void nothingWhileTheUserLooksAtTheSearchAndNoActionsWhereTheServerHasNone()
    {
        AppFixture fx;
        fx.signIn();
        PrivateBus bus;
        FakeNotifications server(bus.connect(QStringLiteral("server")));
        // Set before the notifier is built, so it cannot have asked for the capabilities while
        // they still included actions.
        server.capabilities = {QStringLiteral("body")};
        DesktopNotifications notifications(bus.connect(QStringLiteral("app")));
        AlertWatch watch(fx.session(), &notifications);
        fx.server.on("GET", "/api/saved-searches", ScriptedReply::json(searches(1)));
        fx.server.on("GET", "/api/saved-searches/7/new", ScriptedReply::json(matches({"a"})));

        watch.setViewing(7);
        QVERIFY(checkOnce(watch));
        // The matches are not even fetched while search 7 is being viewed, so they are not taken
        // as announced and the next check, with the viewing reset to 0, still notifies of them.
        QCOMPARE(fx.server.count("GET", "/api/saved-searches/7/new"), 0);
        watch.setViewing(0);
        QVERIFY(checkOnce(watch));
        QTRY_COMPARE(server.calls.size(), 1);
        QVERIFY(server.calls.at(0).actions.isEmpty());
    }

    void withoutASignInTheServiceIsNotAsked()
    {
        AppFixture fx;
        fx.server.on("GET", "/api/saved-searches", ScriptedReply::json(searches(3)));
        // No notifier is needed, as the check has to end before any request is made; it still
        // reports that it is done.
        AlertWatch watch(fx.session(), nullptr);
        QVERIFY(checkOnce(watch));
        QCOMPARE(fx.server.requests().size(), 0);
    }

    void withoutABusNothingIsShownAndNothingBreaks()
    {
        AppFixture fx;
        fx.signIn();
        fx.server.on("GET", "/api/saved-searches", ScriptedReply::json(searches(3)));
        fx.server.on("GET", "/api/saved-searches/7/new", ScriptedReply::json(matches({"a"})));
        // Connecting to a socket that does not exist gives an unconnected object and no exception,
        // which the notifier has to report as unavailable.
        DesktopNotifications notifications(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("none")));
        QVERIFY(!notifications.available());
        AlertWatch watch(fx.session(), &notifications);
        QVERIFY(checkOnce(watch));
        QCOMPARE(fx.server.count("GET", "/api/saved-searches/7/new"), 1);
        // The service away: the check ends, and the next one asks again.
        fx.server.on("GET", "/api/saved-searches", ScriptedReply::drop());
        QVERIFY(checkOnce(watch));
        QVERIFY(checkOnce(watch));
        // One answered check and two dropped ones make three, so a dropped request is neither
        // repeated within its check nor keeps the next from asking.
        QCOMPARE(fx.server.count("GET", "/api/saved-searches"), 3);
    }
};

QTEST_MAIN(TestAlertNotifications)
#include "tst_alert_notifications.moc"
