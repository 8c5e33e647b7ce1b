#pragma once

#include "tolvana/platform/services.h"

#include <QSettings>

#include <memory>

namespace tolvana::plugins {

// Preferences in the platform's settings store (QSettings, native format, user scope); the
// sign-in token in the platform's credential storage (Secret Service, Keychain, Credential
// Manager). Where no credential storage answers, the token lives in memory for this run only and
// one warning says so; it is never written to a plain file.
class DesktopPreferences : public platform::PreferencesStore {
public:
    // The key that is a credential.
    static constexpr const char *kTokenKey = "token";

    explicit DesktopPreferences(QString credentialService = QString());
    QCoro::Task<QVariantMap> loadAll() override;
    void persist(const QString &key, const QVariant &value) override;

    bool credentialsInMemoryOnly() const { return m_memoryOnly; }

private:
    void fallBackToMemory(const QString &reason);

    QString m_service;
    std::unique_ptr<QSettings> m_settings;
    bool m_memoryOnly = false;
    std::optional<QString> m_memoryToken;
};

} // namespace tolvana::plugins
