/*
 * Talks to PayPal's REST API for checkout orders, captures and webhook checks, and holds the money
 * and id helpers these need. A public call checks its arguments, fills in a Call with one deadline
 * and hands it to authorized(), which gets a bearer token from accessToken() and passes both to
 * send(), the place where libcurl runs. Replies are parsed leniently into Order and similar types,
 * and anything unusable ends in fail(), which throws PayPalError with the secret blanked out. The
 * cached token and its renewal time are the state that concurrent calls share, guarded by
 * tokenMutex_. Settings are checked once in the constructor, and later code relies on that.
 */
#include "paypal/paypal_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

namespace tolvana::paypal {
namespace {

using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far above any reply PayPal documents; a larger one is not PayPal's.
constexpr std::size_t kMaxReplyBytes = 1 << 20;

// Plain ASCII ranges instead of isalnum(), whose answer depends on the locale and which is
// undefined for negative char values.
bool isAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Empty text fails as well, so callers need no separate check for a missing id. The permitted
// characters have no special meaning in a URL path, an HTTP header or JSON, which lets ids be
// joined into all three without escaping.
bool isIdText(std::string_view s, std::size_t maxLength)
{
    if (s.empty() || s.size() > maxLength)
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return isAsciiLetterOrDigit(c) || c == '-' || c == '_'; });
}

bool isCurrencyCode(std::string_view s)
{
    return s.size() == 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Changes ASCII letters only, whatever the locale; every other byte stays as it is.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The parts of a checked base URL. Only host is lowered, for comparisons; text keeps the spelling
// it was given, because request URLs are built from it.
struct BaseUrl {
    std::string scheme;
    std::string host; // lower case; an IPv6 literal keeps its brackets
    std::string text; // without a trailing '/'
};

// scheme://host[:port][/path], nothing else: no user info, query or fragment.
std::optional<BaseUrl> parseBaseUrl(std::string_view base)
{
    // Refuses spaces, control characters and everything outside ASCII first, so the steps below
    // can cut the text byte by byte.
    for (char c : base)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return std::nullopt;
    BaseUrl url;
    std::string_view rest;
    if (base.starts_with("https://")) {
        url.scheme = "https";
        rest = base.substr(8);
    } else if (base.starts_with("http://")) {
        url.scheme = "http";
        rest = base.substr(7);
    } else {
        return std::nullopt;
    }
    // The authority runs to the first '/', '?' or '#'. With none of them end is npos, and substr()
    // then takes the whole rest.
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    if (end != std::string_view::npos && rest.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    // An IPv6 literal contains colons itself, so the port is looked for only behind the closing
    // bracket: "[::1]:8080" gives host "[::1]" and port "8080".
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            hasPort = true;
            port = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            hasPort = true;
            port = authority.substr(colon + 1);
        }
        // A second colon ends up in port and fails the digit test further down, so an IPv6 address
        // without brackets is refused.
        if (!std::all_of(host.begin(), host.end(),
                         [](char c) { return isAsciiLetterOrDigit(c) || c == '.' || c == '-'; }))
            return std::nullopt;
    }
    if (host.empty())
        return std::nullopt;
    // hasPort tells "host:" from "host": a colon with nothing behind it is an error, while no
    // colon at all is fine.
    if (hasPort && (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                        return c >= '0' && c <= '9';
                    })))
        return std::nullopt;
    url.host = lower(host);
    url.text = std::string(base);
    while (url.text.ends_with('/'))
        url.text.pop_back();
    return url;
}

