/*
 * Replaces the platform services and process-wide singletons of the client with controlled ones
 * for a test, and supplies JSON, header and log helpers. The fixture's constructor publishes the
 * in-memory preferences and launcher, starts the scripted server and only then builds a session;
 * its destructor takes this down again. Both log classes work by swapping the Qt message handler
 * while they live, so their handlers are static and reach their data through static members.
 */
#include "testsupport.h"

#include "main.h"
#include "shell/appconfig.h"

namespace tolvana::testing {

QCoro::Task<QVariantMap> MemoryPreferences::loadAll() { co_return stored; }

// Writing "token" twice leaves one entry in `stored`, the later value, but two in `writes`.
void MemoryPreferences::persist(const QString &key, const QVariant &value)
{
    stored.insert(key, value);
    writes.append({key, value});
}

QCoro::Task<bool> RecordingLauncher::launch(QUrl url, Mode mode)
{
    launched.append({url, mode});
    co_return result;
}

AppFixture::AppFixture()
{
    auto &registry = platform::PluginRegistry::instance();
    registry.reset();
    registry.registrarForPlugin(QStringLiteral("test.preferences"))->publish(prefs);
    registry.registrarForPlugin(QStringLiteral("test.url_launcher"))->publish(launcher);
    Router::instance()->resetForTesting();
    Messenger::instance()->resetForTesting();
    SharedPreferences::resetForTesting();
    if (!server.listen())
        qFatal("scripted server could not listen");
    AppConfig::setApiBaseUrl(server.apiBaseUrl());
    m_session = std::make_unique<AppSession>();
    AppShell::followSignOut(m_session.get());
    // Fixtures nest like a stack: the outer one is remembered here and becomes current again when
    // this one is destroyed.
    m_previous = s_current;
    s_current = this;
}

AppFixture::~AppFixture()
{
    s_current = m_previous;
    // The session goes first, while the router and the registered services are still in place.
    m_session.reset();
    Router::instance()->resetForTesting();
    SharedPreferences::resetForTesting();
    platform::PluginRegistry::instance().reset();
}

// Fills the store directly, so `writes` stays empty and a test sees only what the App persisted.
void AppFixture::signIn(const QString &token)
{
    prefs->stored.insert(QStringLiteral("logged"), true);
    prefs->stored.insert(QStringLiteral("token"), token);
}

// Reads the loaded handle, not the store: empty until preferences are loaded, even after signIn().
std::optional<bool> AppFixture::logged() const
{
    auto *p = SharedPreferences::loadedInstance();
    return p ? p->getBool(QStringLiteral("logged")) : std::nullopt;
}

std::optional<QString> AppFixture::token() const
{
    auto *p = SharedPreferences::loadedInstance();
    return p ? p->getString(QStringLiteral("token")) : std::nullopt;
}

// Reserialised compactly, so the literal's spacing never reaches the reply; a malformed literal
// aborts the run.
QByteArray json(const char *text)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad JSON in test: %s", text);
    return doc.toJson(QJsonDocument::Compact);
}

QByteArray toBytes(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QByteArray productReply(const QJsonObject &data, const QJsonValue &unused, const QJsonValue &purchased)
{
    return toBytes({{QStringLiteral("data"), data},
                    {QStringLiteral("unusedTokens"), unused},
                    {QStringLiteral("userHasPurchasedAlready"), purchased}});
}

QList<QByteArray> ownHeaders(const RecordedRequest &r)
{
    QList<QByteArray> names;
    // The comparison is case-sensitive, against lower-case names.
    for (const QByteArray &n : r.headerNames())
        if (n == "authorization" || n == "accept" || n == "content-type")
            names.append(n);
    return names;
}

LogCounter::LogCounter(QString text)
{
    s_text = std::move(text);
    s_count = 0;
    s_previous = qInstallMessageHandler(&LogCounter::handle);
}

LogCounter::~LogCounter() { qInstallMessageHandler(s_previous); }

void LogCounter::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only a message equal to the whole text counts, and it is not passed on.
    if (message == s_text)
        ++s_count;
    else if (s_previous)
        s_previous(type, context, message);
}

LogCapture::LogCapture()
{
    s_self = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    // The handler is restored before `s_self` is cleared; in the other order, a line logged in
    // between would be dropped.
    qInstallMessageHandler(m_previous);
    s_self = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (s_self) {
        s_self->lines.append(msg);
        if (s_self->m_previous)
            s_self->m_previous(type, ctx, msg);
    }
}

} // namespace tolvana::testing
