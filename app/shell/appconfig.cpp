#include "appconfig.h"

#include "tolvana_build_settings.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace tolvana {

namespace {
Q_LOGGING_CATEGORY(lcConfig, "tolvana.config", QtInfoMsg)

QString initialValue(const char *envName, const char *builtIn)
{
#if TOLVANA_DEV_OVERRIDES
    const QByteArray env = qgetenv(envName);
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
#if TOLVANA_DEV_OVERRIDES
    static QString origin =
        AppConfig::checkoutOriginFrom(qgetenv("TOLVANA_CHECKOUT_ORIGIN"), QString::fromUtf8(TOLVANA_CHECKOUT_ORIGIN));
#else
    static QString origin = QString::fromUtf8(TOLVANA_CHECKOUT_ORIGIN);
#endif
    return origin;
}
} // namespace

bool AppConfig::isAllowedCheckoutOrigin(const QString &origin)
{
    // The rule of the build setting: scheme, host and an optional port, nothing more; https, or
    // plain http on a loopback host (the local reference backend's checkout page).
    static const QRegularExpression https(QStringLiteral("^https://[A-Za-z0-9.-]+(:[0-9]+)?$"));
    static const QRegularExpression loopback(
        QStringLiteral("^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?$"));
    return https.match(origin).hasMatch() || loopback.match(origin).hasMatch();
}

QString AppConfig::checkoutOriginFrom(const QByteArray &environment, const QString &builtIn)
{
    if (environment.isEmpty())
        return builtIn;
    const QString origin = QString::fromUtf8(environment);
    if (isAllowedCheckoutOrigin(origin))
        return origin;
    // A checkout page elsewhere (plain http on the network, a path or query riding along) would
    // send the user's payment through it: keep the build's own origin.
    qCWarning(lcConfig) << "TOLVANA_CHECKOUT_ORIGIN from the environment is not an https origin (http only on a"
                           " loopback host) without a path; the build's checkout origin is used";
    return builtIn;
}

QUrl AppConfig::apiBaseUrl() { return baseUrl(); }
QString AppConfig::checkoutOrigin() { return checkout(); }
void AppConfig::setApiBaseUrl(const QUrl &url) { baseUrl() = url; }
void AppConfig::setCheckoutOrigin(const QString &origin) { checkout() = origin; }

bool AppConfig::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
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
