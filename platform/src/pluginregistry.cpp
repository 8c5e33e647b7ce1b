/*
 * Keeps the native services in one process-wide list, each filed under the key of the plug-in that
 * published it. A host asks for a registrar and publishes through it; lookups then scan the list
 * in that order, so the first service with the wanted interface wins.
 */
#include "tolvana/platform/pluginregistry.h"

#include <QDebug>

namespace tolvana::platform {

void Registrar::publish(std::shared_ptr<Service> service)
{
    m_registry->m_services.push_back({m_key, std::move(service)});
}

PluginRegistry &PluginRegistry::instance()
{
    static PluginRegistry registry;
    return registry;
}

Registrar *PluginRegistry::registrarForPlugin(const QString &key)
{
    if (m_order.contains(key))
        qCWarning(lcPlatform) << "plug-in registered twice:" << key;
    m_order.append(key);
    qCDebug(lcPlatform).noquote() << "registered" << key;
    m_registrars.push_back(std::unique_ptr<Registrar>(new Registrar(this, key)));
    return m_registrars.back().get();
}

void PluginRegistry::noteUse(const QString &key) const
{
    if (m_used.contains(key))
        return;
    m_used.append(key);
    qCDebug(lcPlatform).noquote() << "first call" << key;
}

// Also destroys the registrars, so pointers from registrarForPlugin() end here.
void PluginRegistry::reset()
{
    m_services.clear();
    m_registrars.clear();
    m_order.clear();
    m_used.clear();
}

} // namespace tolvana::platform
