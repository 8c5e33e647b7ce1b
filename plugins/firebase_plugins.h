#pragma once

#include "tolvana/platform/services.h"

#include <memory>

namespace tolvana::plugins {

// No Firebase client exists for the desktop. This stand-in checks the options record the way the
// real SDK would reject it, and keeps the default app, so start-up behaves as on the phones.
class DesktopFirebaseCore : public platform::FirebaseCore {
public:
    QCoro::Task<void> initializeApp(platform::FirebaseOptions options) override;
    std::optional<platform::FirebaseOptions> defaultApp() const override { return m_default; }

    // Empty when the record is usable; otherwise the name of the first field that is not.
    static QString invalidField(const platform::FirebaseOptions &options);

private:
    std::optional<platform::FirebaseOptions> m_default;
};

class DesktopAnalytics : public platform::Analytics {
public:
    explicit DesktopAnalytics(std::shared_ptr<DesktopFirebaseCore> core) : m_core(std::move(core)) { }
    // Collection starts by itself once the default app exists; nothing leaves the machine here.
    bool isCollecting() const override { return m_core && m_core->defaultApp().has_value(); }

private:
    std::shared_ptr<DesktopFirebaseCore> m_core;
};

} // namespace tolvana::plugins
