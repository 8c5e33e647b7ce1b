// The page an unsubscribe link in an alert e-mail opens: a plain confirmation with one button
// (GET changes nothing, since mail scanners follow links), and the page after it. The button and
// mail programs' one-click unsubscribe both POST to the link itself.
#pragma once

#include <httplib.h>

#include "domain/alerts.h"

namespace tolvana {

void sendUnsubscribePage(httplib::Response &res, const std::string &token,
                         const std::optional<Alerts::LinkTarget> &target);
void sendUnsubscribedPage(httplib::Response &res, const std::optional<Alerts::LinkTarget> &target);

} // namespace tolvana
