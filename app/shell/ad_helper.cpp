/*
 * Picks the build's banner ad unit id for the platform compiled for; the overload without
 * arguments passes runningPlatform() to the one that takes a platform.
 */
#include "ad_helper.h"

#include "tolvana_build_settings.h"

Q_LOGGING_CATEGORY(lcAds, "tolvana.ads", QtInfoMsg)

namespace tolvana {

AdManager::Platform AdManager::runningPlatform()
{
#if defined(Q_OS_ANDROID)
    return Platform::Android;
#elif defined(Q_OS_IOS)
    return Platform::IOS;
#else
    return Platform::Other;
#endif
}

QString AdManager::bannerAdUnitId() { return bannerAdUnitId(runningPlatform()); }

QString AdManager::bannerAdUnitId(Platform platform)
{
    // Android first, then iOS; nothing else carries banners.
    if (platform == Platform::Android)
        return QStringLiteral(TOLVANA_AD_UNIT_ANDROID);
    if (platform == Platform::IOS)
        return QStringLiteral(TOLVANA_AD_UNIT_IOS);
    // Platform::Other ends here, so a caller on a desktop build gets an exception, not an empty
    // id.
    throw UnsupportedOperation("Unsupported platform");
}

} // namespace tolvana
