/*
 * Creates the desktop services and publishes each under its own key in the registry it is given.
 */
#include "generated_plugin_registrant.h"

#include "firebase_plugins.h"
#include "preferences_plugin.h"
#include "url_launcher_plugin.h"

namespace tolvana::plugins {

void registerGeneratedPlugins(platform::PluginRegistry &registry)
{
    // Analytics and the registry share this one object: isCollecting() looks at its default app,
    // so a second instance would keep analytics off.
    auto core = std::make_shared<DesktopFirebaseCore>();
    registry.registrarForPlugin(QString::fromLatin1(kAnalyticsKey))->publish(std::make_shared<DesktopAnalytics>(core));
    registry.registrarForPlugin(QString::fromLatin1(kFirebaseCoreKey))->publish(core);
    registry.registrarForPlugin(QString::fromLatin1(kPreferencesKey))->publish(std::make_shared<DesktopPreferences>());
    registry.registrarForPlugin(QString::fromLatin1(kUrlLauncherKey))->publish(std::make_shared<DesktopUrlLauncher>());
}

} // namespace tolvana::plugins
