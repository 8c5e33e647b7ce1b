#pragma once

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace tolvana {

// The URL launcher could not open a URL ("Could not launch " and the URL).
class LaunchFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Handing the owner's contact and the checkout page to the platform's URL launcher.
namespace UrlLaunch {

// Each key and value encoded as a URL component (space as %20), "key=value" joined by "&".
QString encodeQueryParameters(const QList<QPair<QString, QString>> &parameters);

// "tel:" with the number; whether a dialler took it is not looked at.
QCoro::Task<> makePhoneCall(QString phone);
// "mailto:" with the address and the subject "Contact from Tolvana App"; the outcome is not looked at.
QCoro::Task<> launchEmail(QString email);
// Opens the URL in an external application (the browser); throws LaunchFailed when nothing opened it.
QCoro::Task<> launchInBrowser(QUrl url);

} // namespace UrlLaunch
} // namespace tolvana
