#pragma once

#include <QLoggingCategory>
#include <QString>

#include <stdexcept>

Q_DECLARE_LOGGING_CATEGORY(lcAds)

namespace tolvana {

// Raised where banner advertisements do not exist: every platform but Android and iOS.
class UnsupportedOperation : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Which banner ad unit the running platform shows. Banners exist only on Android and iOS; the
// identifiers are settings of the build.
class AdManager {
public:
    enum class Platform { Android, IOS, Other };

    // The identifier for the running platform; throws UnsupportedOperation("Unsupported platform")
    // on every other platform.
    static QString bannerAdUnitId();
    static QString bannerAdUnitId(Platform platform);
    static Platform runningPlatform();
};

} // namespace tolvana
