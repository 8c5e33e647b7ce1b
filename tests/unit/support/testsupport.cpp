#include "testsupport.h"

#include "global/appconfig.h"

namespace tolvana::testing {

QCoro::Task<QVariantMap> MemoryPreferences::loadAll()
{
    co_return stored;
}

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
}

AppFixture::~AppFixture()
{
    Router::instance()->resetForTesting();
    SharedPreferences::resetForTesting();
    platform::PluginRegistry::instance().reset();
}

void AppFixture::signIn(const QString &token)
{
    prefs->stored.insert(QStringLiteral("logged"), true);
    prefs->stored.insert(QStringLiteral("token"), token);
}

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

QByteArray json(const char *text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad JSON in test: %s", text);
    return doc.toJson(QJsonDocument::Compact);
}

} // namespace tolvana::testing
