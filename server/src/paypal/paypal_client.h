// PayPal's Orders v2 REST API as the payments code needs it: an access token from the app's
// client credentials, create an order for a token purchase, read it, capture it, and ask PayPal
// whether a webhook notification really came from PayPal.
//
// Money moves only on PayPal's side; nothing here touches the database or serves HTTP. The
// secret is held in memory only: it is never logged and never part of an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvana::paypal {

inline constexpr const char *kSandboxApiBase = "https://api-m.sandbox.paypal.com";
inline constexpr const char *kLiveApiBase = "https://api-m.paypal.com";

struct Settings {
    std::string clientId;
    std::string secret; // from loadSecret(); never printed
    std::string apiBase = kSandboxApiBase;
    std::string webhookId;
    std::chrono::milliseconds timeout {std::chrono::seconds(20)}; // a whole call, retry included
    std::chrono::milliseconds connectTimeout {std::chrono::seconds(5)};
};

// A setting that cannot work; the text names the setting and never carries the secret.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The app's secret: the first line of `secretFile` (line end trimmed) when one is given,
// otherwise the value of TOLVANA_PAYPAL_SECRET (`environmentValue`, null when unset).
std::string loadSecret(const std::optional<std::filesystem::path> &secretFile, const char *environmentValue);

// Throws SettingsError for a missing client id or secret, an API base that is not https (plain
// http only on 127.0.0.1, ::1 or localhost), or timeouts that are not positive.
void checkSettings(const Settings &settings);

// An amount of money in minor units (cents) of a currency with two decimals.
struct Money {
    std::int64_t minor = 0;
    std::string currency; // ISO 4217, e.g. "EUR"
    bool operator==(const Money &) const = default;
};

// "25.00" for 2500. Negative amounts are refused (std::invalid_argument).
std::string formatAmount(std::int64_t minor);
// PayPal's decimal text ("25", "25.5", "25.00") as minor units; nullopt for anything else,
// more than two decimals or an amount that does not fit.
std::optional<std::int64_t> parseAmount(std::string_view value);
// count × unit price in minor units; nullopt when it overflows or either is negative.
std::optional<std::int64_t> multiplyAmount(std::int64_t count, std::int64_t unitMinor);

// Letters, digits, '-' and '_', 1 to 127 characters: what may go into a URL path or header.
bool isPlainId(std::string_view id);

enum class FailureKind {
    Transport, // no reply: connection refused, dropped, TLS failure
    Timeout,   // the call took longer than the timeout
    Status,    // PayPal answered with an error status
    BadReply,  // PayPal answered 2xx with something that is not what its API documents
};

class PayPalError : public std::runtime_error {
public:
    PayPalError(FailureKind kind, const std::string &what, int status = 0, std::string name = {},
                std::string issue = {}, std::string debugId = {})
        : std::runtime_error(what), kind(kind), status(status), name(std::move(name)), issue(std::move(issue)),
          debugId(std::move(debugId))
    { }
    FailureKind kind;
    int status;          // HTTP status for FailureKind::Status
    std::string name;    // PayPal's error "name" (or OAuth's "error")
    std::string issue;   // the first of PayPal's "details[].issue"
    std::string debugId; // PayPal's "debug_id", for PayPal's support
};

struct NewOrder {
    Money amount;
    std::string customId;  // our payment's id, echoed back in captures and webhooks
    std::string requestId; // PayPal-Request-Id: the same key makes a repeated create harmless
    std::string description;
    std::string returnUrl;
    std::string cancelUrl;
};

struct CreatedOrder {
    std::string id;
    std::string status;     // PAYER_ACTION_REQUIRED while the buyer has to approve
    std::string approveUrl; // PayPal's page where the buyer approves ("payer-action" link)
};

struct Capture {
    std::string id;
    std::string status; // COMPLETED, PENDING, DECLINED, PARTIALLY_REFUNDED, REFUNDED, FAILED
    std::string reason; // status_details.reason, e.g. PENDING_REVIEW
    std::optional<Money> amount;
    std::string customId;
};

struct Order {
    std::string id;
    std::string status; // CREATED, PAYER_ACTION_REQUIRED, APPROVED, VOIDED, COMPLETED
    std::string customId;
    std::optional<Money> amount;
    std::vector<Capture> captures;
};

