#pragma once

#include "tolvana/platform/pluginregistry.h"

namespace tolvana::plugins {

// Plug-in keys, in the order in which the host registers them.
inline constexpr const char *kAnalyticsKey = "tolvana.firebase_analytics";
inline constexpr const char *kFirebaseCoreKey = "tolvana.firebase_core";
inline constexpr const char *kPreferencesKey = "tolvana.preferences";
inline constexpr const char *kUrlLauncherKey = "tolvana.url_launcher";

// Registers the desktop's four native services: analytics, Firebase core, preferences store, URL
// launcher. The image picker and banner ads have no native side on the desktop.
void registerGeneratedPlugins(platform::PluginRegistry &registry);

} // namespace tolvana::plugins