// Expects the host as parseBaseUrl() returns it: lower case, with brackets around an IPv6 address.
bool isLoopbackHost(std::string_view host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

// Gives nothing unless both fields are strings and well formed. A numeric "value" is refused too,
// so an amount never passes through floating point.
std::optional<Money> moneyFrom(const json &amount)
{
    if (!amount.is_object())
        return std::nullopt;
    const auto currency = amount.find("currency_code");
    const auto value = amount.find("value");
    if (currency == amount.end() || value == amount.end() || !currency->is_string() || !value->is_string())
        return std::nullopt;
    const std::string code = currency->get<std::string>();
    const auto minor = parseAmount(value->get<std::string>());
    if (!isCurrencyCode(code) || !minor)
        return std::nullopt;
    return Money {*minor, code};
}

// A missing key, a value of another type and a parent that is not an object all give an empty
// string, so callers have one case to test.
std::string stringAt(const json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// With exceptions switched off, malformed text gives a discarded value. It is not an object, so
// stringAt() and the is_object() checks treat it like a reply without fields.
json parseJson(const std::string &body) { return json::parse(body, nullptr, false); }

// The order as GET, capture and webhooks show it: one purchase unit, its captures.
std::optional<Order> orderFrom(const json &j)
{
    if (!j.is_object())
        return std::nullopt;
    Order order;
    order.id = stringAt(j, "id");
    order.status = stringAt(j, "status");
    // An order without a usable id is no order at all; every later gap only leaves fields empty.
    // An order that has not been paid yet therefore comes back with no captures, not as an error.
    if (!isPlainId(order.id))
        return std::nullopt;
    const auto units = j.find("purchase_units");
    if (units == j.end() || !units->is_array() || units->empty())
        return order;
    const json &unit = units->front();
    order.customId = stringAt(unit, "custom_id");
    // The contains() check has to come first: operator[] on a const json object is undefined for a
    // key that is absent.
    if (unit.is_object() && unit.contains("amount"))
        order.amount = moneyFrom(unit["amount"]);
    if (!unit.is_object() || !unit.contains("payments") || !unit["payments"].is_object())
        return order;
    const json &payments = unit["payments"];
    const auto captures = payments.find("captures");
    if (captures == payments.end() || !captures->is_array())
        return order;
    for (const json &c : *captures) {
        Capture capture;
        capture.id = stringAt(c, "id");
        capture.status = stringAt(c, "status");
        capture.customId = stringAt(c, "custom_id");
        if (c.is_object() && c.contains("status_details"))
            capture.reason = stringAt(c["status_details"], "reason");
        // An amount that is missing or unreadable stays unset, and settlement() then reports a
        // completed or pending capture as AmountDiffers.
        if (c.is_object() && c.contains("amount"))
            capture.amount = moneyFrom(c["amount"]);
        order.captures.push_back(std::move(capture));
    }
    return order;
}

// Longest prefix of at most `limit` bytes that does not cut a UTF-8 sequence.
std::string cutUtf8(const std::string &s, std::size_t limit)
{
    if (s.size() <= limit)
        return s;
    std::size_t end = limit;
    // Continuation bytes look like 10xxxxxx. If the first byte left out is one, the cut would fall
    // inside a character, so it moves back to that character's lead byte. For a two-byte character
    // at offsets 126 and 127 and a limit of 127, s[127] is a continuation byte and the cut goes to
    // 126.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

void replaceAll(std::string &text, const std::string &needle, std::string_view with)
{
    // An empty needle is found at every position, so the loop below would keep inserting text.
    if (needle.empty())
        return;
    // The search resumes behind the inserted text. Otherwise a needle that occurs in the
    // replacement itself would be found again without end.
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + with.size()))
        text.replace(at, needle.size(), with);
}

// libcurl's global setup must not run twice at the same time; call_once makes concurrent
// constructors wait until the first has finished it.
void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One deleter for both libcurl types, so that handles and header lists are released when send()
// leaves by an exception.
struct CurlDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

} // namespace

// A secret file takes precedence over the environment value, and a file that cannot be read or
// starts with an empty line is an error, not a reason to fall back. The messages name the file or
// the setting but not the secret.
std::string loadSecret(const std::optional<std::filesystem::path> &secretFile, const char *environmentValue)
{
    std::string secret;
    if (secretFile) {
        std::ifstream in(*secretFile, std::ios::binary);
        if (!in)
            throw SettingsError("--paypal-secret-file: cannot read " + secretFile->string());
        // Only the first line counts. getline() drops the '\n', and a '\r' from a file with
        // Windows line ends is removed below, as it would otherwise become part of the password.
        std::getline(in, secret);
        if (!secret.empty() && secret.back() == '\r')
            secret.pop_back();
        if (secret.empty())
            throw SettingsError("--paypal-secret-file: the first line of " + secretFile->string() + " is empty");
        return secret;
    }
    if (environmentValue != nullptr)
        secret = environmentValue;
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r'))
        secret.pop_back();
    if (secret.empty())
        throw SettingsError("PayPal needs the app's secret: set TOLVANA_PAYPAL_SECRET or --paypal-secret-file FILE");
    return secret;
}

