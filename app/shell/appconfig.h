#pragma once

#include <QString>
#include <QUrl>

namespace tolvana {

// The settings of the build, with the overrides a development build accepts from the environment
// (so tests can point the app at a service on a free port). Every value, overridden or not, must
// pass the same checks: the API is reached over https, or plain http on a loopback host only.
class AppConfig {
public:
    static QUrl apiBaseUrl();
    static QString checkoutOrigin();

    // For tests in the same process.
    static void setApiBaseUrl(const QUrl &url);
    static void setCheckoutOrigin(const QString &origin);

    static bool isLoopbackHost(const QString &host);
    // https anywhere, http only on loopback.
    static bool isAllowedServiceUrl(const QUrl &url);
    // The checkout page's origin: https (http only on a loopback host), a host and an optional
    // port, no path.
    static bool isAllowedCheckoutOrigin(const QString &origin);
    // The checkout origin of a development build: the environment's value when there is one and
    // it passes the check, else `builtIn` (with a warning when the environment's was refused).
    static QString checkoutOriginFrom(const QByteArray &environment, const QString &builtIn);
};

} // namespace tolvana
