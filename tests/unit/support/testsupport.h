#pragma once

// What every client test needs: the scripted loopback server, in-memory platform services, a
// clean router, messenger and preferences handle, and a way to mount a screen's state as the
// root would.

#include "scriptedserver.h"

#include "api/session.h"
#include "navigation/router.h"
#include "navigation/screenstate.h"
#include "shell/messenger.h"
#include "shell/preferences.h"
#include "tolvana/platform/pluginregistry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tolvana::testing {

// The preferences store in memory: what is stored, and every persisted write in order.
class MemoryPreferences : public platform::PreferencesStore {
public:
    QVariantMap stored;
    QList<QPair<QString, QVariant>> writes;
    QCoro::Task<QVariantMap> loadAll() override;
    void persist(const QString &key, const QVariant &value) override;
};

// Records every URL handed to it; answers with `result`.
class RecordingLauncher : public platform::UrlLauncher {
public:
    QList<QPair<QUrl, Mode>> launched;
    bool result = true;
    QCoro::Task<bool> launch(QUrl url, Mode mode) override;
};

class AppFixture {
public:
    // Fresh registry with the in-memory services, router, messenger and preferences; the API base
    // URL points at `server`, which is listening.
    AppFixture();
    ~AppFixture();

    ScriptedServer server;
    std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();

    Router *router() const { return Router::instance(); }
    // The App's session, as start-up makes it: the router follows its sign-out.
    Session *session() const { return m_session.get(); }
    // The fixture of the running test (the latest one made); nullptr outside one.
    static AppFixture *current() { return s_current; }
    Messenger *messenger() const { return Messenger::instance(); }

    // Signed in: "logged" true and the token stored.
    void signIn(const QString &token = QStringLiteral("tok-123"));

    // Pushes `route` and creates its state as the page would, complete and mounted.
    template <typename S> std::unique_ptr<S> mount(const QString &route, const QVariant &arguments = QVariant())
    {
        const int id = router()->push(route, arguments);
        auto state = std::make_unique<S>();
        state->setSession(session());
        state->setRouteId(id);
        state->classBegin();
        state->componentComplete();
        return state;
    }

    // The value the preferences handle holds now (after loading).
    std::optional<bool> logged() const;
    std::optional<QString> token() const;

private:
    std::unique_ptr<Session> m_session;
    AppFixture *m_previous = nullptr;
    static inline AppFixture *s_current = nullptr;
};

// Parses a JSON literal for scripted replies.
QByteArray json(const char *text);

// An object as the compact JSON body of a scripted reply.
QByteArray toBytes(const QJsonObject &o);

// The listing reply: the listing, the balance and the purchase flag.
QByteArray productReply(const QJsonObject &data, const QJsonValue &unused = 3, const QJsonValue &purchased = false);

// The header names the App sets itself, in the order sent (the client adds host, length...).
QList<QByteArray> ownHeaders(const RecordedRequest &r);

// Counts the log lines with a given text while it lives; other lines go on as usual.
class LogCounter {
public:
    explicit LogCounter(QString text);
    ~LogCounter();
    LogCounter(const LogCounter &) = delete;
    LogCounter &operator=(const LogCounter &) = delete;
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static inline QString s_text;
    static inline int s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
};

// Every diagnostic line written while it lives (passed on to the previous handler too).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &ctx, const QString &msg);
    static inline LogCapture *s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tolvana::testing
