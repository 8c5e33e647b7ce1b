#pragma once

// Interfaces of the native services the App reaches through the host. A host publishes the
// implementations it has; the App asks the registry and gets a clear failure for any service the
// host does not provide (the image picker and banner ads on the desktop).

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <stdexcept>

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

namespace tolvana::platform {

// Raised when the App calls a service that no host registered.
class ServiceUnavailable : public std::runtime_error {
public:
    explicit ServiceUnavailable(const QString &service);
    QString service() const { return m_service; }

private:
    QString m_service;
};

class Service {
public:
    virtual ~Service();
};

// The options record with which the default Firebase app is initialised.
struct FirebaseOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString storageBucket;
    QString iosClientId; // empty where the platform has none
    QString iosBundleId; // empty where the platform has none
    bool operator==(const FirebaseOptions &) const = default;
};

class FirebaseCore : public Service {
public:
    // Completes when the default app is initialised; throws std::runtime_error when the options are
    // invalid or the default app already exists with other options.
    virtual QCoro::Task<void> initializeApp(FirebaseOptions options) = 0;
    virtual std::optional<FirebaseOptions> defaultApp() const = 0;
};

// Runs natively in the host; the App sends it nothing. Registered so that it is in the process.
class Analytics : public Service {
public:
    virtual bool isCollecting() const = 0;
};

// Persistent key-value store behind the App's preferences handle. Credentials (the sign-in token)
// are kept in the platform's protected storage by the implementation, never in the plain file.
class PreferencesStore : public Service {
public:
    // Every stored entry: booleans as bool, texts as QString. Absent keys are absent.
    virtual QCoro::Task<QVariantMap> loadAll() = 0;
    // Persists in the background; the App never waits for it nor learns whether it worked.
    virtual void persist(const QString &key, const QVariant &value) = 0;
};

class UrlLauncher : public Service {
public:
    enum class Mode { PlatformDefault, ExternalApplication };
    // True when a handler took the URL.
    virtual QCoro::Task<bool> launch(QUrl url, Mode mode) = 0;
};

// Picks an image from the device's gallery, scaled down to fit the given bounds.
class ImagePicker : public Service {
public:
    // The picked file's path, or nothing when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickImage(QSize maxSize) = 0;
};

// Google Mobile Ads banner client.
class BannerAds : public Service {
public:
    struct LoadError {
        int code = 0;
        QString message;
    };
    struct Listener {
        std::function<void()> onLoaded;
        std::function<void(const LoadError &)> onFailedToLoad;
    };
    // Starts loading a banner of the given size; returns a handle for dispose().
    virtual int load(const QString &adUnitId, QSize size, Listener listener) = 0;
    virtual void dispose(int handle) = 0;
};

} // namespace tolvana::platform