// Throws SettingsError at the first setting that does not hold. An empty webhookId passes, since
// orders work without one; verifyWebhook() then answers false.
void checkSettings(const Settings &settings)
{
    if (settings.clientId.empty())
        throw SettingsError("PayPal needs the app's client id: --paypal-client-id or TOLVANA_PAYPAL_CLIENT_ID");
    if (!isIdText(settings.clientId, 256))
        throw SettingsError("--paypal-client-id: only letters, digits, '-' and '_' are allowed");
    if (settings.secret.empty())
        throw SettingsError("PayPal needs the app's secret: set TOLVANA_PAYPAL_SECRET or --paypal-secret-file FILE");
    const auto base = parseBaseUrl(settings.apiBase);
    if (!base)
        throw SettingsError("--paypal-api-base: not a base URL (https://host[:port]): "
                            + cutUtf8(settings.apiBase, 200));
    // The secret and the tokens travel in request headers, so unencrypted HTTP is accepted only
    // where the traffic stays on this machine.
    if (base->scheme != "https" && !isLoopbackHost(base->host))
        throw SettingsError("--paypal-api-base must use https:// (plain http:// only on 127.0.0.1, ::1 or localhost): "
                            + settings.apiBase);
    if (!settings.webhookId.empty() && !isIdText(settings.webhookId, 128))
        throw SettingsError("--paypal-webhook-id: only letters, digits, '-' and '_' are allowed");
    if (settings.timeout.count() <= 0)
        throw SettingsError("--paypal-timeout must be a positive number of seconds");
    if (settings.connectTimeout.count() <= 0)
        throw SettingsError("the PayPal connect timeout must be positive");
}

// Writes hundredths as a decimal with exactly two places, in integer arithmetic: 1205 gives 12 and
// 5, so "12.05"; 5 gives "0.05".
std::string formatAmount(std::int64_t minor)
{
    if (minor < 0)
        throw std::invalid_argument("negative amount");
    const std::int64_t cents = minor % 100;
    return std::to_string(minor / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents);
}

// The reverse of formatAmount(), somewhat more lenient: "12", "12.5" and ".5" are read as 1200,
// 1250 and 50. Signs, spaces, exponents, a dot with nothing after it and more than two decimals
// give nothing, as does a value too large for 64 bits.
std::optional<std::int64_t> parseAmount(std::string_view value)
{
    const std::size_t dot = value.find('.');
    const std::string_view whole = value.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : value.substr(dot + 1);
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    if (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 2))
        return std::nullopt;
    const auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(whole) || !digits(fraction))
        return std::nullopt;
    std::int64_t units = 0;
    // The builtins report overflow instead of wrapping, so an overlong number is refused and
    // cannot turn into a small amount.
    for (char c : whole)
        if (__builtin_mul_overflow(units, 10, &units) || __builtin_add_overflow(units, c - '0', &units))
            return std::nullopt;
    std::int64_t cents = 0;
    // Runs twice whatever the length of the fraction, filling up with zero: for "12.5" cents goes
    // 5, then 50; for "12.05" it goes 0, then 5.
    for (std::size_t i = 0; i < 2; ++i)
        cents = cents * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    std::int64_t minor = 0;
    if (__builtin_mul_overflow(units, 100, &minor) || __builtin_add_overflow(minor, cents, &minor))
        return std::nullopt;
    return minor;
}

// Gives nothing for a negative factor or a product beyond 64 bits, so a caller cannot take a
// wrapped total for a price.
std::optional<std::int64_t> multiplyAmount(std::int64_t count, std::int64_t unitMinor)
{
    std::int64_t total = 0;
    if (count < 0 || unitMinor < 0 || __builtin_mul_overflow(count, unitMinor, &total))
        return std::nullopt;
    return total;
}

// The test for ids that are put into request paths, headers and bodies, and for ids read from
// replies.
bool isPlainId(std::string_view id) { return isIdText(id, 127); }

