/*
 * Holds a base URL and a checkout origin, each in a function-local static that is filled on first
 * use; the getters copy from it and the setters overwrite it. Two checks beside them decide which
 * hosts count as this machine and which URLs a service may be reached at.
 */
#include "appconfig.h"

#include "tolvana_build_settings.h"

#include <QHostAddress>
#include <QLoggingCategory>

namespace tolvana {

namespace {
Q_LOGGING_CATEGORY(lcConfig, "tolvana.config", QtInfoMsg)

QString initialValue(const char *envName, const char *builtIn)
{
#if TOLVANA_DEV_OVERRIDES
    const QByteArray env = qgetenv(envName);
    // An empty variable counts as unset, so it cannot blank the built-in value.
    if (!env.isEmpty())
        return QString::fromUtf8(env);
#else
    Q_UNUSED(envName)
#endif
    return QString::fromUtf8(builtIn);
}

QUrl &baseUrl()
{
    static QUrl url(initialValue("TOLVANA_API_BASE_URL", TOLVANA_API_BASE_URL), QUrl::StrictMode);
    return url;
}

QString &checkout()
{
    static QString origin = initialValue("TOLVANA_CHECKOUT_ORIGIN", TOLVANA_CHECKOUT_ORIGIN);
    return origin;
}
} // namespace

QUrl AppConfig::apiBaseUrl() { return baseUrl(); }
QString AppConfig::checkoutOrigin() { return checkout(); }
void AppConfig::setApiBaseUrl(const QUrl &url) { baseUrl() = url; }
void AppConfig::setCheckoutOrigin(const QString &origin) { checkout() = origin; }

bool AppConfig::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    // setAddress parses literal IP addresses only, so no name is looked up and a host name other
    // than localhost gives false.
    return address.setAddress(host) && address.isLoopback();
}

bool AppConfig::isAllowedServiceUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

} // namespace tolvana