enum class CaptureOutcome {
    Captured,           // `order` holds the capture(s) PayPal just made
    AlreadyCaptured,    // captured before (by another path): read it with getOrder()
    NotApproved,        // the buyer has not approved the order (yet)
    InstrumentDeclined, // the buyer's funding was refused; the buyer may approve again
};

struct CaptureResult {
    CaptureOutcome outcome = CaptureOutcome::Captured;
    Order order;
};

// What an order's capture means for a payment that expects `expected`.
enum class Settlement { Completed, Pending, Declined, Refunded, AmountDiffers, NotCaptured };
Settlement settlement(const Order &order, const Money &expected);

// The five PAYPAL-* transmission headers that come with a webhook notification.
struct WebhookHeaders {
    std::string authAlgo;         // PAYPAL-AUTH-ALGO
    std::string certUrl;          // PAYPAL-CERT-URL
    std::string transmissionId;   // PAYPAL-TRANSMISSION-ID
    std::string transmissionSig;  // PAYPAL-TRANSMISSION-SIG
    std::string transmissionTime; // PAYPAL-TRANSMISSION-TIME
};

// Whether `certUrl` (PAYPAL-CERT-URL) is where PayPal keeps its webhook certificates: https on
// paypal.com or one of its subdomains, under /v1/notifications/certs/.
bool isPayPalCertUrl(std::string_view certUrl);

// A notification's PAYPAL-TRANSMISSION-TIME ("2016-02-18T20:01:35Z", fractions of a second and
// offsets allowed) as seconds since 1970; nullopt for anything else.
std::optional<std::int64_t> parseTransmissionTime(std::string_view text);

// The calls the payments code makes; tests of that code can put a double in its place.
class OrdersApi {
public:
    virtual ~OrdersApi() = default;
    virtual CreatedOrder createOrder(const NewOrder &order) = 0;
    virtual Order getOrder(std::string_view orderId) = 0;
    // `requestId` is the capture's own PayPal-Request-Id, kept by the caller for retries.
    virtual CaptureResult captureOrder(std::string_view orderId, std::string_view requestId) = 0;
    // True only when PayPal says the notification `rawEvent` (the body exactly as received) was
    // signed by PayPal for the configured webhook id.
    virtual bool verifyWebhook(const WebhookHeaders &headers, std::string_view rawEvent) = 0;
    // Whether a notification naming this certificate URL can be PayPal's at all (checked before
    // asking PayPal).
    virtual bool trustsCertUrl(std::string_view certUrl) const { return isPayPalCertUrl(certUrl); }
};

// The libcurl client. Safe to share between threads; each call uses its own connection.
class PayPalClient : public OrdersApi {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Throws SettingsError (see checkSettings). `clock` decides when the access token expires.
    explicit PayPalClient(Settings settings, Clock clock = {});
    ~PayPalClient() override;

    CreatedOrder createOrder(const NewOrder &order) override;
    Order getOrder(std::string_view orderId) override;
    CaptureResult captureOrder(std::string_view orderId, std::string_view requestId) override;
    bool verifyWebhook(const WebhookHeaders &headers, std::string_view rawEvent) override;
    // PayPal's certificate URLs; with an API base on a loopback host (a stand-in for PayPal in
    // development and tests) also that base's own.
    bool trustsCertUrl(std::string_view certUrl) const override;

    const Settings &settings() const { return settings_; }

private:
    struct Reply;
    struct Call;
    Reply send(Call &call, const std::string &authorization);
    Reply authorized(Call &call);
    std::string accessToken(Call &call);
    void dropToken(const std::string &token);
    [[noreturn]] void fail(FailureKind kind, std::string what, int status = 0, std::string name = {},
                           std::string issue = {}, std::string debugId = {}) const;
    [[noreturn]] void failStatus(const Call &call, const Reply &reply) const;

    Settings settings_;
    Clock clock_;
    std::mutex tokenMutex_;
    std::string token_;
    std::chrono::steady_clock::time_point tokenRenewAt_ {};
};

} // namespace tolvana::paypal