// Judges the order by its first capture. The status is looked at before the amount, so a declined
// or refunded payment is reported as such whatever its amount.
Settlement settlement(const Order &order, const Money &expected)
{
    if (order.captures.empty())
        return Settlement::NotCaptured;
    const Capture &capture = order.captures.front();
    if (capture.status == "DECLINED" || capture.status == "FAILED")
        return Settlement::Declined;
    if (capture.status == "REFUNDED" || capture.status == "PARTIALLY_REFUNDED")
        return Settlement::Refunded;
    // A status not known here counts as not captured, so it cannot pass for a payment.
    if (capture.status != "COMPLETED" && capture.status != "PENDING")
        return Settlement::NotCaptured;
    // Money is compared whole, so the right number in another currency differs as well. Pending
    // captures are held to the same amount as completed ones.
    if (!capture.amount || *capture.amount != expected)
        return Settlement::AmountDiffers;
    return capture.status == "COMPLETED" ? Settlement::Completed : Settlement::Pending;
}

struct PayPalClient::Reply {
    long status = 0;
    std::string body;
};

// One request as send() needs it. The same Call can be sent several times, and its request id and
// deadline stay the same each time.
struct PayPalClient::Call {
    const char *method = "GET";
    std::string path;
    std::string body;
    const char *contentType = "application/json";
    std::string requestId; // PayPal-Request-Id; the retry sends the same
    bool basicAuth = false;
    bool fullRepresentation = false;
    // Has to be set before sending: a default time point is the clock's epoch, which send() takes
    // for a deadline long past.
    SteadyClock::time_point deadline;
    std::string describe() const { return std::string("PayPal ") + method + " " + path; }
};

PayPalClient::PayPalClient(Settings settings, Clock clock) : settings_(std::move(settings)), clock_(std::move(clock))
{
    checkSettings(settings_);
    // checkSettings() has just proved that this parses, so the result can be dereferenced. From
    // here on apiBase has no trailing slash.
    settings_.apiBase = parseBaseUrl(settings_.apiBase)->text;
    // The clock decides only when the token is renewed, so a caller can supply its own; request
    // deadlines use the steady clock directly.
    if (!clock_)
        clock_ = [] { return SteadyClock::now(); };
    curlGlobalInit();
}

PayPalClient::~PayPalClient() = default;

// Takes its texts by value so that it can blank out the secret in its own copies before they go
// into the exception.
void PayPalClient::fail(FailureKind kind, std::string what, int status, std::string name, std::string issue,
                        std::string debugId) const
{
    // PayPal never echoes the secret, but an error text ends up in logs: make sure it cannot.
    for (std::string *s : {&what, &name, &issue, &debugId})
        replaceAll(*s, settings_.secret, "[secret]");
    throw PayPalError(kind, what, status, std::move(name), std::move(issue), std::move(debugId));
}

