#pragma once

#include "tolvana/platform/services.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <memory>
#include <vector>

namespace tolvana::platform {

class PluginRegistry;

// Handed to one plug-in's registration routine; the plug-in publishes its services through it.
class Q_DECL_EXPORT Registrar {
public:
    QString key() const { return m_key; }
    void publish(std::shared_ptr<Service> service);

private:
    friend class PluginRegistry;
    Registrar(PluginRegistry *registry, QString key) : m_registry(registry), m_key(std::move(key)) { }
    PluginRegistry *m_registry;
    QString m_key;
};

// The process-wide registry of native services. A host fills it before the App makes its first
// call; the App looks services up by interface.
class Q_DECL_EXPORT PluginRegistry {
public:
    static PluginRegistry &instance();

    // One registrar per plug-in key; asking twice for the same key is a host fault.
    Registrar *registrarForPlugin(const QString &key);

    template <typename T> T *find() const
    {
        for (const auto &entry : m_services) {
            if (auto *s = dynamic_cast<T *>(entry.service.get()))
                return s;
        }
        return nullptr;
    }

    // The service, or ServiceUnavailable naming it. Records the first use of each plug-in, so the
    // order of registration and first use can be checked.
    template <typename T> T &require(const char *serviceName) const
    {
        for (const auto &entry : m_services) {
            if (auto *s = dynamic_cast<T *>(entry.service.get())) {
                noteUse(entry.key);
                return *s;
            }
        }
        throw ServiceUnavailable(QString::fromLatin1(serviceName));
    }

    QStringList registeredPlugins() const { return m_order; }
    QStringList usedPlugins() const { return m_used; }

    // Forget everything; for tests that build their own set of services.
    void reset();

private:
    friend class Registrar;
    struct Entry {
        QString key;
        std::shared_ptr<Service> service;
    };
    void noteUse(const QString &key) const;

    std::vector<Entry> m_services;
    std::vector<std::unique_ptr<Registrar>> m_registrars;
    QStringList m_order;
    mutable QStringList m_used;
};

} // namespace tolvana::platform
