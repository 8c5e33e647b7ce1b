// The staff console at /admin/: server-rendered pages for moderators and admins, with a session
// of their own (a cookie bound to this server), a CSRF token bound to that session in every
// form that changes something, and the same accounts, hashes and sign-in throttle as the API.
#include <sodium.h>

#include <array>
#include <cstring>
#include <ctime>
#include <sstream>

#include "domain/account_codes.h"
#include "domain/service.h"
#include "domain/totp.h"
#include "http/access_log.h"
#include "http/client_address.h"
#include "http/routes.h"
#include "http/wire.h"
#include "store/moderation_store.h"
#include "store/payment_store.h"
#include "store/product_store.h"
#include "store/purchase_store.h"
#include "store/user_store.h"

namespace tolvana {

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// A session ends 12 hours (43200 seconds) after sign-in however busy it is. session() subtracts
// this from the current time to get the oldest start it accepts, and signIn() gives the cookie the
// same Max-Age, so the browser drops the cookie when the server stops accepting it. Both uses have
// to go on sharing this constant.
constexpr std::int64_t kSessionSeconds = 12 * 3600;
// Half an hour (1800 seconds) without a request ends the session too. Each successful session()
// lookup moves the last-use time on, so a page load counts as activity just as a submitted form
// does.
constexpr std::int64_t kIdleSeconds = 30 * 60;

// Goes around values written into markup, both as element text and inside double-quoted
// attributes, so htmlEscape has to cover quotes as well as angle brackets. Helpers such as
// status() and csrfField() escape for themselves and return finished HTML: escaping their result
// again would show the tags as text.
std::string html(std::string_view s) { return htmlEscape(s); }

// The result goes into pages without html(), apart from the rows of paymentPage(), so it has to
// stay free of markup characters.
std::string when(std::int64_t t) { return formatUtc(t) + " UTC"; }

// The public URL's scheme and host part ("https://example.com"), which every form of the
// console is posted from.
std::string originOf(const std::string &url)
{
    // With "://" found at index 5, as in an https URL, the path is looked for from index 8, past
    // the two slashes that belong to the scheme. Without that offset the first of those slashes
    // would be taken for the start of the path. A URL with no path comes back whole, and so does
    // text with no scheme.
    auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    auto path = url.find('/', scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

// Tells whether the console is reached by plain HTTP on this machine itself, where a Secure cookie
// may not be kept by the browser. secure() is its negation, and it decides both the cookie's name
// and its attributes.
bool loopbackHttp(const std::string &publicUrl)
{
    for (const char *prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"})
        if (publicUrl.rfind(prefix, 0) == 0) {
            // The character after the prefix has to end the host name: nothing more, a port or a
            // path. A host that merely begins the same way, such as localhost2, has '2' here and
            // is not taken for loopback.
            const char next = publicUrl.size() > std::strlen(prefix) ? publicUrl[std::strlen(prefix)] : '\0';
            if (next == '\0' || next == ':' || next == '/')
                return true;
        }
    return false;
}

// The console's whole stylesheet, served at /admin/console.css. The policy set in headers() allows
// styles from this server's own URLs and not inline ones, so a style attribute or style element
// added to a page would have no effect: new rules belong here.
const char *kStyle =
    R"css(:root{color-scheme:light dark;--fg:#1b1f24;--bg:#fff;--muted:#57606a;--line:#d0d7de;--accent:#0b57d0;--bad:#b3261e;--good:#146c2e}
@media (prefers-color-scheme:dark){:root{--fg:#e6edf3;--bg:#0d1117;--muted:#9aa4ae;--line:#30363d;--accent:#8ab4f8;--bad:#f2b8b5;--good:#7ee2a8}}
*{box-sizing:border-box}body{margin:0;font:16px/1.45 system-ui,sans-serif;color:var(--fg);background:var(--bg)}
header{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:center;padding:.5rem 1rem;border-bottom:1px solid var(--line)}
header nav ul{display:flex;flex-wrap:wrap;gap:.25rem 1rem;list-style:none;margin:0;padding:0}
header .who{margin-left:auto;color:var(--muted)}
main{max-width:60rem;margin:0 auto;padding:1rem}
a{color:var(--accent)}a[aria-current=page]{font-weight:700}
:focus-visible{outline:3px solid var(--accent);outline-offset:2px}
.item{border:1px solid var(--line);border-radius:6px;padding:.75rem 1rem;margin:0 0 1rem}
.item.current{border-color:var(--accent);box-shadow:0 0 0 2px var(--accent)}
.item img{max-width:12rem;max-height:9rem;border-radius:4px}
.facts{color:var(--muted);margin:.25rem 0}
form.inline{display:inline-flex;flex-wrap:wrap;gap:.5rem;align-items:end;margin:.25rem .5rem .25rem 0}
label{display:flex;flex-direction:column;font-size:.9rem}
input,select,button{font:inherit;padding:.35rem .5rem;border:1px solid var(--line);border-radius:4px;background:var(--bg);color:var(--fg)}
button{cursor:pointer}button.danger{border-color:var(--bad);color:var(--bad)}
.status{padding:.5rem .75rem;border-left:4px solid var(--good);margin:0 0 1rem}.status.error{border-color:var(--bad)}
table{border-collapse:collapse;width:100%}th,td{text-align:left;padding:.35rem .5rem;border-bottom:1px solid var(--line);vertical-align:top}
.table{overflow-x:auto}.figures{display:grid;grid-template-columns:repeat(auto-fit,minmax(12rem,1fr));gap:1rem;list-style:none;padding:0}
.figures li{border:1px solid var(--line);border-radius:6px;padding:1rem}.figures strong{display:block;font-size:2rem}
.vh{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
)css";

// j/k move through the queue, a approves the current listing, r goes to its reason; keys typed
// into a field are the field's.
const char *kScript = R"js("use strict";
(function () {
  var items = Array.prototype.slice.call(document.querySelectorAll(".item[data-keys]"));
  if (!items.length) return;
  var at = 0;
  function select(n, focus) {
    at = Math.max(0, Math.min(items.length - 1, n));
    items.forEach(function (el, i) { el.classList.toggle("current", i === at); });
    if (focus) items[at].focus();
  }
  items.forEach(function (el, i) { el.addEventListener("focusin", function () { select(i, false); }); });
  select(0, false);
  document.addEventListener("keydown", function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    var t = e.target;
    if (t && (t.tagName === "INPUT" || t.tagName === "SELECT" || t.tagName === "TEXTAREA")) return;
    var item = items[at];
    if (e.key === "j") select(at + 1, true);
    else if (e.key === "k") select(at - 1, true);
    else if (e.key === "a") item.querySelector("form[data-approve]").submit();
    else if (e.key === "r") item.querySelector("select[name=reason]").focus();
    else return;
    e.preventDefault();
  });
})();
)js";

// What a page builder hands to render(). The title is plain text and is escaped there; the body is
// finished HTML and is inserted as it stands, so whoever builds it must have escaped the values in
// it. Builders that leave out the status get 200.
struct Page {
    std::string title;
    std::string body;
    int status = 200;
};

// A signed-in staff member as read at the start of the request. It is a snapshot: later writes to
// the database do not show in it, which is why disable() adjusts its own copy before it draws the
// next page.
struct Session {
    StaffSession staff;
    // SHA-256 of the cookie's value, by which the database knows the session. Writes about this
    // one session (passing the second factor, a wrong code, signing out) are keyed by it; the
    // cookie's value itself is not kept here.
    std::string tokenHash;
    bool admin() const { return staff.role == "admin"; }
};

// Builds the console's pages and carries out its sign-in. Methods that return a Page leave the
// sending to the wrappers in installConsole(), which have checked session and role by then;
// methods that take a Res answer the request themselves and do their own checks. One instance
// serves the handlers on several worker threads at once, so nothing about a request may be stored
// in it.
class Console {
public:
    explicit Console(Service &service) : service_(service) { }

    bool secure() const { return !loopbackHttp(service_.settings().publicUrl); }
    // Browsers accept a cookie with the __Host- prefix only when it is Secure, has Path=/ and
    // names no Domain. Over plain loopback HTTP it could not be Secure, hence the plain name
    // there. signIn(), signOut() and cookieValue() all ask here, so the three agree on the name.
    std::string cookieName() const { return secure() ? "__Host-tolvana-admin" : "tolvana-admin"; }

    // render() calls this itself. Handlers that answer without render(), such as those for the
    // stylesheet and the script or a redirect that sets a cookie, call it on their own, and once
    // per response: set_header adds a header and does not replace one of the same name.
    void headers(Res &res) const
    {
        res.set_header("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        // With this policy the browser still names the origin on forms posted to the console
        // itself. Under no-referrer it would send "Origin: null" with them, and trusted() would
        // refuse each form.
        res.set_header("Referrer-Policy", "same-origin");
        // Pages carry the session's CSRF token, personal data and, once, recovery codes, so
        // neither the browser nor a cache in between may keep a copy.
        res.set_header("Cache-Control", "no-store");
    }

    // Without a session the page has no navigation and no sign-out form, as on the sign-in, code
    // and error pages. `current` is the last part of the page's path, compared with the link paths
    // below to mark the link of the page being shown; a value that matches none marks nothing.
    void render(Res &res, const Page &page, const Session *session, const std::string &current = {}) const
    {
        std::ostringstream o;
        o << "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          << "<title>" << html(page.title) << " · Tolvana console</title>"
          << "<link rel=\"stylesheet\" href=\"/admin/console.css\">"
             "<script src=\"/admin/console.js\" defer></script></head><body>";
        o << "<header><span>Tolvana console</span>";
        if (session) {
            o << "<nav aria-label=\"Console\"><ul>";
            std::vector<std::pair<std::string, std::string>> links = {
                {"queue", "Queue"}, {"reports", "Reports"}, {"overview", "Overview"}, {"audit", "Audit log"}};
            // This merely spares moderators links that would be refused. The refusal itself is
            // made by the adminOnly check in page() and action(), so a new page for admins needs
            // both.
            if (session->admin()) {
                links.emplace_back("users", "Users");
                links.emplace_back("payments", "Payments");
            }
            links.emplace_back("totp", "Two-step sign-in");
            for (const auto &[path, name] : links)
                o << "<li><a href=\"/admin/" << path << "\"" << (path == current ? " aria-current=\"page\"" : "") << ">"
                  << name << "</a></li>";
            o << "</ul></nav><span class=\"who\">" << html(session->staff.username) << " (" << html(session->staff.role)
              << ")</span>"
              << "<form class=\"inline\" method=\"post\" action=\"/admin/logout\">" << csrfField(*session)
              << "<button type=\"submit\">Sign out</button></form>";
        }
        o << "</header><main><h1>" << html(page.title) << "</h1>" << page.body << "</main></body></html>";
        headers(res);
        res.status = page.status;
        res.set_content(o.str(), kHtml);
    }

    static std::string csrfField(const Session &s)
    {
        return "<input type=\"hidden\" name=\"csrf\" value=\"" + html(s.staff.csrf) + "\">";
    }

    // Takes plain text and escapes it, so messages from the service or with names in them can be
    // passed as they are. An empty message gives an empty string, which lets a page builder put
    // this first without asking. The role makes a screen reader announce an error at once
    // ("alert") and a confirmation when it is convenient ("status").
    static std::string status(const std::string &message, bool error)
    {
        if (message.empty())
            return {};
        return std::string("<p class=\"status") + (error ? " error" : "") + "\" role=\"" + (error ? "alert" : "status")
            + "\">" + html(message) + "</p>";
    }

    // Walks through the Cookie header part by part. In "a=1; tolvana-admin=xyz" the first part
    // "a=1" does not match, `pos` moves past the semicolon, the space is skipped, and the second
    // part gives "xyz". The first match wins, and a missing cookie gives an empty string, which
    // session() treats as no session.
    std::string cookieValue(const Req &req) const
    {
        const std::string header = req.get_header_value("Cookie");
        // The "=" belongs to the comparison: without it a cookie whose name merely begins with
        // this one would match, and the rest of its name would be returned as part of the value.
        const std::string name = cookieName() + "=";
        std::size_t pos = 0;
        while (pos < header.size()) {
            while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';'))
                ++pos;
            auto end = header.find(';', pos);
            if (end == std::string::npos)
                end = header.size();
            std::string_view part(header.data() + pos, end - pos);
            if (part.starts_with(name))
                return std::string(part.substr(name.size()));
            pos = end + 1;
        }
        return {};
    }

    // Turns the cookie into a session, or nullopt when there is none or it has run out. It says
    // nothing about the second factor: a session that still waits for its code is returned as
    // well, and callers that show pages have to ask pendingStep() next.
    std::optional<Session> session(const Req &req)
    {
        const std::string value = cookieValue(req);
        // The length is checked before hashing, so an oversized cookie costs neither a hash nor a
        // database write.
        if (value.empty() || value.size() > 128)
            return std::nullopt;
        const std::string hash = sha256Hex(value);
        const std::int64_t now = service_.now();
        // Lookup and touch share one write, so the session cannot be removed by another request
        // between the two. The price is that even a page that changes nothing takes a write for
        // its session.
        return service_.database().write([&](db::Connection &c) -> std::optional<Session> {
            ModerationStore store(c);
            // The two limits are the earliest start and the earliest last use still accepted. With
            // the clock at 100000 they are 56800 (12 hours before) and 98200 (30 minutes before).
            auto staff = store.session(hash, now - kSessionSeconds, now - kIdleSeconds);
            if (!staff)
                return std::nullopt;
            store.touchSession(hash, now);
            return Session {*staff, hash};
        });
    }

    // A form that changes something: from this console's own origin (when the browser says where
    // it comes from) and with the session's token.
    bool trusted(const Req &req, const Session *s, const Form &form) const
    {
        // A browser that sends no Origin is not refused for that; for a signed-in form the token
        // below still decides.
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            const std::string own = originOf(service_.settings().publicUrl);
            const std::string scheme = own.substr(0, own.find("://") + 3);
            // The origin may be the configured public one, or the public URL's scheme with the
            // host this request was sent to. The second form lets the console work under another
            // host name that reaches the same server, while a different scheme is refused.
            if (origin != own && origin != scheme + req.get_header_value("Host"))
                return false;
        }
        // Before sign-in there is no token to compare, so for the sign-in form the origin is the
        // whole check.
        if (!s)
            return true;
        const std::string &token = form.get("csrf");
        // sodium_memcmp compares a given number of bytes from both sides, so the lengths have to
        // be equal before it is called. It takes the same time wherever the first difference is,
        // and returns 0 for equal.
        return token.size() == s->staff.csrf.size()
            && sodium_memcmp(token.data(), s->staff.csrf.data(), token.size()) == 0;
    }

    // Callers return right after this, before any change is made, which is what allows the text to
    // promise that nothing was changed. Passing no session gives the page without navigation.
    void refuse(Res &res, const Session *s)
    {
        render(res,
               {"Refused",
                status("The form was not sent from this console's page, or its page is too old. Nothing was changed. "
                       "Go back, reload the page and try again.",
                       true),
                403},
               s);
    }

    static void redirect(Res &res, const std::string &to)
    {
        // 303 makes the browser fetch the target with GET even when it has just posted a form, so
        // the form's fields are not sent on to the next page.
        res.status = 303;
        res.set_header("Location", to);
        // signIn() and signOut() call headers() before this, which has set Cache-Control already;
        // a second set_header would send the header twice.
        if (!res.has_header("Cache-Control"))
            res.set_header("Cache-Control", "no-store");
    }

    // ---- sign-in ---------------------------------------------------------------------------------

    void signInPage(Res &res, const std::string &message = {}, int code = 200, const std::string &email = {})
    {
        // Any code but 200 shows the message as an error. The e-mail address is filled in again
        // after a refusal; the password is left for the user to retype, so it is not written into
        // a page.
        std::ostringstream b;
        b << status(message, code != 200)
          << "<form method=\"post\" action=\"/admin/login\">"
             "<p><label for=\"email\">E-mail address<input id=\"email\" name=\"email\" type=\"email\" "
             "autocomplete=\"username\" required value=\""
          << html(email)
          << "\"></label></p>"
             "<p><label for=\"password\">Password<input id=\"password\" name=\"password\" type=\"password\" "
             "autocomplete=\"current-password\" required></label></p>"
             "<p><button type=\"submit\">Sign in</button></p></form>"
             "<p>The console is for the marketplace's moderators and administrators.</p>";
        render(res, {"Sign in", b.str(), code}, nullptr);
    }

    void signIn(const Req &req, Res &res)
    {
        Form form = Form::parse(req.body);
        if (!trusted(req, nullptr, form))
            return refuse(res, nullptr);
        // The same check as the API's sign-in, so its throttle counts tries made here too. The
        // answer is either the User or a ready Reply in the API's form, whose parts are translated
        // into a page below.
        auto checked = service_.accounts().checkCredentials(form, clientAddress(req));
        if (auto *refused = std::get_if<Reply>(&checked)) {
            std::string message = "Sign-in failed.";
            // With exceptions turned off, text that is not JSON gives a discarded value.
            // is_object() is false for that, and the general message above stays.
            auto body = nlohmann::json::parse(refused->body, nullptr, false);
            if (body.is_object() && body.contains("message") && body["message"].is_string())
                message = body["message"].get<std::string>();
            // 422 means the fields themselves were not acceptable; the API's message for that is
            // replaced by one that fits this form.
            if (refused->status == 422)
                message = "Enter your e-mail address and password.";
            if (refused->retryAfter > 0)
                res.set_header("Retry-After", std::to_string(refused->retryAfter));
            return signInPage(res, message, refused->status, form.get("email"));
        }
        const User &user = std::get<User>(checked);
        // Asked after the password has been found right, so somebody without the password does not
        // learn from the answer whether an account belongs to staff.
        if (user.role != "moderator" && user.role != "admin")
            return signInPage(res, "This account has no access to the console.", 403, form.get("email"));
        // Two independent random values. The first goes to the browser in the cookie, and the
        // database gets only its hash; the second is stored as it is, because csrfField() has to
        // write it into the forms of later pages.
        const std::string token = randomToken();
        const std::string csrf = randomToken();
        const bool hasTotp = service_.database().read(
            [&](db::Connection &c) { return !ModerationStore(c).totp(user.id).first.empty(); });
        // Three cases follow from this. With a second factor on the account, the session waits for
        // its code; with none but one required, it waits for the setup; with neither, it is
        // complete at once. addSession() gets true as its last argument in the third case alone,
        // and the redirect at the end picks the matching page.
        const bool enrol = !hasTotp && service_.settings().adminRequireTotp;
        service_.database().write([&](db::Connection &c) {
            ModerationStore(c).addSession(sha256Hex(token), user.id, csrf, service_.now(), !hasTotp && !enrol);
        });
        service_.moderation().audit(Actor {user.id, user.username}, "sign_in", user.username,
                                    hasTotp ? "password; second factor asked" : "password");
        // HttpOnly keeps the cookie from scripts, and SameSite=Strict keeps the browser from
        // sending it with requests that start on other sites. There is no Domain attribute, as the
        // __Host- prefix demands.
        std::string cookie = cookieName() + "=" + token
            + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(kSessionSeconds);
        if (secure())
            cookie += "; Secure";
        res.set_header("Set-Cookie", cookie);
        headers(res);
        redirect(res, hasTotp ? "/admin/login/code" : enrol ? "/admin/totp" : "/admin/queue");
    }

    // Where a session that may not see the pages yet goes: the code, or setting up a second
    // factor; empty when it may.
    std::string pendingStep(const Session &s) const
    {
        if (!s.staff.secondFactor)
            return s.staff.hasTotp ? "/admin/login/code" : "/admin/totp";
        // Catches sessions that count as complete but have no second factor, such as one begun
        // before the setting was turned on, or one left over after the factor was removed.
        if (service_.settings().adminRequireTotp && !s.staff.hasTotp)
            return "/admin/totp";
        return {};
    }

    // ---- the second factor -----------------------------------------------------------------------

    static constexpr std::int64_t kMaxWrongCodes = 5;

    // Brings a typed recovery code into the form in which enrol() hashed it: lower-case letters
    // and digits, nothing else. "ABCDE-23456" becomes "abcde23456", so the hyphen, spaces and
    // capitals do not matter. If one side changes its form, recovery codes stored earlier stop
    // matching.
    static std::string normalisedRecovery(const std::string &code)
    {
        std::string out;
        for (char ch : code)
            if (std::isalnum(static_cast<unsigned char>(ch)))
                out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return out;
    }

    // Rendered without the session, although there is one: the links of the navigation would just
    // lead back to this page until the code has been given.
    void codePage(Res &res, const Session &s, const std::string &message = {}, int code = 200)
    {
        std::ostringstream b;
        b << status(message, code != 200) << "<form method=\"post\" action=\"/admin/login/code\">" << csrfField(s)
          << "<p><label for=\"code\">Code from your authenticator app, or a recovery code<input id=\"code\" "
             "name=\"code\" autocomplete=\"one-time-code\" required autofocus></label></p>"
             "<p><button type=\"submit\">Continue</button></p></form>";
        render(res, {"Second step", b.str(), code}, nullptr);
    }

    // Finishes a sign-in that waits for its second factor. The order matters: session and origin
    // first, then the throttle of the account, then the code itself, and the session is marked as
    // passed after the code has been used up in the database.
    void checkCode(const Req &req, Res &res)
    {
        auto s = session(req);
        // A session that has passed already, or whose account has no second factor, has nothing to
        // do here. It is sent to the queue, where pendingStep() sends it on if the setup is still
        // missing.
        if (!s || s->staff.secondFactor || !s->staff.hasTotp)
            return redirect(res, s ? "/admin/queue" : "/admin/login");
        Form form = Form::parse(req.body);
        if (!trusted(req, &*s, form))
            return refuse(res, nullptr);
        const std::string given = form.get("code");
        const std::int64_t user = s->staff.userId;
        // Wrong codes count per account across sessions too: signing in again gives no fresh tries.
        if (auto wait = service_.accounts().admitSecondFactor(user, clientAddress(req))) {
            res.set_header("Retry-After", std::to_string(*wait));
            return codePage(res, *s, "Too many wrong codes. Try again in " + std::to_string(*wait) + " seconds.", 429);
        }
        bool passed = false;
        std::string how;
        auto [sealed, last] =
            service_.database().read([&](db::Connection &c) { return ModerationStore(c).totp(user); });
        // Six characters are taken for an authenticator code, and other lengths below 64 for a
        // recovery code. The recovery codes have ten characters, eleven with their hyphen, so the
        // two kinds cannot be confused.
        if (given.size() == 6) {
            auto secret = service_.keys().open(sealed);
            // `last` is the time step of the latest code used, handed to verify() together with
            // the current time. When the stored secret cannot be opened there is no step, and the
            // code counts as wrong.
            auto step = secret ? totp::verify(*secret, given, service_.now(), last) : std::nullopt;
            // The step was checked against what an earlier read returned, and another request may
            // have used the same code since. The result of the write therefore counts too: when it
            // returns false the code is refused.
            passed = step && service_.database().write([&](db::Connection &c) {
                return ModerationStore(c).useTotpStep(user, *step);
            });
            how = "authenticator code";
        } else if (!given.empty() && given.size() < 64) {
            // The user's id is part of what is hashed, so a code belongs to one account: the same
            // characters under another account give another hash. enrol() has to pass the same
            // three parts in the same order.
            const std::string hash =
                service_.keys().hash("totp-recovery", std::to_string(user), normalisedRecovery(given));
            passed = service_.database().write(
                [&](db::Connection &c) { return ModerationStore(c).useRecoveryCode(user, hash, service_.now()); });
            how = "recovery code";
        }
        if (!passed) {
            // Besides the throttle of the account, the session keeps a count of its own. The fifth
            // wrong code removes the session, and the password has to be given again; the first
            // four show this page once more.
            const auto wrong = service_.database().write(
                [&](db::Connection &c) { return ModerationStore(c).failSecondFactor(s->tokenHash); });
            if (wrong >= kMaxWrongCodes) {
                service_.database().write([&](db::Connection &c) { ModerationStore(c).removeSession(s->tokenHash); });
                return signInPage(res, "Too many wrong codes. Sign in again.", 401);
            }
            return codePage(res, *s, "That code is not right, or it was used already.", 401);
        }
        // Reports the success to the same throttle that admitted the try above, with the same user
        // and address.
        service_.accounts().secondFactorPassed(user, clientAddress(req));
        service_.database().write([&](db::Connection &c) { ModerationStore(c).passSecondFactor(s->tokenHash); });
        service_.moderation().audit(Actor {user, s->staff.username}, "second_factor", s->staff.username, how);
        redirect(res, "/admin/queue");
    }

    // Setting up the second factor: a new secret for this session, its QR code, and the first
    // code read from the app to prove it was taken.
    Page enrolPage(const Session &s, std::string sealed, const std::string &message = {}, int code = 200)
    {
        std::ostringstream b;
        b << status(message, code != 200);
        if (s.staff.hasTotp) {
            b << "<p>Two-step sign-in is on for your account: signing in asks for a code from your authenticator "
                 "app.</p>";
            if (!service_.settings().adminRequireTotp)
                b << "<h2>Turn it off</h2><form method=\"post\" action=\"/admin/totp/off\">" << csrfField(s)
                  << "<p><label for=\"offcode\">Code from the app<input id=\"offcode\" name=\"code\" "
                     "inputmode=\"numeric\" autocomplete=\"one-time-code\" pattern=\"[0-9]{6}\" required></label></p>"
                     "<p><button type=\"submit\" class=\"danger\">Turn off two-step sign-in</button></p></form>";
            return {"Two-step sign-in", b.str(), code};
        }
        std::optional<std::string> secret = sealed.empty() ? std::nullopt : service_.keys().open(sealed);
        // Also reached when a pending secret can no longer be opened: the setup then goes on with
        // a new one. The secret is sealed before it is stored, so the database does not hold it in
        // readable form, and it is kept with the session because it is not the account's until a
        // code has proved it.
        if (!secret) {
            secret = totp::newSecret();
            sealed = service_.keys().seal(*secret);
            service_.database().write(
                [&](db::Connection &c) { ModerationStore(c).setPendingSecret(s.tokenHash, sealed); });
        }
        // The QR code and the typed key below carry the same secret. An app set up from an earlier
        // showing of this page, with another secret, gives codes that enrol() does not accept.
        const std::string uri = totp::provisioningUri("Tolvana", s.staff.username, *secret);
        if (service_.settings().adminRequireTotp)
            b << "<p>This console asks every staff member for a second factor. Set it up to continue.</p>";
        b << "<ol><li>Scan this code with an authenticator app (or type the key below).</li>"
          << "<li>Enter the 6-digit code the app shows.</li></ol>"
          << totp::qrSvg(uri, "QR code for the authenticator app") << "<p>Key: <code id=\"totp-key\">"
          << html(totp::base32(*secret)) << "</code></p>"
          << "<form method=\"post\" action=\"/admin/totp\">" << csrfField(s)
          << "<p><label for=\"code\">Code from the app<input id=\"code\" name=\"code\" inputmode=\"numeric\" "
             "autocomplete=\"one-time-code\" pattern=\"[0-9]{6}\" required></label></p>"
             "<p><button type=\"submit\">Turn on two-step sign-in</button></p></form>";
        return {"Two-step sign-in", b.str(), code};
    }

    // Turning it off takes a current code, so that a session left open is not enough.
    Page disable(Session s, const Form &form)
    {
        // The factor may have been turned off in another window since this form was drawn. The
        // page then shows the setup, and no code is asked for.
        if (!s.staff.hasTotp)
            return enrolPage(s, {});
        // enrolPage() leaves the form out when the setting is on, but a page drawn before the
        // setting changed can still send it.
        if (service_.settings().adminRequireTotp)
            return enrolPage(s, {}, "This console requires two-step sign-in for every staff member.", 409);
        const std::int64_t user = s.staff.userId;
        auto [sealed, last] =
            service_.database().read([&](db::Connection &c) { return ModerationStore(c).totp(user); });
        auto secret = service_.keys().open(sealed);
        auto step = secret ? totp::verify(*secret, form.get("code"), service_.now(), last) : std::nullopt;
        // As in checkCode(), the code has to be right and the write has to accept its step, so a
        // code that has just been used to sign in does not also turn the second factor off.
        if (!step || !service_.database().write([&](db::Connection &c) {
                return ModerationStore(c).useTotpStep(user, *step);
            }))
            return enrolPage(s, {}, "That code is not right, or it was used already.", 422);
        service_.database().write([&](db::Connection &c) { ModerationStore(c).disableTotp(user); });
        service_.moderation().audit(Actor {user, s.staff.username}, "totp_off", s.staff.username, "");
        // The session was read before the change. Left as it was, the copy would make enrolPage()
        // say that two-step sign-in is still on; cleared, it leads to the setup with a new secret.
        s.staff.hasTotp = false;
        s.staff.pendingSecret.clear();
        return enrolPage(s, {}, "Two-step sign-in is off.", 200);
    }

    // Turns the pending secret into the account's second factor once a code from the app proves
    // that the app has it. The page it returns is the one place where the recovery codes can be
    // read: the database gets only their hashes.
    Page enrol(const Session &s, const Form &form)
    {
        // With a factor already in use the form is ignored, so a stale setup page cannot replace
        // the secret or the recovery codes.
        if (s.staff.hasTotp)
            return enrolPage(s, {});
        auto secret = service_.keys().open(s.staff.pendingSecret);
        // A secret that has just been made has no used step yet, hence 0.
        auto step = secret ? totp::verify(*secret, form.get("code"), service_.now(), 0) : std::nullopt;
        // The pending secret is passed back, so the page shows the same QR code again and the app
        // that has scanned it can simply be asked for its next code.
        if (!step)
            return enrolPage(s, s.staff.pendingSecret, "That code is not right. Try the one the app shows now.", 422);
        std::vector<std::string> codes, hashes;
        for (int i = 0; i < 10; ++i) {
            // 32 characters, without l, o, 0 and 1, which are easily mistaken for one another.
            // randombytes_uniform(32) gives 0 to 31 with equal chance, so its argument has to
            // change together with the alphabet's length. The characters must also survive
            // normalisedRecovery() unchanged, which rules out capitals and punctuation.
            static const char *alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
            std::string c;
            for (int k = 0; k < 10; ++k)
                c += alphabet[randombytes_uniform(32)];
            // The hyphen after the fifth character is there for the reader. The hash on the next
            // line is made from the ten characters without it, as they are when
            // normalisedRecovery() has gone over what the user types.
            codes.push_back(c.substr(0, 5) + "-" + c.substr(5));
            hashes.push_back(service_.keys().hash("totp-recovery", std::to_string(s.staff.userId), c));
        }
        // Secret, recovery hashes, used step and the session's state go into one write. Recording
        // the step keeps the code typed here from serving for a sign-in as well, and passing the
        // session spares the user another code right after the setup.
        service_.database().write([&](db::Connection &c) {
            ModerationStore store(c);
            store.enableTotp(s.staff.userId, s.staff.pendingSecret, hashes);
            store.useTotpStep(s.staff.userId, *step);
            store.passSecondFactor(s.tokenHash);
        });
        service_.moderation().audit(Actor {s.staff.userId, s.staff.username}, "totp_on", s.staff.username, "");
        std::ostringstream b;
        b << status("Two-step sign-in is on.", false)
          << "<p>Keep these recovery codes somewhere safe. Each signs you in once if you lose the app; they are "
             "shown only now.</p><ul class=\"codes\">";
        for (const auto &c : codes)
            b << "<li><code>" << c << "</code></li>";
        b << "</ul><p><a href=\"/admin/queue\">Go to the queue</a></p>";
        return {"Two-step sign-in", b.str()};
    }

    // Does its own checks instead of going through action(), because a session that still waits
    // for its second factor must be able to sign out too, and action() would send it to that step.
    // Without a session there is nothing to end, and the sign-in page is shown.
    void signOut(const Req &req, Res &res)
    {
        auto s = session(req);
        Form form = Form::parse(req.body);
        if (!s || !trusted(req, &*s, form))
            return s ? refuse(res, &*s) : redirect(res, "/admin/login");
        // Removing the session here is what ends it: a copy of the cookie kept elsewhere no longer
        // finds anything. The cookie sent below just tidies up the browser, and needs the same
        // name, path and attributes as at sign-in to replace the old one.
        service_.database().write([&](db::Connection &c) { ModerationStore(c).removeSession(s->tokenHash); });
        std::string cookie = cookieName() + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
        if (secure())
            cookie += "; Secure";
        res.set_header("Set-Cookie", cookie);
        headers(res);
        redirect(res, "/admin/login");
    }

    // ---- the queue -------------------------------------------------------------------------------

    std::string reasonOptions(const std::string &id, bool required) const
    {
        std::ostringstream o;
        // The first option has an empty value, so with `required` the browser insists on a real
        // choice. The others have no value attribute and send their own text, which means that the
        // wording in rejectionReasons() is also what the server receives.
        o << "<label for=\"" << id << "\">Reason<select id=\"" << id << "\" name=\"reason\""
          << (required ? " required" : "") << "><option value=\"\">Choose a reason</option>";
        for (const auto &r : rejectionReasons())
            o << "<option>" << html(r) << "</option>";
        o << "</select></label>";
        return o.str();
    }

    // Drawn for the plain page and again after each decision, with the outcome as the message. The
    // list is read anew every time, so a listing just decided is gone from it, and at most 100 are
    // shown at once.
    Page queuePage(const Session &s, const std::string &message = {}, bool error = false)
    {
        auto items = service_.database().read([](db::Connection &c) { return ModerationStore(c).queue(100); });
        const std::int64_t now = service_.now();
        std::ostringstream b;
        b << status(message, error);
        b << "<p>Keys: <kbd>j</kbd> next, <kbd>k</kbd> previous, <kbd>a</kbd> approve, <kbd>r</kbd> reject (to the "
             "reason). Oldest first.</p>";
        if (items.empty())
            b << "<p>No listing is waiting for review.</p>";
        int n = 0;
        for (const auto &item : items) {
            const Product &p = item.product;
            // A running number that keeps the element ids on the page unique, so that labels point
            // to their own fields. It changes whenever the queue does; the forms name the listing
            // by its slug instead.
            const std::string id = std::to_string(++n);
            // data-keys makes the article one of the stops for j and k in kScript, and tabindex -1
            // lets the script focus it without adding it to the Tab order.
            b << "<article class=\"item\" data-keys tabindex=\"-1\" aria-labelledby=\"q" << id << "\"><h2 id=\"q" << id
              << "\">" << html(p.name) << "</h2>";
            if (p.photo)
                b << "<img src=\"/media/" << html(*p.photo) << "\" alt=\"Picture of " << html(p.name) << "\">";
            b << "<p class=\"facts\">" << (p.selling ? "Sells" : "Buys") << " · " << html(p.price) << " "
              << html(p.currency) << " per " << html(p.unit) << " · market " << html(p.market) << " · origin "
              << html(p.origin) << " · posted " << when(item.postedAt) << "</p>"
              << "<p>" << html(p.body) << "</p>"
              << "<p class=\"facts\">Owner " << html(item.ownerUsername) << ": account "
              << (now - item.ownerCreatedAt) / 86400 << " day(s) old, " << item.ownerListings << " listing(s), "
              << item.ownerRejections << " turned down before</p>";
            // The key "a" finds this form by its data-approve attribute and submits it directly
            // from the script, which skips the browser's check of fields. That does no harm while
            // the form has hidden fields alone.
            b << "<form class=\"inline\" data-approve method=\"post\" action=\"/admin/queue/decide\">" << csrfField(s)
              << "<input type=\"hidden\" name=\"slug\" value=\"" << html(p.slug)
              << "\"><input type=\"hidden\" name=\"decision\" value=\"approve\">"
              << "<button type=\"submit\">Approve<span class=\"vh\"> " << html(p.name) << "</span></button></form>";
            b << "<form class=\"inline\" method=\"post\" action=\"/admin/queue/decide\">" << csrfField(s)
              << "<input type=\"hidden\" name=\"slug\" value=\"" << html(p.slug)
              << "\"><input type=\"hidden\" name=\"decision\" value=\"reject\">" << reasonOptions("reason" + id, true)
              << "<label for=\"note" << id << "\">Note to the seller<input id=\"note" << id
              << "\" name=\"note\" maxlength=\"1000\"></label>"
              << "<button type=\"submit\" class=\"danger\">Reject<span class=\"vh\"> " << html(p.name)
              << "</span></button></form></article>";
        }
        return {"Queue", b.str()};
    }

    // ---- reports ---------------------------------------------------------------------------------

    static std::string reportReason(const std::string &code)
    {
        if (code == "spam")
            return "Spam";
        if (code == "category")
            return "Wrong category";
        if (code == "prohibited")
            return "Prohibited item";
        if (code == "contact")
            return "Contact details or a scam";
        return "Other";
    }

    // One entry for each reported listing, with its reports gathered in it, so the three actions
    // below concern the listing or its owner and not a single report.
    Page reportsPage(const Session &s, const std::string &message = {}, bool error = false)
    {
        auto list = service_.database().read([](db::Connection &c) { return ModerationStore(c).openReports(100); });
        std::ostringstream b;
        b << status(message, error);
        if (list.empty())
            b << "<p>No open reports.</p>";
        int n = 0;
        for (const auto &l : list) {
            const std::string id = std::to_string(++n);
            b << "<article class=\"item\" aria-labelledby=\"r" << id << "\"><h2 id=\"r" << id << "\">" << html(l.name)
              << "</h2><p class=\"facts\">" << l.count << " report(s), the latest " << when(l.latestAt) << " · owner "
              << html(l.ownerUsername) << " · " << html(listingState(l.status)) << "</p><ul>";
            for (const auto &[reason, details] : l.reasons)
                b << "<li>" << html(reportReason(reason)) << (details.empty() ? "" : ": ") << html(details) << "</li>";
            b << "</ul>";
            // The three forms of an entry post to the same address and differ in this `action`
            // value, which the handler of /admin/reports/act compares word for word. The names
            // have to be changed in both places together.
            auto hidden = [&](const char *action) {
                return csrfField(s) + "<input type=\"hidden\" name=\"slug\" value=\"" + html(l.slug)
                    + "\"><input type=\"hidden\" name=\"action\" value=\"" + action + "\">";
            };
            b << "<form class=\"inline\" method=\"post\" action=\"/admin/reports/act\">" << hidden("dismiss")
              << "<button type=\"submit\">Dismiss<span class=\"vh\"> the reports of " << html(l.name)
              << "</span></button></form>";
            b << "<form class=\"inline\" method=\"post\" action=\"/admin/reports/act\">" << hidden("take_down")
              << reasonOptions("tdreason" + id, true) << "<label for=\"tdnote" << id
              << "\">Note to the owner<input id=\"tdnote" << id << "\" name=\"note\" maxlength=\"1000\"></label>"
              << "<button type=\"submit\" class=\"danger\">Take down<span class=\"vh\"> " << html(l.name)
              << "</span></button></form>";
            b << "<form class=\"inline\" method=\"post\" action=\"/admin/reports/act\">" << hidden("ban")
              << "<label for=\"bannote" << id << "\">Why the owner is banned<input id=\"bannote" << id
              << "\" name=\"note\" maxlength=\"1000\" required></label>"
              << "<button type=\"submit\" class=\"danger\">Ban owner<span class=\"vh\"> " << html(l.ownerUsername)
              << "</span></button></form></article>";
        }
        return {"Reports", b.str()};
    }

    // ---- overview, audit -------------------------------------------------------------------------

    Page overviewPage()
    {
        const std::int64_t now = service_.now();
        // Midnight UTC of the current day, as a day has 86400 seconds. At 200000 the remainder is
        // 27200, which gives 172800, the start of the third day.
        const std::int64_t today = now - now % 86400;
        // The four counts come from one read, so they describe the same moment. Their order is
        // what the indexes below rely on.
        auto figures = service_.database().read([&](db::Connection &c) {
            ModerationStore m(c);
            return std::array<std::int64_t, 4> {m.waitingCount(), m.openReportCount(), m.accountsSince(today),
                                                m.tokensSoldSince(today)};
        });
        std::ostringstream b;
        b << "<ul class=\"figures\">"
          << "<li><strong>" << figures[0] << "</strong> <a href=\"/admin/queue\">waiting listings</a></li>"
          << "<li><strong>" << figures[1] << "</strong> <a href=\"/admin/reports\">listings with open reports</a></li>"
          << "<li><strong>" << figures[2] << "</strong> new accounts today (UTC)</li>"
          << "<li><strong>" << figures[3] << "</strong> tokens sold today (UTC)</li></ul>";
        return {"Overview", b.str()};
    }

    Page auditPage(const Req &req)
    {
        constexpr int kPage = 50;
        std::optional<std::int64_t> before;
        // Text that is not a number, zero and negative numbers are ignored, and the newest entries
        // are shown.
        if (auto n = parseInteger(req.get_param_value("before")); n && *n > 0)
            before = *n;
        // One entry more than a page shows is asked for. Its presence tells that older ones exist,
        // without a separate count: 51 entries mean 50 rows and a link, 50 or fewer mean no link.
        auto entries = service_.database().read(
            [&](db::Connection &c) { return ModerationStore(c).auditPage(before, kPage + 1); });
        std::ostringstream b;
        b << "<div class=\"table\"><table><caption class=\"vh\">Staff actions, newest first</caption><thead><tr>"
             "<th scope=\"col\">When</th><th scope=\"col\">Who</th><th scope=\"col\">What</th>"
             "<th scope=\"col\">On</th><th scope=\"col\">Note</th></tr></thead><tbody>";
        for (std::size_t i = 0; i < entries.size() && i < kPage; ++i) {
            const auto &e = entries[i];
            b << "<tr><td>" << when(e.at) << "</td><td>" << html(e.actor) << "</td><td>" << html(e.action)
              << "</td><td>" << html(e.target) << "</td><td>" << html(e.note) << "</td></tr>";
        }
        b << "</tbody></table></div>";
        if (entries.empty())
            b << "<p>No entries.</p>";
        // The link carries the id of the last row shown (index 49), not that of the extra entry,
        // which has not been seen yet and has to be on the next page.
        if (entries.size() > kPage)
            b << "<p><a href=\"/admin/audit?before=" << entries[kPage - 1].id << "\">Older entries</a></p>";
        return {"Audit log", b.str()};
    }

    // ---- users, payments (admins) ----------------------------------------------------------------

    Page usersPage(const Session &s, const Req &req, const std::string &message = {}, bool error = false)
    {
        const std::string q = req.get_param_value("q");
        std::ostringstream b;
        b << status(message, error)
          << "<form method=\"get\" action=\"/admin/users\" role=\"search\"><label for=\"q\">E-mail address, "
             "username or name<input id=\"q\" name=\"q\" value=\""
          << html(q) << "\"></label> <button type=\"submit\">Search</button></form>";
        // An empty or overlong search (more than 255 bytes) runs no query and shows the form
        // alone. At most 50 accounts are listed, since each of them costs several more queries
        // below.
        if (!q.empty() && q.size() <= 255) {
            auto users =
                service_.database().read([&](db::Connection &c) { return ModerationStore(c).findUsers(q, 50); });
            if (users.empty())
                b << "<p>No account matches.</p>";
            int n = 0;
            for (const auto &u : users) {
                const std::string id = std::to_string(++n);
                struct Detail {
                    std::vector<Product> listings;
                    std::vector<Payment> payments;
                    std::vector<std::pair<Purchase, bool>> purchases;
                    std::pair<std::int64_t, std::int64_t> sessions;
                };
                // What is shown of one account is read together, so its listings, purchases and
                // payments fit each other. Listings and purchases are limited to 20 by the query;
                // the payments come as a full list and are cut to 20 by the loop that prints them.
                auto detail = service_.database().read([&](db::Connection &c) {
                    return Detail {ProductStore(c).ofUser(u.id, std::nullopt, 20), PaymentStore(c).list(u.id),
                                   PurchaseStore(c).ofUser(u.id, service_.now(), std::nullopt, 20),
                                   ModerationStore(c).sessionCounts(u.id)};
                });
                b << "<article class=\"item\" aria-labelledby=\"u" << id << "\"><h2 id=\"u" << id << "\">"
                  << html(u.username) << "</h2><p class=\"facts\">" << html(u.name) << " · " << html(u.email) << " · "
                  << html(u.role) << " · " << u.tokens << " token(s)"
                  << (u.bannedAt ? " · banned since " + when(*u.bannedAt) : std::string()) << "</p>";
                b << "<h3>Listings</h3><ul>";
                for (const auto &p : detail.listings)
                    b << "<li>" << html(p.name) << " (" << html(listingState(p.status)) << ")</li>";
                b << "</ul><h3>Purchases</h3><ul>";
                for (const auto &[purchase, holds] : detail.purchases)
                    b << "<li>" << html(purchase.product.name) << ", " << purchase.tokensSpent << " tokens, "
                      << when(purchase.purchasedAt) << (holds ? "" : " (expired)") << "</li>";
                b << "</ul><h3>Payments</h3><ul>";
                for (std::size_t i = 0; i < detail.payments.size() && i < 20; ++i) {
                    const auto &p = detail.payments[i];
                    b << "<li>" << p.tokens << " tokens, " << html(p.amount) << " " << html(p.currency) << ", "
                      << html(p.status) << ", " << when(p.createdAt) << "</li>";
                }
                b << "</ul><h3>Sessions</h3><p>" << detail.sessions.first << " signed-in device(s), "
                  << detail.sessions.second << " console session(s)</p>";
                // The button offers the opposite of the account's present state. The action is
                // fixed when the page is drawn, so a click on an old page asks for what its button
                // said, not for a toggle.
                const std::string action = u.bannedAt ? "unban" : "ban";
                b << "<form class=\"inline\" method=\"post\" action=\"/admin/users/act\">" << csrfField(s)
                  << "<input type=\"hidden\" name=\"user\" value=\"" << u.id << "\"><input type=\"hidden\" name=\"q\" "
                  << "value=\"" << html(q) << "\"><input type=\"hidden\" name=\"action\" value=\"" << action << "\">"
                  << "<label for=\"unote" << id << "\">Note<input id=\"unote" << id
                  << "\" name=\"note\" maxlength=\"1000\"></label><button type=\"submit\""
                  << (u.bannedAt ? "" : " class=\"danger\"") << ">" << (u.bannedAt ? "Unban" : "Ban")
                  << "<span class=\"vh\"> " << html(u.username) << "</span></button></form>";
                // Every form here repeats the search text `q`, so that the answer can show the
                // same accounts again with the result of the action above them.
                b << "<form class=\"inline\" method=\"post\" action=\"/admin/users/act\">" << csrfField(s)
                  << "<input type=\"hidden\" name=\"user\" value=\"" << u.id << "\"><input type=\"hidden\" name=\"q\" "
                  << "value=\"" << html(q) << "\"><input type=\"hidden\" name=\"action\" value=\"revoke_sessions\">"
                  << "<button type=\"submit\">Revoke sessions<span class=\"vh\"> of " << html(u.username)
                  << "</span></button></form>";
                b << "<form class=\"inline\" method=\"post\" action=\"/admin/users/act\">" << csrfField(s)
                  << "<input type=\"hidden\" name=\"user\" value=\"" << u.id << "\"><input type=\"hidden\" name=\"q\" "
                  << "value=\"" << html(q) << "\"><input type=\"hidden\" name=\"action\" value=\"grant_tokens\">"
                  << "<label for=\"gtokens" << id << "\">Tokens<input id=\"gtokens" << id
                  << "\" name=\"tokens\" inputmode=\"numeric\" required></label><label for=\"gnote" << id
                  << "\">Why<input id=\"gnote" << id << "\" name=\"note\" maxlength=\"1000\" required></label>"
                  << "<button type=\"submit\">Grant tokens<span class=\"vh\"> to " << html(u.username)
                  << "</span></button></form></article>";
            }
        }
        return {"Users", b.str()};
    }

    // There is no default case on purpose of the compiler's check: a new PayPalOutcome without a
    // case can be warned about. At run time such a value would end at the last line, like Unknown.
    static const char *outcomeText(PayPalOutcome o)
    {
        switch (o) {
        case PayPalOutcome::Credited:
            return "PayPal has it: the tokens were added now.";
        case PayPalOutcome::AlreadyCredited:
            return "The tokens had been added already.";
        case PayPalOutcome::Pending:
            return "PayPal still holds the payment for review.";
        case PayPalOutcome::NotApproved:
            return "The buyer has not approved the payment at PayPal (yet).";
        case PayPalOutcome::Declined:
            return "PayPal declined the buyer's funding.";
        case PayPalOutcome::Cancelled:
            return "The payment was cancelled.";
        case PayPalOutcome::Failed:
            return "The payment failed.";
        case PayPalOutcome::Unknown:
            break;
        }
        return "PayPal does not know this payment.";
    }

    // "Reconcile now": asks PayPal about one pending PayPal payment and settles it.
    Page reconcile(const Session &s, const Req &req, const Form &form)
    {
        auto id = parseInteger(form.get("payment"));
        auto payment =
            id ? service_.database().read([&](db::Connection &c) { return PaymentStore(c).byId(*id); }) : std::nullopt;
        // Refusals show the payments list with the reason above it and status 409. The reason must
        // not be empty, as paymentsPage() would then be free to show a single payment instead.
        auto refuse = [&](const std::string &why) {
            Page p = paymentsPage(s, req, why, true);
            p.status = 409;
            return p;
        };
        // The button is shown for such payments only, but the payment may have been settled since
        // the page was drawn, and the id in the form can be anything. A missing or malformed id
        // ends here too, since no payment was read for it.
        if (!payment || payment->provider != "paypal" || payment->status != "pending")
            return refuse("Only a pending PayPal payment is reconciled.");
        if (!service_.paypal())
            return refuse("PayPal is not this server's payment provider.");
        std::string said;
        try {
            said = outcomeText(service_.paypal()->returned(payment->checkoutToken));
        } catch (const std::exception &e) {
            // Caught here and not left to the general guard, so that the admin keeps the list and
            // learns that the payment is still pending; the cause goes to the log. Nothing is
            // written to the audit log in this case.
            logError(e.what(), req.path);
            return refuse("PayPal could not be asked; the payment stays pending. Try again later.");
        }
        service_.moderation().audit(Actor {s.staff.userId, s.staff.username}, "reconcile",
                                    "payment " + std::to_string(payment->id), said);
        return paymentsPage(s, req, "Payment " + std::to_string(payment->id) + ": " + said, false);
    }

    // One payment: every field, the provider's ids and what was paid back of it.
    Page paymentPage(std::int64_t id)
    {
        auto found = service_.database().read([&](db::Connection &c) {
            auto p = PaymentStore(c).byId(id);
            return std::make_pair(p, p ? ModerationStore(c).refunds(id) : std::vector<ModerationStore::Refund> {});
        });
        if (!found.first)
            return {"Payment", status("No such payment.", true), 404};
        const Payment &p = *found.first;
        std::ostringstream b;
        // Escapes the value but not the name, so the names have to be literals from this code.
        // Empty values still get their row, which shows that the field is not set.
        auto row = [&](const char *name, const std::string &value) {
            b << "<tr><th scope=\"row\">" << name << "</th><td>" << html(value) << "</td></tr>";
        };
        b << "<div class=\"table\"><table><caption class=\"vh\">The payment</caption><tbody>";
        row("Id", std::to_string(p.id));
        row("User", std::to_string(p.userId));
        row("Provider", p.provider);
        row("State", p.status);
        row("Tokens", std::to_string(p.tokens));
        row("Amount", p.amount + " " + p.currency);
        row("Title", p.title);
        row("Created", when(p.createdAt));
        row("Completed", p.completedAt ? when(*p.completedAt) : "");
        row("Last change", p.updatedAt ? when(*p.updatedAt) : "");
        row("Provider's order (checkout)", p.checkoutToken);
        row("Provider's capture", p.captureId);
        row("Order request key", p.requestId);
        row("Capture request key", p.captureRequestId);
        row("Note", p.note);
        b << "</tbody></table></div><h2>Paid back</h2>";
        if (found.second.empty())
            b << "<p>Nothing was paid back.</p>";
        else {
            b << "<div class=\"table\"><table><caption class=\"vh\">Refunds and reversals</caption><thead><tr>"
                 "<th scope=\"col\">When</th><th scope=\"col\">Kind</th><th scope=\"col\">Provider's id</th>"
                 "<th scope=\"col\">Amount</th><th scope=\"col\">Tokens taken back</th></tr></thead><tbody>";
            for (const auto &r : found.second)
                b << "<tr><td>" << when(r.at) << "</td><td>" << html(r.kind) << "</td><td>" << html(r.id) << "</td><td>"
                  << html(r.amount) << "</td><td>" << r.tokensTaken << "</td></tr>";
            b << "</tbody></table></div>";
        }
        b << "<p><a href=\"/admin/payments\">All payments</a></p>";
        return {"Payment " + std::to_string(p.id), b.str()};
    }

    Page paymentsPage(const Session &session, const Req &req, const std::string &message = {}, bool error = false)
    {
        // A message takes precedence over a single payment: after a reconciliation the list is
        // shown with its outcome, whatever parameters the request has.
        if (auto id = parseInteger(req.get_param_value("id")); id && message.empty())
            return paymentPage(*id);
        const std::string state = req.get_param_value("state"), provider = req.get_param_value("provider");
        const std::string user = req.get_param_value("user");
        auto list = service_.database().read([&](db::Connection &c) {
            std::optional<std::int64_t> id;
            if (!user.empty()) {
                UserStore users(c);
                // The filter accepts an e-mail address or a username, tried in that order.
                id = users.idByEmail(user);
                if (!id)
                    id = users.idByUsername(user);
                // An unknown user has to give an empty list here. Going on with an empty `id`
                // would ask for everybody's payments, which is what no filter means.
                if (!id)
                    return std::vector<Payment> {};
            }
            std::vector<Payment> out;
            // State and provider are filtered here, after the query, and the limit of 200 counts
            // the payments that match, so a rare state is still found behind many others.
            for (auto &p : PaymentStore(c).list(id))
                if ((state.empty() || p.status == state) && (provider.empty() || p.provider == provider)
                    && out.size() < 200)
                    out.push_back(std::move(p));
            return out;
        });
        std::ostringstream b;
        b << status(message, error)
          << "<form method=\"get\" action=\"/admin/payments\" role=\"search\">"
             "<label for=\"state\">State<select id=\"state\" name=\"state\"><option value=\"\">Any</option>";
        for (const char *s : {"pending", "completed", "cancelled", "failed", "refunded", "reversed"})
            b << "<option" << (state == s ? " selected" : "") << ">" << s << "</option>";
        b << "</select></label> <label for=\"provider\">Provider<select id=\"provider\" name=\"provider\">"
             "<option value=\"\">Any</option>";
        for (const char *p : {"local", "paypal"})
            b << "<option" << (provider == p ? " selected" : "") << ">" << p << "</option>";
        b << "</select></label> <label for=\"puser\">User<input id=\"puser\" name=\"user\" value=\"" << html(user)
          << "\"></label> <button type=\"submit\">Filter</button></form>";
        b << "<div class=\"table\"><table><caption class=\"vh\">Payments, newest first</caption><thead><tr>"
             "<th scope=\"col\">Id</th><th scope=\"col\">User</th><th scope=\"col\">Provider</th>"
             "<th scope=\"col\">State</th><th scope=\"col\">Tokens</th><th scope=\"col\">Amount</th>"
             "<th scope=\"col\">Created</th><th scope=\"col\">Provider's ids</th><th scope=\"col\">Note</th>"
             "<th scope=\"col\">Action</th></tr></thead><tbody>";
        // The button appears under the same condition that reconcile() checks: a PayPal payment
        // that is pending. If the condition changes, both places have to follow.
        for (const auto &p : list)
            b << "<tr><td><a href=\"/admin/payments?id=" << p.id << "\">" << p.id
              << "<span class=\"vh\"> (details)</span></a></td><td>" << p.userId << "</td><td>" << html(p.provider)
              << "</td><td>" << html(p.status) << "</td><td>" << p.tokens << "</td><td>" << html(p.amount) << " "
              << html(p.currency) << "</td><td>" << when(p.createdAt) << "</td><td>" << html(p.checkoutToken)
              << (p.captureId.empty() ? "" : " / " + html(p.captureId)) << "</td><td>" << html(p.note) << "</td><td>"
              << (p.provider == "paypal" && p.status == "pending"
                      ? "<form method=\"post\" action=\"/admin/payments/reconcile\">" + csrfField(session)
                          + "<input type=\"hidden\" name=\"payment\" value=\"" + std::to_string(p.id)
                          + "\"><button type=\"submit\">Reconcile now<span class=\"vh\"> payment "
                          + std::to_string(p.id) + "</span></button></form>"
                      : std::string())
              << "</td></tr>";
        b << "</tbody></table></div>";
        if (list.empty())
            b << "<p>No payment matches.</p>";
        return {"Payments", b.str()};
    }

    // Held by reference: the handlers share ownership of the console but not of the service, which
    // has to outlive them.
    Service &service_;
};

} // namespace

// Registers the console's addresses. Most handlers are wrapped in page() or action(), which make
// the checks in a fixed order (session, origin and token for a form, second factor, role) before
// the inner function runs; the sign-in and second-factor setup handlers cannot use them throughout
// and check for themselves.
void Routes::installConsole()
{
    // Shared by the handlers, each of which keeps a copy of the pointer, so the console lives on
    // after this function has returned.
    auto console = std::make_shared<Console>(service_);
    auto &s = server_;
    // Every page: a fault is a plain page and a log line.
    auto guard = [console](auto fn) {
        return [console, fn](const Req &req, Res &res) {
            try {
                fn(req, res);
            } catch (const std::exception &e) {
                logError(e.what(), req.path);
                // Drawn without the session, since looking it up may be the very thing that
                // failed. The exception's text goes to the log and not to the page.
                console->render(res, {"Server error", Console::status("Something went wrong. Try again.", true), 500},
                                nullptr);
            }
        };
    };
    // A page for staff: without a session, the sign-in page; `adminOnly` pages refuse moderators.
    auto page = [console, guard](bool adminOnly, std::string current, auto build) {
        return guard([console, adminOnly, current, build](const Req &req, Res &res) {
            auto session = console->session(req);
            if (!session)
                return Console::redirect(res, "/admin/login");
            // Comes before the role check and before anything is built, so a session that has
            // given just the password sees no data, whatever the role.
            if (auto step = console->pendingStep(*session); !step.empty())
                return Console::redirect(res, step);
            // The session is passed along, so the page keeps its navigation and the moderator can
            // go on from there.
            if (adminOnly && !session->admin())
                return console->render(res, {"Not allowed", Console::status("This page is for admins.", true), 403},
                                       &*session, current);
            console->render(res, build(*session, req), &*session, current);
        });
    };
    // A form that changes something: a session, this console's origin, the session's token.
    auto action = [console, guard](bool adminOnly, std::string current, auto act) {
        return guard([console, adminOnly, current, act](const Req &req, Res &res) {
            auto session = console->session(req);
            Form form = Form::parse(req.body);
            // A session may well run out while a form is open. A form from the console's own
            // origin then leads to the sign-in page; one from elsewhere is refused. In both cases
            // the change is not made.
            if (!session) {
                if (!console->trusted(req, nullptr, form))
                    return console->refuse(res, nullptr);
                return Console::redirect(res, "/admin/login");
            }
            // Checked before the second-factor step and the role, so a form from another origin
            // gets the same refusal whatever state the session is in.
            if (!console->trusted(req, &*session, form))
                return console->refuse(res, &*session);
            if (auto step = console->pendingStep(*session); !step.empty())
                return Console::redirect(res, step);
            if (adminOnly && !session->admin())
                return console->render(res, {"Not allowed", Console::status("This page is for admins.", true), 403},
                                       &*session, current);
            // The page that `act` returns is the answer to the POST itself, with no redirect in
            // between, which is how the outcome's message and status reach the user.
            console->render(res, act(*session, req, form), &*session, current);
        });
    };

    s.Get("/admin", [](const Req &, Res &res) { Console::redirect(res, "/admin/"); });
    s.Get("/admin/", guard([console](const Req &req, Res &res) {
              // A session that still has a step to do goes to the queue as well, and page() sends
              // it on from there.
              Console::redirect(res, console->session(req) ? "/admin/queue" : "/admin/login");
          }));
    // Served without a session, like the script below, because the sign-in page links to both.
    // Neither contains anything about an account.
    s.Get("/admin/console.css", [console](const Req &, Res &res) {
        console->headers(res);
        res.set_content(kStyle, "text/css; charset=utf-8");
    });
    s.Get("/admin/console.js", [console](const Req &, Res &res) {
        console->headers(res);
        res.set_content(kScript, "text/javascript; charset=utf-8");
    });
    s.Get("/admin/login", guard([console](const Req &req, Res &res) {
              if (console->session(req))
                  return Console::redirect(res, "/admin/queue");
              console->signInPage(res);
          }));
    addPost("/admin/login", guard([console](const Req &req, Res &res) { console->signIn(req, res); }));
    addPost("/admin/logout", guard([console](const Req &req, Res &res) { console->signOut(req, res); }));
    s.Get("/admin/login/code", guard([console](const Req &req, Res &res) {
              auto session = console->session(req);
              // The same condition as at the start of checkCode(), so the form is shown exactly to
              // those sessions whose code would be looked at.
              if (!session || session->staff.secondFactor || !session->staff.hasTotp)
                  return Console::redirect(res, session ? "/admin/queue" : "/admin/login");
              console->codePage(res, *session);
          }));
    addPost("/admin/login/code", guard([console](const Req &req, Res &res) { console->checkCode(req, res); }));
    // Setting up the second factor: for a signed-in staff member, or one whose sign-in waits for it.
    auto enrolling = [console](const Req &req, Res &res) -> std::optional<Session> {
        auto session = console->session(req);
        if (!session) {
            Console::redirect(res, "/admin/login");
            return std::nullopt;
        }
        // An account that has a second factor must give its code before it gets here; otherwise
        // the password alone would open the page that manages that factor. When nullopt is
        // returned the response has been filled in already, and the caller has to return without
        // touching it.
        if (!session->staff.secondFactor && session->staff.hasTotp) {
            Console::redirect(res, "/admin/login/code");
            return std::nullopt;
        }
        return session;
    };
    // Goes through action(), so the session must have passed its second factor, and the code in
    // the form is asked for on top of that.
    addPost("/admin/totp/off", action(false, "totp", [console](const Session &session, const Req &, const Form &f) {
                return console->disable(session, f);
            }));
    // Not wrapped in page(): for a session that still has to set up its second factor,
    // pendingStep() names this very address, and the redirect would go round in circles.
    // `enrolling` stands in for those checks. The empty second argument means that each opening of
    // the page starts with a new secret.
    s.Get("/admin/totp", guard([console, enrolling](const Req &req, Res &res) {
              if (auto session = enrolling(req, res))
                  console->render(res, console->enrolPage(*session, {}), &*session, "totp");
          }));
    // Outside action() for the same reason as the page above, so the check of origin and token
    // that action() would make is made here by hand.
    addPost("/admin/totp", guard([console, enrolling](const Req &req, Res &res) {
                auto session = enrolling(req, res);
                if (!session)
                    return;
                Form form = Form::parse(req.body);
                if (!console->trusted(req, &*session, form))
                    return console->refuse(res, &*session);
                console->render(res, console->enrol(*session, form), &*session, "totp");
            }));

    s.Get("/admin/queue",
          page(false, "queue", [console](const Session &s, const Req &) { return console->queuePage(s); }));
    addPost("/admin/queue/decide",
            action(false, "queue", [console, this](const Session &s, const Req &, const Form &f) {
                const std::string &decision = f.get("decision");
                // Checked before the ternary below, which would turn any word other than "approve"
                // into a rejection.
                if (decision != "approve" && decision != "reject")
                    return console->queuePage(s, "Approve or reject.", true);
                // The browser's `required` is a convenience; this is the check that holds for any
                // client.
                if (decision == "reject" && f.get("reason").empty())
                    return console->queuePage(s, "Choose the reason the seller is shown.", true);
                auto outcome = service_.moderation().decide(Actor {s.staff.userId, s.staff.username}, f.get("slug"),
                                                            decision == "approve" ? Moderation::Decision::Approve
                                                                                  : Moderation::Decision::Reject,
                                                            f.get("reason"), f.get("note"));
                Page p = console->queuePage(s, outcome.message, !outcome.done);
                // 409 tells that the decision was not carried out, for which outcome.message gives
                // the reason. The page is the current queue in both cases.
                p.status = outcome.done ? 200 : 409;
                return p;
            }));

    s.Get("/admin/reports",
          page(false, "reports", [console](const Session &s, const Req &) { return console->reportsPage(s); }));
    addPost("/admin/reports/act",
            action(false, "reports", [console, this](const Session &s, const Req &, const Form &f) {
                const Actor actor {s.staff.userId, s.staff.username};
                const std::string &what = f.get("action"), &slug = f.get("slug");
                Moderation::Outcome outcome;
                if (what == "dismiss")
                    outcome = service_.moderation().dismissReports(actor, slug);
                else if (what == "take_down")
                    outcome = service_.moderation().takeDown(actor, slug, f.get("reason"), f.get("note"));
                else if (what == "ban")
                    outcome = blank(f.get("note")) ? Moderation::Outcome {false, "Say why the owner is banned."}
                                                   : service_.moderation().banOwner(actor, slug, f.get("note"));
                else
                    outcome = {false, "Dismiss, take down or ban."};
                Page p = console->reportsPage(s, outcome.message, !outcome.done);
                p.status = outcome.done ? 200 : 409;
                return p;
            }));

    s.Get("/admin/overview",
          page(false, "overview", [console](const Session &, const Req &) { return console->overviewPage(); }));
    s.Get("/admin/audit",
          page(false, "audit", [console](const Session &, const Req &req) { return console->auditPage(req); }));

    s.Get("/admin/users",
          page(true, "users", [console](const Session &s, const Req &req) { return console->usersPage(s, req); }));
    addPost("/admin/users/act", action(true, "users", [console, this](const Session &s, const Req &req, const Form &f) {
                const Actor actor {s.staff.userId, s.staff.username};
                auto id = parseInteger(f.get("user"));
                const std::string &what = f.get("action");
                // Stays as the answer when the id in the form is not a number, or when the account
                // whose sessions are to be revoked is not found.
                Moderation::Outcome outcome {false, "No such account."};
                if (id && what == "ban")
                    outcome = service_.moderation().ban(actor, *id, f.get("note"));
                else if (id && what == "unban")
                    outcome = service_.moderation().unban(actor, *id, f.get("note"));
                else if (id && what == "revoke_sessions") {
                    // revokeSessions() goes by username while the form carries the id, so the name
                    // is looked up first; it also names the account in the audit entry and in the
                    // message.
                    auto name = service_.database().read([&](db::Connection &c) -> std::optional<std::string> {
                        auto u = UserStore(c).byId(*id);
                        return u ? std::optional<std::string>(u->username) : std::nullopt;
                    });
                    if (name) {
                        auto ended = service_.accounts().revokeSessions(*name).value_or(0);
                        service_.moderation().audit(actor, "revoke_sessions", *name, f.get("note"));
                        outcome = {true, "Ended " + std::to_string(ended) + " session(s) of " + *name + "."};
                    }
                } else if (id && what == "grant_tokens") {
                    auto tokens = parseInteger(f.get("tokens"));
                    // Both ends are allowed: 1 and 1000000 pass, 0 and 1000001 do not. Text that
                    // is no number gives no value and gets the same message.
                    if (!tokens || *tokens < 1 || *tokens > 1000000)
                        outcome = {false, "Tokens: a whole number from 1 to 1000000."};
                    else if (blank(f.get("note")) || f.get("note").size() > 1000)
                        outcome = {false, "Say why the tokens are granted."};
                    else
                        outcome = service_.moderation().grantTokens(actor, *id, *tokens, f.get("note"));
                }
                // The search the form came from is shown again.
                httplib::Request again = req;
                // The copied request may hold other parameters, and a name can occur more than
                // once in them. Cleared first, it has just the one `q` that usersPage() reads.
                again.params.clear();
                again.params.emplace("q", f.get("q"));
                Page p = console->usersPage(s, again, outcome.message, !outcome.done);
                p.status = outcome.done ? 200 : 409;
                return p;
            }));
    s.Get("/admin/payments", page(true, "payments", [console](const Session &session, const Req &req) {
              return console->paymentsPage(session, req);
          }));
    addPost("/admin/payments/reconcile",
            action(true, "payments", [console](const Session &session, const Req &req, const Form &f) {
                return console->reconcile(session, req, f);
            }));
}

} // namespace tolvana