// Returns whatever HTTP status the server gave, error statuses included; callers judge it. It
// throws when there is no complete reply: on a timeout, a failed transfer or an oversized body.
PayPalClient::Reply PayPalClient::send(Call &call, const std::string &authorization)
{
    const std::string url = settings_.apiBase + call.path;
    const std::string scheme = settings_.apiBase.starts_with("https://") ? "https" : "http";
    for (int attempt = 0;; ++attempt) {
        const auto left = std::chrono::duration_cast<milliseconds>(call.deadline - SteadyClock::now());
        // Checked before each attempt, so a retry gets only the time that is left. It also keeps 0
        // from reaching CURLOPT_TIMEOUT_MS, where libcurl reads it as no limit.
        if (left.count() <= 0)
            fail(FailureKind::Timeout,
                 call.describe() + ": no reply within " + std::to_string(settings_.timeout.count()) + " ms");
        std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
        if (!handle)
            fail(FailureKind::Transport, call.describe() + ": cannot start a connection");
        CURL *h = handle.get();
        Reply reply;
        bool replyStarted = false;
        bool tooLarge = false;
        char errorText[CURL_ERROR_SIZE] = {0};

        curl_slist *list = nullptr;
        const auto add = [&list](const std::string &line) { list = curl_slist_append(list, line.c_str()); };
        add("Accept: application/json");
        if (std::string_view(call.method) == "POST")
            add(std::string("Content-Type: ") + call.contentType);
        if (!authorization.empty())
            add(authorization);
        if (!call.requestId.empty())
            add("PayPal-Request-Id: " + call.requestId);
        if (call.fullRepresentation)
            add("Prefer: return=representation");
        // An empty value removes the "Expect: 100-continue" header that libcurl may add to larger
        // posts, and with it the wait for the server's go-ahead.
        add("Expect:");
        std::unique_ptr<curl_slist, CurlDeleter> headers(list);

        using WriteFn = std::size_t (*)(char *, std::size_t, std::size_t, void *);
        struct Sink {
            Reply *reply;
            bool *tooLarge;
        } sink {&reply, &tooLarge};
        // A lambda without captures converts to the plain function pointer libcurl calls; its
        // state comes in through the user pointer.
        WriteFn onBody = [](char *data, std::size_t size, std::size_t count, void *user) -> std::size_t {
            auto *s = static_cast<Sink *>(user);
            if (s->reply->body.size() + size * count > kMaxReplyBytes) {
                *s->tooLarge = true;
                // Returning less than was offered makes libcurl stop with a write error. The flag
                // lets the code after the transfer tell this case from other failures.
                return 0;
            }
            s->reply->body.append(data, size * count);
            return size * count;
        };
        // Any header line shows that the server has begun to answer, which rules out the retry
        // below.
        WriteFn onHeader = [](char *, std::size_t size, std::size_t count, void *user) -> std::size_t {
            *static_cast<bool *>(user) = true;
            return size * count;
        };

        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme.c_str());
        // A redirect comes back as its own status and is not followed, so credentials go only to
        // the configured base.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which is needed in a process with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min(left, settings_.connectTimeout).count()));
        curl_easy_setopt(h, CURLOPT_USERAGENT, "tolvana-server");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &replyStarted);
        if (std::string_view(call.method) == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // libcurl keeps this pointer and does not copy the data, so call.body must stay
            // unchanged until the transfer ends. The size is given explicitly because the body
            // need not end at a zero byte.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
        }
        if (call.basicAuth) {
            curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(h, CURLOPT_USERNAME, settings_.clientId.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, settings_.secret.c_str());
        }

        const CURLcode rc = curl_easy_perform(h);
        if (rc == CURLE_OK) {
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
            return reply;
        }
        if (tooLarge)
            fail(FailureKind::BadReply, call.describe() + ": the reply is larger than PayPal's replies are");
        if (rc == CURLE_OPERATION_TIMEDOUT)
            fail(FailureKind::Timeout,
                 call.describe() + ": no reply within " + std::to_string(settings_.timeout.count()) + " ms");
        // The request may or may not have reached PayPal; the same request id makes a second try safe.
        const bool noReply = rc == CURLE_COULDNT_CONNECT
            || (!replyStarted && (rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR));
        // One retry at most, and only when no header had arrived. The loop then starts over with a
        // new handle and an empty reply.
        if (noReply && attempt == 0)
            continue;
        fail(FailureKind::Transport, call.describe() + ": " + (errorText[0] ? errorText : curl_easy_strerror(rc)));
    }
}

// Returns the cached token, or fetches one within the deadline of the call that needs it, so both
// requests share one time limit.
std::string PayPalClient::accessToken(Call &call)
{
    // Held during the request too: threads that find the token expired wait for the one fetching
    // it, then use its result instead of each asking for their own.
    std::lock_guard lock(tokenMutex_);
    const auto now = clock_();
    if (!token_.empty() && now < tokenRenewAt_)
        return token_;
    token_.clear();
    Call tokenCall;
    tokenCall.method = "POST";
    tokenCall.path = "/v1/oauth2/token";
    tokenCall.body = "grant_type=client_credentials";
    tokenCall.contentType = "application/x-www-form-urlencoded";
    tokenCall.basicAuth = true;
    tokenCall.deadline = call.deadline;
    const Reply reply = send(tokenCall, {});
    const json j = parseJson(reply.body);
    if (reply.status != 200) {
        const std::string error = stringAt(j, "error");
        fail(FailureKind::Status,
             tokenCall.describe() + ": PayPal refused the app's credentials (HTTP " + std::to_string(reply.status)
                 + (error.empty() ? "" : " " + error) + ")",
             static_cast<int>(reply.status), error);
    }
    const std::string token = stringAt(j, "access_token");
    const auto expires = j.is_object() ? j.find("expires_in") : j.end();
    // The token is pasted into a header line, where a line break would start another header.
    const bool printable = std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
    if (token.empty() || !printable || expires == j.end() || !expires->is_number_integer()
        || expires->get<long long>() <= 0)
        fail(FailureKind::BadReply, tokenCall.describe() + ": the reply carries no usable access token");
    // Renew a little before PayPal forgets the token, so that a call never starts with a dying one.
    const auto lifetime = std::chrono::seconds(std::min<long long>(expires->get<long long>(), 365LL * 24 * 3600));
    // A token valid for 32400 seconds is renewed after 32340; one valid for 90 seconds after 45,
    // because a fixed minute would use up most of a short life.
    const auto margin = lifetime > std::chrono::seconds(120) ? std::chrono::seconds(60) : lifetime / 2;
    token_ = token;
    // Counted from the time read before the request, so the time spent fetching the token shortens
    // its use here and does not extend it. The cap on lifetime keeps this sum within the clock's
    // range.
    tokenRenewAt_ = now + lifetime - margin;
    return token_;
}

