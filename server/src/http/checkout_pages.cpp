/*
 * Renders the checkout and payment result pages as self-contained HTML. The public functions take
 * an outcome that is already decided, choose wording and status for it, and pass through
 * sendPage(), which sets the headers and wraps the content with page(). They change no payment, so
 * the caller must have paid, cancelled or looked it up first. The local checkout answers unknown
 * links with 404 and conflicting buttons with 409, while the PayPal pages are sent with 200
 * whatever the outcome.
 */
#include "http/checkout_pages.h"

#include "http/wire.h"
#include "util.h"

namespace tolvana {

namespace {

// Escapes `title` only. `content` is inserted as markup, so each piece of stored or received text
// in it has to go through htmlEscape() before it gets here.
std::string page(const std::string &title, const std::string &content)
{
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>"
        + htmlEscape(title)
        + "</title><style>"
          "body{font-family:sans-serif;background:#f2f4f7;margin:0;padding:2em}"
          "main{max-width:28em;margin:auto;background:#fff;padding:2em;border-radius:12px;"
          "box-shadow:0 2px 8px rgba(0,0,0,.15)}"
          ".amount{font-size:2em;font-weight:bold}"
          "form{display:inline-block;margin-right:1em}"
          "button{font-size:1.1em;padding:.6em 2em;border-radius:24px;border:0;cursor:pointer}"
          ".pay{background:#53677d;color:#fff}.cancel{background:#ddd}"
          ".back{display:inline-block;margin-top:1em;padding:.6em 2em;border-radius:24px;background:#53677d;"
          "color:#fff;text-decoration:none}"
          "</style></head><body><main>"
        + content + "</main></body></html>\n";
}

void sendPage(httplib::Response &res, int status, const std::string &title, const std::string &content)
{
    res.status = status;
    // The pay button must not be framed by another site or talk to anyone but this server.
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    // This header is what forbids framing: `default-src` in the policy above does not cover who
    // may embed the page.
    res.set_header("X-Frame-Options", "DENY");
    // The page shows the payment's state at this moment. A stored copy could offer "Pay" again
    // after the payment was completed or cancelled.
    res.set_header("Cache-Control", "no-store");
    res.set_content(page(title, content), kHtml);
}

// The way back to the App: its tolvana:// link for the payment (a number, nothing to escape).
std::string backToTolvana(std::optional<std::int64_t> paymentId)
{
    // An empty string lets callers append the result without checking for a payment themselves.
    if (!paymentId)
        return {};
    return "<p><a class=\"back\" href=\"tolvana://payment/" + std::to_string(*paymentId) + "\">Back to Tolvana</a></p>";
}

// Takes no payment id, so this page has no link back to the App.
void sendUnknown(httplib::Response &res)
{
    sendPage(res, 404, "Tolvana checkout", "<h1>Unknown payment</h1><p>This checkout link is not valid.</p>");
}

// Puts the token into the form's body, so that the POST to a fixed path still tells which payment
// is meant. It is escaped because it lands inside a quoted attribute.
std::string tokenField(const std::string &token)
{
    return "<input type=\"hidden\" name=\"token\" value=\"" + htmlEscape(token) + "\">";
}

} // namespace

void sendCheckoutPage(httplib::Response &res, const std::string &checkoutToken,
                      const std::optional<CheckoutView> &payment)
{
    if (!payment) {
        sendUnknown(res);
        return;
    }
    // Title, amount and currency are text and are escaped; the token count is a number and needs
    // no escaping.
    std::string content = "<h1>Tolvana checkout</h1><p>" + htmlEscape(payment->title) + "</p><p>"
        + std::to_string(payment->tokens) + " tokens</p><p class=\"amount\">" + htmlEscape(payment->amount) + " "
        + htmlEscape(payment->currency) + "</p>";
    // Only a pending payment gets buttons. They are two separate forms, each with its own copy of
    // the token, because they post to different paths.
    if (payment->status == "pending") {
        content += "<form method=\"post\" action=\"/checkoutnow/pay\">" + tokenField(checkoutToken)
            + "<button class=\"pay\" type=\"submit\">Pay</button></form>"
              "<form method=\"post\" action=\"/checkoutnow/cancel\">"
            + tokenField(checkoutToken) + "<button class=\"cancel\" type=\"submit\">Cancel</button></form>";
    } else if (payment->status == "completed") {
        content += "<p>This payment is complete.</p>";
    } else {
        // Any status other than "pending" and "completed" ends up here, so a new status would be
        // shown as cancelled until it gets a branch of its own.
        content += "<p>This payment was cancelled.</p>";
    }
    sendPage(res, 200, "Tolvana checkout", content);
}

// There is no default case: an outcome without a case would leave `res` unwritten, so a new
// CheckoutOutcome needs one here.
void sendPaidPage(httplib::Response &res, CheckoutOutcome outcome, std::optional<std::int64_t> paymentId)
{
    const std::string back = backToTolvana(paymentId);
    switch (outcome) {
    case CheckoutOutcome::Credited:
        sendPage(res, 200, "Payment complete",
                 "<h1>Payment complete</h1><p>Your tokens were added to your balance. "
                 "You can close this page and return to Tolvana.</p>"
                     + back);
        break;
    case CheckoutOutcome::AlreadyCompleted:
        sendPage(res, 200, "Payment complete",
                 "<h1>Payment complete</h1><p>This payment was already completed.</p>" + back);
        break;
    // 409 because the button no longer fits the payment's state: "Pay" was pressed on a payment
    // already cancelled.
    case CheckoutOutcome::Cancelled:
        sendPage(res, 409, "Payment cancelled", "<h1>Payment cancelled</h1><p>This payment was cancelled.</p>" + back);
        break;
    case CheckoutOutcome::Unknown:
        sendUnknown(res);
        break;
    }
}

// Mirrors sendPaidPage(): here Cancelled is the expected result with 200, and AlreadyCompleted is
// the conflict with 409.
void sendCancelledPage(httplib::Response &res, CheckoutOutcome outcome, std::optional<std::int64_t> paymentId)
{
    const std::string back = backToTolvana(paymentId);
    switch (outcome) {
    case CheckoutOutcome::Cancelled:
        sendPage(res, 200, "Payment cancelled",
                 "<h1>Payment cancelled</h1><p>No tokens were bought. You can close this page.</p>" + back);
        break;
    case CheckoutOutcome::AlreadyCompleted:
        sendPage(res, 409, "Payment complete",
                 "<h1>Payment complete</h1><p>This payment was already completed and cannot be cancelled.</p>" + back);
        break;
    // Every other outcome gets the 404 page, and `back` is left out.
    default:
        sendUnknown(res);
    }
}

namespace {

// Ends the paragraph that sendPayPalPage() opens: the leading space separates it from the text
// before, and the closing tag belongs to that paragraph.
const char *kBackToTolvana = " You can return to Tolvana.</p>";

// `heading` is escaped for the title but goes into the h1 as it is, and so does `text`. Callers
// here pass fixed wording; anything variable would have to be escaped first.
void sendPayPalPage(httplib::Response &res, const std::string &heading, const std::string &text,
                    std::optional<std::int64_t> paymentId)
{
    sendPage(res, 200, heading, "<h1>" + heading + "</h1><p>" + text + kBackToTolvana + backToTolvana(paymentId));
}

} // namespace

void sendPayPalReturnPage(httplib::Response &res, PayPalOutcome outcome, std::optional<std::int64_t> paymentId)
{
    switch (outcome) {
    case PayPalOutcome::Credited:
        sendPayPalPage(res, "Payment complete", "Your tokens were added to your balance.", paymentId);
        break;
    case PayPalOutcome::AlreadyCredited:
        sendPayPalPage(res, "Payment complete", "This payment is complete and its tokens are in your balance.",
                       paymentId);
        break;
    case PayPalOutcome::Pending:
        sendPayPalPage(res, "Payment pending",
                       "PayPal is still reviewing this payment. Your tokens are added as soon as PayPal completes it.",
                       paymentId);
        break;
    case PayPalOutcome::NotApproved:
        sendPayPalPage(res, "Payment not approved", "PayPal has not approved this payment. No money was taken.",
                       paymentId);
        break;
    case PayPalOutcome::Declined:
        sendPayPalPage(res, "Payment declined", "PayPal declined this payment. No tokens were added.", paymentId);
        break;
    case PayPalOutcome::Cancelled:
        sendPayPalPage(res, "Payment cancelled", "This payment was cancelled. No tokens were added.", paymentId);
        break;
    case PayPalOutcome::Failed:
        sendPayPalPage(res, "Payment failed",
                       "This payment could not be completed. No tokens were added; any money taken is paid back.",
                       paymentId);
        break;
    // Passes no id even if the caller gave one, so the page does not link to a payment it calls
    // unknown.
    case PayPalOutcome::Unknown:
        sendPayPalPage(res, "Unknown payment", "This payment is not known here.", std::nullopt);
        break;
    }
}

// Makes no statement about success or failure, since the outcome is still open; the link back lets
// the App ask for it later.
void sendPayPalUnreachablePage(httplib::Response &res, std::optional<std::int64_t> paymentId)
{
    sendPayPalPage(res, "Payment being confirmed",
                   "PayPal could not be reached to confirm this payment just now. It is confirmed automatically; "
                   "your tokens are added once PayPal completes it.",
                   paymentId);
}

// Words only Cancelled and Unknown itself. A buyer who cancels after the tokens were credited, for
// example, is handed to sendPayPalReturnPage() and reads "Payment complete".
void sendPayPalCancelPage(httplib::Response &res, PayPalOutcome outcome, std::optional<std::int64_t> paymentId)
{
    switch (outcome) {
    case PayPalOutcome::Cancelled:
        sendPayPalPage(res, "Payment cancelled", "No tokens were bought and no money was taken.", paymentId);
        break;
    case PayPalOutcome::Unknown:
        sendPayPalPage(res, "Unknown payment", "This payment is not known here.", std::nullopt);
        break;
    default:
        // The payment went on (or was settled) before the cancellation arrived.
        sendPayPalReturnPage(res, outcome, paymentId);
    }
}

} // namespace tolvana
