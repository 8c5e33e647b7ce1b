/*
 * Splits the App's preferences between two stores by key: the token goes to the credential
 * storage, everything else to QSettings. loadAll() joins both into one map, and persist() writes
 * to whichever store the key belongs to. The first credential error in either switches the object
 * to memory for good, and from then on both use m_memoryToken instead of starting jobs.
 */
#include "preferences_plugin.h"

#include <QCoroSignal>
#include <QCoreApplication>
#include <qt6keychain/keychain.h>

namespace tolvana::plugins {

namespace {
QString defaultService()
{
    const QString app = QCoreApplication::applicationName();
    return app.isEmpty() ? QStringLiteral("Tolvana") : app;
}
} // namespace

DesktopPreferences::DesktopPreferences(QString credentialService)
    : m_service(credentialService.isEmpty() ? defaultService() : std::move(credentialService)),
      m_settings(std::make_unique<QSettings>())
{ }

void DesktopPreferences::fallBackToMemory(const QString &reason)
{
    // Later failures return here, so the warning appears once per object.
    if (m_memoryOnly)
        return;
    m_memoryOnly = true;
    // The reason comes from the credential storage and never holds the secret itself.
    qCWarning(lcPlatform).noquote() << "credential storage unavailable (" + reason
            + "); the sign-in token is kept in memory for this run only";
}

QCoro::Task<QVariantMap> DesktopPreferences::loadAll()
{
    QVariantMap entries;
    for (const QString &key : m_settings->allKeys()) {
        if (key == QLatin1String(kTokenKey))
            continue; // a credential never comes from the plain file
        QVariant v = m_settings->value(key);
        // The native format keeps booleans as text; give them back as what was stored.
        if (v.typeId() == QMetaType::QString
            && (v.toString() == QLatin1String("true") || v.toString() == QLatin1String("false")))
            v = v.toString() == QLatin1String("true");
        entries.insert(key, v);
    }

    if (m_memoryOnly) {
        // Unset until a token is persisted in this run; the key is then absent from the map.
        if (m_memoryToken)
            entries.insert(QString::fromLatin1(kTokenKey), *m_memoryToken);
        co_return entries;
    }

    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(QString::fromLatin1(kTokenKey));
    // The job may finish inside start() when no credential storage can be reached at all.
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    // A signal that has already fired would never wake the coroutine, so it waits only if start()
    // left the job running.
    if (!finished)
        co_await qCoro(job, &QKeychain::Job::finished);
    // EntryNotFound is the ordinary case of no stored token: the key stays absent and the
    // credential storage remains in use.
    if (job->error() == QKeychain::NoError)
        entries.insert(QString::fromLatin1(kTokenKey), job->textData());
    else if (job->error() != QKeychain::EntryNotFound)
        fallBackToMemory(job->errorString());
    co_return entries;
}

void DesktopPreferences::persist(const QString &key, const QVariant &value)
{
    if (key != QLatin1String(kTokenKey)) {
        m_settings->setValue(key, value);
        m_settings->sync();
        return;
    }
    const QString token = value.toString();
    if (m_memoryOnly) {
        m_memoryToken = token;
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(token);
    // The lambda keeps its own copy of the token, so a failed write still leaves it for the next
    // loadAll() in this run.
    QObject::connect(job, &QKeychain::Job::finished, job, [this, job, token] {
        if (job->error() != QKeychain::NoError) {
            fallBackToMemory(job->errorString());
            m_memoryToken = token;
        }
    });
    job->start();
}

} // namespace tolvana::plugins