void PayPalClient::dropToken(const std::string &token)
{
    std::lock_guard lock(tokenMutex_);
    // Another thread may already have replaced the refused token. The comparison keeps that newer
    // one from being thrown away.
    if (token_ == token)
        token_.clear();
}

// Adds the bearer token and, on a 401, tries once more with a new one. A second 401 goes back to
// the caller like any other status.
PayPalClient::Reply PayPalClient::authorized(Call &call)
{
    std::string token = accessToken(call);
    Reply reply = send(call, "Authorization: Bearer " + token);
    if (reply.status != 401)
        return reply;
    // PayPal forgot the token before its time (or revoked it): one fresh token, one more try.
    dropToken(token);
    token = accessToken(call);
    return send(call, "Authorization: Bearer " + token);
}

namespace {

// What PayPal says went wrong, from its error body.
struct ErrorBody {
    std::string name, issue, debugId;
};

// Works on any body: text that is not JSON gives three empty strings, and failStatus() then
// reports the bare status.
ErrorBody errorBody(const std::string &body)
{
    const json j = parseJson(body);
    ErrorBody e {stringAt(j, "name"), {}, stringAt(j, "debug_id")};
    // The token endpoint's style of error has "error" where the order API has "name".
    if (e.name.empty())
        e.name = stringAt(j, "error");
    if (j.is_object() && j.contains("details") && j["details"].is_array() && !j["details"].empty())
        e.issue = stringAt(j["details"].front(), "issue");
    return e;
}

} // namespace

void PayPalClient::failStatus(const Call &call, const Reply &reply) const
{
    const ErrorBody e = errorBody(reply.body);
    fail(FailureKind::Status,
         call.describe() + " answered " + std::to_string(reply.status) + (e.name.empty() ? "" : " " + e.name)
             + (e.issue.empty() ? "" : " " + e.issue) + (e.debugId.empty() ? "" : " (debug id " + e.debugId + ")"),
         static_cast<int>(reply.status), e.name, e.issue, e.debugId);
}

// Bad arguments throw std::invalid_argument before anything is sent; trouble with PayPal itself
// throws PayPalError. Sending the same requestId again marks a repeat of the same order, not a new
// one.
CreatedOrder PayPalClient::createOrder(const NewOrder &order)
{
    if (order.amount.minor <= 0)
        throw std::invalid_argument("an order needs a positive amount");
    if (!isCurrencyCode(order.amount.currency))
        throw std::invalid_argument("an order needs a three-letter currency code");
    if (!isPlainId(order.customId) || !isPlainId(order.requestId))
        throw std::invalid_argument("an order's custom id and request id must be plain ids");

    json unit = {{"custom_id", order.customId},
                 {"amount", {{"currency_code", order.amount.currency}, {"value", formatAmount(order.amount.minor)}}}};
    if (!order.description.empty())
        unit["description"] = cutUtf8(order.description, 127);
    // The buyer approves on PayPal's page and comes back to return_url (or cancel_url).
    const json experience = {{"return_url", order.returnUrl},
                             {"cancel_url", order.cancelUrl},
                             {"user_action", "PAY_NOW"},
                             {"shipping_preference", "NO_SHIPPING"}};
    const json body = {{"intent", "CAPTURE"},
                       {"purchase_units", json::array({unit})},
                       {"payment_source", {{"paypal", {{"experience_context", experience}}}}}};

    Call call;
    call.method = "POST";
    call.path = "/v2/checkout/orders";
    // Bytes that are not valid UTF-8 are replaced here; by default dump() would throw because of a
    // faulty description.
    call.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    call.requestId = order.requestId;
    call.deadline = SteadyClock::now() + settings_.timeout;
    const Reply reply = authorized(call);
    if (reply.status != 200 && reply.status != 201) {
        failStatus(call, reply);
    }
    const json j = parseJson(reply.body);
    CreatedOrder created {stringAt(j, "id"), stringAt(j, "status"), {}};
    if (!isPlainId(created.id))
        fail(FailureKind::BadReply, call.describe() + ": the reply carries no order id");
    if (j.contains("links") && j["links"].is_array())
        for (const json &link : j["links"]) {
            const std::string rel = stringAt(link, "rel");
            // Either link name is accepted as the page where the buyer approves. If neither is
            // present, approveUrl stays empty and the order is still returned.
            if (rel == "payer-action" || rel == "approve")
                created.approveUrl = stringAt(link, "href");
        }
    return created;
}

