/*
 * Builds tel: and mailto: addresses and passes them, or a given web address, to the launcher found
 * in the plugin registry. The phone and e-mail calls log a std::exception and ignore the
 * launcher's answer, so their callers see neither; the browser call reports both to its caller.
 */
#include "urllauncher.h"

#include "tolvana/platform/pluginregistry.h"

#include <QLoggingCategory>
#include <QStringList>

namespace tolvana::UrlLaunch {

namespace {
Q_LOGGING_CATEGORY(lcLaunch, "tolvana.launch", QtInfoMsg)

using platform::PluginRegistry;
using platform::UrlLauncher;
} // namespace

QString encodeQueryParameters(const QList<QPair<QString, QString>> &parameters)
{
    // URL components: letters, digits and - _ . ! ~ * ' ( ) stay; a space is %20, never "+".
    static const QByteArray kKept = "-_.!~*'()";
    // Encoding also covers "&" and "=", so a value cannot break the joined query: "a b&c" becomes
    // "a%20b%26c".
    auto encode = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text, kKept)); };
    QStringList entries;
    for (const auto &[key, value] : parameters)
        entries.append(encode(key) + QLatin1Char('=') + encode(value));
    return entries.join(QLatin1Char('&'));
}

QCoro::Task<> makePhoneCall(QString phone)
{
    QUrl url;
    url.setScheme(QStringLiteral("tel"));
    // Decoded mode takes the text literally: a "%" in it is a plain character, not the start of an
    // escape.
    url.setPath(phone, QUrl::DecodedMode);
    try {
        auto &launcher = PluginRegistry::instance().require<UrlLauncher>("URL launcher");
        co_await launcher.launch(url, UrlLauncher::Mode::PlatformDefault);
    } catch (const std::exception &e) {
        // Whether a dialler took it is not looked at.
        qCDebug(lcLaunch) << "phone call not handed over:" << e.what();
    }
}

QCoro::Task<> launchEmail(QString email)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(email, QUrl::DecodedMode);
    // The query is already percent-encoded, hence strict mode, which takes it without correcting
    // it.
    url.setQuery(encodeQueryParameters({{QStringLiteral("subject"), QStringLiteral("Contact from Tolvana App")}}),
                 QUrl::StrictMode);
    try {
        auto &launcher = PluginRegistry::instance().require<UrlLauncher>("URL launcher");
        co_await launcher.launch(url, UrlLauncher::Mode::PlatformDefault);
    } catch (const std::exception &e) {
        qCDebug(lcLaunch) << "e-mail not handed over:" << e.what();
    }
}

QCoro::Task<> launchInBrowser(QUrl url)
{
    auto &launcher = PluginRegistry::instance().require<UrlLauncher>("URL launcher");
    const bool opened = co_await launcher.launch(url, UrlLauncher::Mode::ExternalApplication);
    // Only a false answer becomes LaunchFailed; an exception from the lookup or the launch passes
    // through as it is.
    if (!opened)
        throw LaunchFailed(("Could not launch " + url.toString(QUrl::FullyEncoded)).toStdString());
}

} // namespace tolvana::UrlLaunch
