/*
 * Picks the Firebase settings for the platform the program was built for, from values fixed at
 * build time. currentPlatform() finds the platform by preprocessor tests and hands it to
 * forPlatform() with the two optional desktop records. A platform without a usable record ends in
 * an UnsupportedError, so callers must be ready for a throw.
 */
#include "firebase_options.h"

#include "tolvana_build_settings.h"

namespace tolvana {

namespace {
// P is pasted into each name: WINDOWS reads TOLVANA_FIREBASE_WINDOWS_API_KEY and so on. The values
// are matched to the struct's members by position, so their order here must follow the order of
// declaration there.
#define TOLVANA_FIREBASE_RECORD(P)                                                                                     \
    platform::FirebaseOptions                                                                                          \
    {                                                                                                                  \
        QStringLiteral(TOLVANA_FIREBASE_##P##_API_KEY), QStringLiteral(TOLVANA_FIREBASE_##P##_APP_ID),                 \
            QStringLiteral(TOLVANA_FIREBASE_##P##_MESSAGING_SENDER_ID),                                                \
            QStringLiteral(TOLVANA_FIREBASE_##P##_PROJECT_ID), QStringLiteral(TOLVANA_FIREBASE_##P##_STORAGE_BUCKET),  \
            QStringLiteral(TOLVANA_FIREBASE_##P##_CLIENT_ID), QStringLiteral(TOLVANA_FIREBASE_##P##_BUNDLE_ID)         \
    }

// The API key alone decides whether a record counts as supplied; other empty values pass through.
std::optional<platform::FirebaseOptions> supplied(platform::FirebaseOptions o)
{
    if (o.apiKey.isEmpty())
        return std::nullopt;
    return o;
}

std::string notConfigured(const char *platform)
{
    return std::string("DefaultFirebaseOptions have not been configured for ") + platform
        + " - you can reconfigure this by running the build's configure step again with the "
          "Firebase settings for this platform (TOLVANA_FIREBASE_*).";
}
} // namespace

// These three return their record directly, without the check for an empty key that Windows and
// Linux go through.
platform::FirebaseOptions DefaultFirebaseOptions::android() { return TOLVANA_FIREBASE_RECORD(ANDROID); }
platform::FirebaseOptions DefaultFirebaseOptions::ios() { return TOLVANA_FIREBASE_RECORD(IOS); }
platform::FirebaseOptions DefaultFirebaseOptions::macos() { return TOLVANA_FIREBASE_RECORD(MACOS); }
std::optional<platform::FirebaseOptions> DefaultFirebaseOptions::windows()
{
    return supplied(TOLVANA_FIREBASE_RECORD(WINDOWS));
}
std::optional<platform::FirebaseOptions> DefaultFirebaseOptions::linux()
{
    return supplied(TOLVANA_FIREBASE_RECORD(LINUX));
}

// Android must be tested before Linux, because Qt defines Q_OS_LINUX there too.
DefaultFirebaseOptions::Platform DefaultFirebaseOptions::runningPlatform()
{
#if defined(Q_OS_ANDROID)
    return Platform::Android;
#elif defined(Q_OS_IOS)
    return Platform::IOS;
#elif defined(Q_OS_MACOS)
    return Platform::MacOS;
#elif defined(Q_OS_WIN)
    return Platform::Windows;
#elif defined(Q_OS_LINUX)
    return Platform::Linux;
#else
    return Platform::Other;
#endif
}

platform::FirebaseOptions DefaultFirebaseOptions::currentPlatform()
{
    return forPlatform(runningPlatform(), windows(), linux());
}

// The desktop records come in as arguments, so both outcomes for Windows and Linux can be tried on
// any machine.
platform::FirebaseOptions
DefaultFirebaseOptions::forPlatform(Platform p, const std::optional<platform::FirebaseOptions> &windowsRecord,
                                    const std::optional<platform::FirebaseOptions> &linuxRecord)
{
    switch (p) {
    case Platform::Android:
        return android();
    case Platform::IOS:
        return ios();
    case Platform::MacOS:
        return macos();
    case Platform::Windows:
        if (windowsRecord)
            return *windowsRecord;
        throw UnsupportedError(notConfigured("windows"));
    case Platform::Linux:
        if (linuxRecord)
            return *linuxRecord;
        throw UnsupportedError(notConfigured("linux"));
    case Platform::Other:
        // Leaves the switch for the general error below, which names no platform since there are
        // no settings to supply.
        break;
    }
    throw UnsupportedError("DefaultFirebaseOptions are not supported for this platform.");
}

} // namespace tolvana