Order PayPalClient::getOrder(std::string_view orderId)
{
    // The id becomes part of the path, so a '/' or '?' in it would address something else.
    if (!isPlainId(orderId))
        throw std::invalid_argument("not a PayPal order id");
    Call call;
    call.path = "/v2/checkout/orders/" + std::string(orderId);
    call.fullRepresentation = true;
    call.deadline = SteadyClock::now() + settings_.timeout;
    const Reply reply = authorized(call);
    if (reply.status != 200) {
        failStatus(call, reply);
    }
    auto order = orderFrom(parseJson(reply.body));
    // The reply must name the order that was asked for, so that another order's captures are not
    // credited to this one.
    if (!order || order->id != orderId)
        fail(FailureKind::BadReply, call.describe() + ": the reply is not that order");
    return *order;
}

// Refusals that belong to the normal course of a checkout come back as outcomes; everything else
// throws. Only Captured carries an order. After AlreadyCaptured the returned order is empty, and
// getOrder() is the way to see its captures.
CaptureResult PayPalClient::captureOrder(std::string_view orderId, std::string_view requestId)
{
    if (!isPlainId(orderId))
        throw std::invalid_argument("not a PayPal order id");
    if (!isPlainId(requestId))
        throw std::invalid_argument("a capture's request id must be a plain id");
    Call call;
    call.method = "POST";
    call.path = "/v2/checkout/orders/" + std::string(orderId) + "/capture";
    call.body = "{}";
    call.requestId = std::string(requestId);
    call.fullRepresentation = true;
    call.deadline = SteadyClock::now() + settings_.timeout;
    const Reply reply = authorized(call);
    if (reply.status == 200 || reply.status == 201) {
        auto order = orderFrom(parseJson(reply.body));
        if (!order || order->id != orderId)
            fail(FailureKind::BadReply, call.describe() + ": the reply is not that order");
        return {CaptureOutcome::Captured, std::move(*order)};
    }
    const ErrorBody e = errorBody(reply.body);
    if (reply.status == 422 || reply.status == 400) {
        if (e.issue == "ORDER_ALREADY_CAPTURED")
            return {CaptureOutcome::AlreadyCaptured, {}};
        if (e.issue == "ORDER_NOT_APPROVED")
            return {CaptureOutcome::NotApproved, {}};
        if (e.issue == "INSTRUMENT_DECLINED")
            return {CaptureOutcome::InstrumentDeclined, {}};
    }
    failStatus(call, reply);
}

namespace {
constexpr std::string_view kCertPath = "/v1/notifications/certs/";
}

bool isPayPalCertUrl(std::string_view certUrl)
{
    const auto url = parseBaseUrl(certUrl);
    if (!url || url->scheme != "https")
        return false;
    const std::string_view host = url->host;
    // The leading dot matters: "api.paypal.com" passes, while "notpaypal.com" merely ends in the
    // same letters and does not.
    if (host != "paypal.com" && !host.ends_with(".paypal.com"))
        return false;
    const std::string_view rest = certUrl.substr(std::string_view("https://").size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || rest.substr(0, slash).find(':') != std::string_view::npos)
        return false; // no port other than https' own
    const std::string_view path = rest.substr(slash);
    // What follows the prefix must be one plain id, which excludes further slashes, dots and
    // percent escapes.
    return path.starts_with(kCertPath) && isPlainId(path.substr(kCertPath.size()));
}

