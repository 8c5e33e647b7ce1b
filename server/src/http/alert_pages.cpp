/*
 * Turns what an unsubscribe link resolved to into a complete HTML reply. Both public functions
 * only write to `res`: they look up nothing and change no alert, so the caller resolves the token
 * beforehand and does the unsubscribing itself. An empty target ends in the same 404 page from
 * either function, before anything is read from it.
 */
#include "http/alert_pages.h"

#include "http/wire.h"
#include "util.h"

namespace tolvana {
namespace {

// `title` is escaped here, but `content` goes in as markup: callers escape whatever they put into
// it, as they do with the target's `what`.
void sendPage(httplib::Response &res, int status, const std::string &title, const std::string &content)
{
    res.status = status;
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Cache-Control", "no-store");
    // The page's own address carries the token in its query; this keeps the browser from passing
    // that address on as the referrer.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>"
                        + htmlEscape(title)
                        + "</title><style>body{font-family:sans-serif;background:#f2f4f7;margin:0;padding:2em}"
                          "main{max-width:28em;margin:auto;background:#fff;padding:2em;border-radius:12px}"
                          "button{font-size:1.1em;padding:.6em 2em;border-radius:24px;border:0;background:#53677d;"
                          "color:#fff;cursor:pointer}</style></head><body><main>"
                        + content + "</main></body></html>\n",
                    kHtml);
}

void sendInvalid(httplib::Response &res)
{
    sendPage(res, 404, "Tolvana alerts",
             "<h1>Link not valid</h1><p>This unsubscribe link is not valid any more. You can change your alerts "
             "under Saved searches in Tolvana.</p>");
}

} // namespace

void sendUnsubscribePage(httplib::Response &res, const std::string &token,
                         const std::optional<Alerts::LinkTarget> &target)
{
    if (!target) {
        sendInvalid(res);
        return;
    }
    // The token goes back in the query and the one-click field in the body, so the button sends
    // the same form field as a mail program's one-click request.
    sendPage(res, 200, "Stop these e-mails",
             "<h1>Stop these e-mails?</h1><p>You will no longer get e-mails for " + htmlEscape(target->what)
                 + ".</p><form method=\"post\" action=\"/alerts/unsubscribe?t=" + htmlEscape(token)
                 + "\"><input type=\"hidden\" name=\"List-Unsubscribe\" value=\"One-Click\">"
                   "<button type=\"submit\">Unsubscribe</button></form>");
}

void sendUnsubscribedPage(httplib::Response &res, const std::optional<Alerts::LinkTarget> &target)
{
    if (!target) {
        sendInvalid(res);
        return;
    }
    sendPage(res, 200, "Unsubscribed",
             "<h1>Unsubscribed</h1><p>You will no longer get e-mails for " + htmlEscape(target->what)
                 + ". The saved search stays; you can turn its alert on again in Tolvana.</p>");
}

} // namespace tolvana
