#pragma once

#include "tolvana/platform/services.h"

#include <stdexcept>

namespace tolvana {

// Raised for a platform that has no Firebase options record.
class UnsupportedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The Firebase options of each platform, from the settings of the build.
class DefaultFirebaseOptions {
public:
    enum class Platform { Android, IOS, MacOS, Windows, Linux, Other };

    static platform::FirebaseOptions android();
    static platform::FirebaseOptions ios();
    static platform::FirebaseOptions macos();
    // Present only where the deployment supplied a record for the platform.
    static std::optional<platform::FirebaseOptions> windows();
    static std::optional<platform::FirebaseOptions> linux();

    static Platform runningPlatform();
    static platform::FirebaseOptions currentPlatform();
    // The record for `p`, given what the deployment supplied for the desktop platforms.
    static platform::FirebaseOptions forPlatform(Platform p,
                                                 const std::optional<platform::FirebaseOptions> &windowsRecord,
                                                 const std::optional<platform::FirebaseOptions> &linuxRecord);
};

} // namespace tolvana