// Reads a timestamp such as "2024-03-01T12:00:00.5+02:00" as Unix seconds in UTC, dropping
// fractions. Nothing comes back for text of another form or with anything left over at the end.
std::optional<std::int64_t> parseTransmissionTime(std::string_view t)
{
    // Reads exactly n digits at a position, or gives nothing if the text ends sooner or holds
    // another character.
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > t.size())
            return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return std::nullopt;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2),
               minute = digits(14, 2), second = digits(17, 2);
    // The order of these tests matters: once the seconds have been read, the text is known to have
    // at least 19 characters, so the separators can be indexed.
    if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-'
        || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        ++at;
        const std::size_t start = at;
        // Takes up to nine decimals; a tenth is left standing and fails as an unexpected zone
        // character.
        while (at < t.size() && t[at] >= '0' && t[at] <= '9' && at - start < 9)
            ++at;
        if (at == start)
            return std::nullopt;
    }
    std::int64_t offset = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
        if (!oh || !om || at + 3 >= t.size() || t[at + 3] != ':' || *oh > 23 || *om > 59)
            return std::nullopt;
        // Local time is ahead of UTC for '+', so the offset is subtracted at the end: 12:00 at
        // +02:00 has offset 7200 and becomes 10:00 UTC.
        offset = (t[at] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != t.size())
        return std::nullopt;
    // Days since 1970-01-01 of a proleptic Gregorian date.
    const int y = *year - (*month <= 2 ? 1 : 0);
    // Years are counted from March, which puts the leap day at the end of the year, and grouped
    // into eras of 400 years. The adjustment makes the division round down for a negative year.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (*month + 9) % 12;
    // Day of the year from 1 March as 0. April has mp 1, so (153 + 2) / 5 gives 31, the length of
    // March.
    const int doy = (153 * mp + 2) / 5 + *day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the count up to 1970-01-01. That date has y 1969, era
    // 4, yoe 369 and doy 306, so doe is 135080, and 584388 + 135080 - 719468 is 0.
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

// Besides PayPal's own addresses, accepts certificate URLs under the configured API base, but only
// when that base is on the loopback host.
bool PayPalClient::trustsCertUrl(std::string_view certUrl) const
{
    if (isPayPalCertUrl(certUrl))
        return true;
    const auto base = parseBaseUrl(settings_.apiBase);
    if (!base || !isLoopbackHost(base->host))
        return false;
    const std::string prefix = base->text + std::string(kCertPath);
    return certUrl.starts_with(prefix) && isPlainId(certUrl.substr(prefix.size()));
}

// Has PayPal check the signature. False means the event is not verified; a request that fails or
// gets a status other than 200 throws, so the caller can tell "not genuine" from "could not ask".
bool PayPalClient::verifyWebhook(const WebhookHeaders &headers, std::string_view rawEvent)
{
    // Without a webhook id nothing can be verified, and nothing unverified may count.
    if (settings_.webhookId.empty())
        return false;
    for (const std::string *h : {&headers.authAlgo, &headers.certUrl, &headers.transmissionId, &headers.transmissionSig,
                                 &headers.transmissionTime})
        if (h->empty())
            return false;
    // The event goes to PayPal byte for byte as it came (its signature covers those bytes), so it
    // must be one complete JSON object before it is put inside our request.
    const json event = json::parse(rawEvent, nullptr, false);
    if (!event.is_object())
        return false;
    std::string body;
    try {
        const json fields = {{"auth_algo", headers.authAlgo},
                             {"cert_url", headers.certUrl},
                             {"transmission_id", headers.transmissionId},
                             {"transmission_sig", headers.transmissionSig},
                             {"transmission_time", headers.transmissionTime},
                             {"webhook_id", settings_.webhookId}};
        body = fields.dump();
    } catch (const json::exception &) {
        return false; // header bytes that are not UTF-8: not PayPal's
    }
    // Removes the closing brace of fields so that the event can be added as its last member.
    // Parsing and dumping the event instead could change its spacing, key order or number format.
    body.pop_back();
    body += ",\"webhook_event\":";
    body += rawEvent;
    body += '}';

    Call call;
    call.method = "POST";
    call.path = "/v1/notifications/verify-webhook-signature";
    call.body = std::move(body);
    call.deadline = SteadyClock::now() + settings_.timeout;
    const Reply reply = authorized(call);
    if (reply.status != 200) {
        failStatus(call, reply);
    }
    // Anything but this exact word counts as unverified, including a reply that is not JSON, for
    // which stringAt() gives an empty string.
    return stringAt(parseJson(reply.body), "verification_status") == "SUCCESS";
}

} // namespace tolvana::paypal
