#include "preferences.h"

#include "shell/firstframe.h"
#include "tolvana/platform/pluginregistry.h"

#include <QCoroSignal>
#include <QCoreApplication>
#include <QPointer>

namespace tolvana {

namespace {
QPointer<SharedPreferences> &slot()
{
    static QPointer<SharedPreferences> instance;
    return instance;
}

platform::PreferencesStore &store()
{
    return platform::PluginRegistry::instance().require<platform::PreferencesStore>("preferences store");
}
} // namespace

SharedPreferences *SharedPreferences::loadedInstance()
{
    auto *p = slot().data();
    return p && p->m_loaded ? p : nullptr;
}

QCoro::Task<SharedPreferences *> SharedPreferences::getInstance()
{
    if (!slot())
        slot() = new SharedPreferences(QCoreApplication::instance());
    QPointer<SharedPreferences> self = slot();
    if (self->m_loaded)
        co_return self.data();
    if (self->m_loading) {
        co_await qCoro(self.data(), &SharedPreferences::loadFinished);
        co_return self && self->m_loaded ? self.data() : nullptr;
    }
    self->m_loading = true;
    QVariantMap entries;
    try {
        // The credential storage is a round trip over the session bus: not before the first frame.
        co_await FirstFrame::instance()->shown();
        if (!self)
            co_return nullptr;
        entries = co_await store().loadAll();
    } catch (...) {
        // A load that failed (no store registered, say) must not leave every later caller
        // waiting for a load that never ends: those waiting get nothing, the next call tries again.
        if (self) {
            self->m_loading = false;
            emit self->loadFinished();
        }
        throw;
    }
    if (!self)
        co_return nullptr;
    // Writes made while loading win over what was stored.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!self->m_entries.contains(it.key()))
            self->m_entries.insert(it.key(), it.value());
    }
    self->m_loaded = true;
    self->m_loading = false;
    emit self->loadFinished();
    co_return self.data();
}

std::optional<bool> SharedPreferences::getBool(const QString &key) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

std::optional<QString> SharedPreferences::getString(const QString &key) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

void SharedPreferences::setBool(const QString &key, bool value)
{
    m_entries.insert(key, value);
    store().persist(key, value);
}

void SharedPreferences::setString(const QString &key, const QString &value)
{
    m_entries.insert(key, value);
    store().persist(key, value);
}

void SharedPreferences::resetSignInState()
{
    setBool(QStringLiteral("logged"), false);
    setString(QStringLiteral("token"), QString());
}

void SharedPreferences::resetForTesting()
{
    delete slot().data();
    slot() = nullptr;
}

} // namespace tolvana
