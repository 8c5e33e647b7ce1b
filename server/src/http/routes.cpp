#include "http/routes.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "deadline.h"

#include "http/access_log.h"
#include "http/client_address.h"
#include "http/alert_pages.h"
#include "http/checkout_pages.h"
#include "http/client_address.h"
#include "http/http_server.h"
#include "http/wire.h"

namespace tolvana {

namespace {

// The page cursor of a list request: nothing when it is left out or empty. Given twice, it is
// no cursor this server wrote, and is refused as such.
std::optional<std::string> cursorParam(const httplib::Request &req)
{
    const auto n = req.get_param_value_count("cursor");
    if (n == 0)
        return std::nullopt;
    if (n > 1)
        return std::string("?");
    std::string value = req.get_param_value("cursor");
    if (value.empty())
        return std::nullopt;
    return value;
}

} // namespace

template <class F> auto Routes::guarded(F fn)
{
    return [fn, database = &service_.database()](const httplib::Request &req, httplib::Response &res) {
        // With read replicas, a request that may write reads from the primary, and so does one
        // whose caller wrote lately (through this instance): what they wrote may not have reached
        // a replica yet. Callers are told apart by a digest of their token.
        std::string writer;
        const bool reading = req.method == "GET" || req.method == "HEAD";
        if (database->hasReplicas()) {
            const std::string &token = req.get_header_value("authorization");
            if (!token.empty())
                writer = sha256Hex(token);
        }
        db::ReadRouting::Scope routing(!reading || (!writer.empty() && database->wroteLately(writer)));
        struct NoteWriter {
            db::Database &database;
            const std::string &writer;
            bool reading;
            ~NoteWriter()
            {
                if (!writer.empty() && !reading)
                    database.noteWriter(writer);
            }
        } noteWriter {*database, writer, reading};
        try {
            fn(req, res);
        } catch (const DeadlinePassed &) {
            // The server is stopping and has cut this request's client off: nothing was committed.
            res.status = 503;
            res.set_header("Retry-After", "1");
            res.set_content(R"({"message":"The server is restarting. Please try again in a moment."})", kJson);
        } catch (const std::exception &e) {
            logError(e.what(), req.path);
            res.status = 500;
            res.set_content(R"({"message":"Server error."})", kJson);
        }
    };
}

template <class F> auto Routes::jsonRoute(F fn)
{
    return guarded([fn](const httplib::Request &req, httplib::Response &res) { send(res, fn(req)); });
}

// The client sends UTF-8 text; other bytes would be stored and then shown in replies, so a form
// with them is refused like any other invalid input (before the token is looked at).
template <class F> auto Routes::formRoute(F fn)
{
    return guarded([fn](const httplib::Request &req, httplib::Response &res) {
        Form form = Form::parse(req.body);
        FieldErrors errors;
        for (const auto &[name, value] : form.fields())
            if (isValidUtf8(name) && !isValidUtf8(value))
                errors.add(name, "The " + name + " must be UTF-8 text.");
        send(res, errors.empty() ? fn(req, form) : errors.reply());
    });
}

// The caller is resolved once, from the raw "authorization" header (no scheme word); without a
// valid token the answer is 401 and `fn` does not run.
template <class F> auto Routes::authed(F fn)
{
    return [accounts = &service_.accounts(), fn](const httplib::Request &req, const auto &...rest) -> Reply {
        auto caller = accounts->authenticate(req.get_header_value("authorization"));
        if (!caller)
            return unauthenticated();
        return fn(req, *caller, rest...);
    };
}

void Routes::addPost(const std::string &path, httplib::Server::Handler handler)
{
    // A profile update carries two pictures, and only a signed-in user may send that much;
    // everything else is a short form.
    const bool profile = path == "/api/auth/update";
    PostRoute route {handler, profile ? kMaxProfileBody : kMaxFormBody, profile};
    server_.Post(path, readBody(route.limit, std::move(handler)));
    posts_[path] = std::move(route);
}

void Routes::addPostPattern(const std::string &pattern, httplib::Server::Handler handler)
{
    PostRoute route {handler, kMaxFormBody, false};
    server_.Post(pattern, readBody(route.limit, std::move(handler)));
    postPatterns_.emplace_back(std::regex(pattern), std::move(route));
}

void Routes::addUploadPattern(const std::string &pattern, std::size_t limit, httplib::Server::Handler handler)
{
    PostRoute route {handler, limit, true, true};
    server_.Post(pattern, readBody(route.limit, std::move(handler), true));
    postPatterns_.emplace_back(std::regex(pattern), std::move(route));
}

const Routes::PostRoute *Routes::post(const std::string &path) const
{
    auto route = posts_.find(path);
    if (route != posts_.end())
        return &route->second;
    for (const auto &[pattern, r] : postPatterns_)
        if (std::regex_match(path, pattern))
            return &r;
    return nullptr;
}

std::optional<Reply> Routes::refuseBeforeBody(const PostRoute &route, const httplib::Request &req) const
{
    if (route.tokenBeforeBody && !service_.accounts().authenticate(req.get_header_value("authorization")))
        return unauthenticated();
    return std::nullopt;
}

void Routes::install()
{
    auto &s = server_;
    // The parts outlive the routes: they belong to the service.
    Accounts *accounts = &service_.accounts();
    Catalogue *catalogue = &service_.catalogue();
    Purchases *purchases = &service_.purchases();
    Payments *payments = &service_.payments();
    using Req = httplib::Request;

    addPost("/api/auth/login",
            formRoute([accounts](const Req &req, const Form &f) { return accounts->login(f, clientAddress(req)); }));
    addPost("/api/auth/register", formRoute([accounts](const Req &req, const Form &f) {
                return accounts->registerUser(f, clientAddress(req));
            }));
    s.Get("/api/auth/logout",
          jsonRoute(authed([accounts](const Req &, const Caller &c) { return accounts->logout(c); })));
    addPost("/api/auth/user",
            jsonRoute(authed([accounts](const Req &, const Caller &c) { return accounts->currentUser(c); })));
    addPost("/api/auth/update", formRoute(authed([accounts](const Req &req, const Caller &c, const Form &f) {
                return accounts->updateUser(c, f, clientAddress(req));
            })));

    // Codes by e-mail, and the account's end.
    addPost("/api/auth/forgot", formRoute([accounts](const Req &req, const Form &f) {
                return accounts->forgotPassword(f, clientAddress(req));
            }));
    addPost("/api/auth/reset", formRoute([accounts](const Req &req, const Form &f) {
                return accounts->resetPassword(f, clientAddress(req));
            }));
    addPost("/api/auth/verify-email", formRoute(authed([accounts](const Req &req, const Caller &c, const Form &f) {
                return accounts->verifyEmail(c, f, clientAddress(req));
            })));
    addPost("/api/auth/resend-verification", formRoute(authed([accounts](const Req &, const Caller &c, const Form &) {
                return accounts->resendVerification(c);
            })));
    addPost("/api/auth/delete", formRoute(authed([accounts](const Req &req, const Caller &c, const Form &f) {
                return accounts->deleteAccount(c, f, clientAddress(req));
            })));
    s.Get("/api/auth/tokens",
          jsonRoute(authed([purchases](const Req &, const Caller &c) { return purchases->tokens(c); })));
    s.Get("/api/auth/export",
          jsonRoute(authed([accounts](const Req &, const Caller &c) { return accounts->exportData(c); })));

    s.Get("/api/categories", jsonRoute([catalogue](const Req &) { return catalogue->categories(); }));
    s.Get(R"(/api/categories/([^/]+))", jsonRoute([catalogue](const Req &req) {
              return catalogue->category(req.matches[1].str(), cursorParam(req));
          }));
    // Registered before the slug route so that it wins.
    s.Get("/api/products/my-products", jsonRoute(authed([catalogue](const Req &req, const Caller &c) {
              return catalogue->myProducts(c, cursorParam(req));
          })));
    // The caller is read in the same statement as the listing.
    s.Get(R"(/api/products/([^/]+))", jsonRoute([catalogue, accounts](const Req &req) {
              auto session = accounts->sessionKey(req.get_header_value("authorization"));
              if (!session)
                  return unauthenticated();
              return catalogue->product(*session, req.matches[1].str());
          }));
    addPost("/api/products/new", formRoute(authed([catalogue](const Req &, const Caller &c, const Form &f) {
                return catalogue->newProduct(c, f);
            })));
    // What an owner does with a listing of theirs.
    Listings *listings = &service_.listings();
    addPostPattern(R"(/api/products/([^/]+)/(update|close|reopen|renew|delete))",
                   formRoute(authed([listings](const Req &req, const Caller &c, const Form &f) {
                       static const std::regex path(R"(/api/products/([^/]+)/(update|close|reopen|renew|delete))");
                       std::smatch m;
                       if (!std::regex_match(req.path, m, path))
                           return notFound();
                       const std::string slug = m[1].str(), action = m[2].str();
                       if (action == "update")
                           return listings->update(c, slug, f);
                       if (action == "close")
                           return listings->close(c, slug);
                       if (action == "reopen")
                           return listings->reopen(c, slug);
                       if (action == "renew")
                           return listings->renew(c, slug);
                       return listings->remove(c, slug);
                   })));
    Moderation *moderation = &service_.moderation();
    addPostPattern(R"(/api/products/([^/]+)/report)",
                   formRoute(authed([moderation](const Req &req, const Caller &c, const Form &f) {
                       static const std::regex path(R"(/api/products/([^/]+)/report)");
                       std::smatch m;
                       if (!std::regex_match(req.path, m, path))
                           return notFound();
                       return moderation->report(c, m[1].str(), f);
                   })));

    s.Get("/api/purchases", jsonRoute(authed([purchases](const Req &req, const Caller &c) {
              return purchases->list(c, cursorParam(req));
          })));
    addPost("/api/purchases/buy-info", formRoute(authed([purchases](const Req &, const Caller &c, const Form &f) {
                return purchases->buyInfo(c, f);
            })));
    addPost("/api/payment/process-transaction",
            formRoute(authed([payments](const Req &req, const Caller &c, const Form &f) {
                std::string failure;
                Reply reply = payments->processTransaction(c, f, &failure);
                if (!failure.empty())
                    logError(failure, req.path);
                return reply;
            })));

    // What came of one of the user's payments: the App asks when the checkout's page sends the user
    // back to it, and believes nothing but this reply.
    s.Get(R"(/api/payment/([^/]+))", jsonRoute(authed([payments](const Req &req, const Caller &c) {
              return payments->paymentState(c, req.matches[1].str());
          })));

    // Listing search: open to everyone, like the category pages.
    Search *search = &service_.search();
    s.Get("/api/search", jsonRoute([search](const Req &req) { return search->search(req.params); }));

    installAlerts();
    installListingMedia();
    installScaleOut();
    installConsole();

    if (service_.paypal())
        installPayPal();
    // Only a server that was asked for the local checkout page has it: it gives tokens away.
    if (!payments->provider() || service_.paypal())
        return;

    // The local checkout page: the stand-in for the payment provider's page during development.
    s.Get("/checkoutnow", guarded([payments](const Req &req, httplib::Response &res) {
              std::string t = req.get_param_value("token");
              sendCheckoutPage(res, t, t.empty() ? std::nullopt : payments->checkout(t));
          }));
    addPost("/checkoutnow/pay", guarded([payments](const Req &req, httplib::Response &res) {
                std::string t = Form::parse(req.body).get("token");
                sendPaidPage(res, t.empty() ? CheckoutOutcome::Unknown : payments->confirmCheckout(t),
                             payments->paymentIdOf(t));
            }));
    addPost("/checkoutnow/cancel", guarded([payments](const Req &req, httplib::Response &res) {
                std::string t = Form::parse(req.body).get("token");
                sendCancelledPage(res, t.empty() ? CheckoutOutcome::Unknown : payments->cancelCheckout(t),
                                  payments->paymentIdOf(t));
            }));
}

namespace {

// The part of a POST path the pattern's first group stands for (the transport runs POST handlers
// before the router has matched anything, so they read it themselves).
std::optional<std::string> pathPart(const std::string &pattern, const std::string &path)
{
    static thread_local std::map<std::string, std::regex> compiled;
    auto it = compiled.find(pattern);
    if (it == compiled.end())
        it = compiled.emplace(pattern, std::regex(pattern)).first;
    std::smatch m;
    if (!std::regex_match(path, m, it->second))
        return std::nullopt;
    return m[1].str();
}

} // namespace

// Saved searches, the watch list, and the unsubscribe link of alert e-mails.
void Routes::installAlerts()
{
    auto &s = server_;
    Alerts *alerts = &service_.alerts();
    using Req = httplib::Request;

    s.Get("/api/saved-searches", jsonRoute(authed([alerts](const Req &, const Caller &c) { return alerts->list(c); })));
    addPost("/api/saved-searches",
            formRoute(authed([alerts](const Req &, const Caller &c, const Form &f) { return alerts->create(c, f); })));
    for (const char *action : {"update", "delete", "seen"}) {
        const std::string pattern = std::string(R"(/api/saved-searches/([^/]+)/)") + action;
        const std::string what = action;
        addPostPattern(pattern,
                       formRoute(authed([alerts, pattern, what](const Req &req, const Caller &c, const Form &f) {
                           auto id = pathPart(pattern, req.path);
                           if (!id)
                               return notFound();
                           if (what == "update")
                               return alerts->update(c, *id, f);
                           if (what == "delete")
                               return alerts->remove(c, *id);
                           return alerts->seen(c, *id);
                       })));
    }
    s.Get(R"(/api/saved-searches/([^/]+)/new)", jsonRoute(authed([alerts](const Req &req, const Caller &c) {
              return alerts->newMatches(c, req.matches[1].str(), req.params);
          })));

    s.Get("/api/watchlist", jsonRoute(authed([alerts](const Req &, const Caller &c) { return alerts->watchlist(c); })));
    static const std::string kWatch = R"(/api/watchlist/([^/]+))", kUnwatch = R"(/api/watchlist/([^/]+)/delete)";
    addPostPattern(kWatch, formRoute(authed([alerts](const Req &req, const Caller &c, const Form &) {
                       auto slug = pathPart(kWatch, req.path);
                       return slug ? alerts->watch(c, *slug) : notFound();
                   })));
    addPostPattern(kUnwatch, formRoute(authed([alerts](const Req &req, const Caller &c, const Form &) {
                       auto slug = pathPart(kUnwatch, req.path);
                       return slug ? alerts->unwatch(c, *slug) : notFound();
                   })));

    // The link in alert e-mails: no sign-in (the signed token is the permission), GET only
    // shows the page, POST (its button, or a mail program's one-click) unsubscribes.
    s.Get("/alerts/unsubscribe", guarded([alerts](const Req &req, httplib::Response &res) {
              const std::string t = req.get_param_value("t");
              sendUnsubscribePage(res, t, alerts->linkTarget(t));
          }));
    addPost("/alerts/unsubscribe", guarded([alerts](const Req &req, httplib::Response &res) {
                std::string t = req.get_param_value("t");
                if (t.empty())
                    t = Form::parse(req.body).get("t");
                sendUnsubscribedPage(res, alerts->unsubscribe(t));
            }));
}

void Routes::installListingMedia()
{
    ListingMedia *media = &service_.listingMedia();
    using Req = httplib::Request;
    // The transport runs a POST route before the router has matched it: each reads its parts
    // from the path itself.
    auto parts = [](const Req &req, const char *pattern) {
        std::smatch m;
        std::regex_match(req.path, m, std::regex(pattern));
        return m;
    };
    static const char *const kPictures = R"(/api/products/([^/]+)/pictures)";
    static const char *const kPictureOrder = R"(/api/products/([^/]+)/pictures/order)";
    static const char *const kPictureDelete = R"(/api/products/([^/]+)/pictures/([^/]+)/delete)";
    static const char *const kDocuments = R"(/api/products/([^/]+)/documents)";
    static const char *const kDocumentDelete = R"(/api/products/([^/]+)/documents/([^/]+)/delete)";

    addUploadPattern(kPictures, kMaxPictureBody, jsonRoute(authed([media, parts](const Req &req, const Caller &c) {
                         return media->addPicture(c, parts(req, kPictures)[1].str(),
                                                  req.get_header_value("Content-Type"), req.body);
                     })));
    addPostPattern(kPictureOrder, formRoute(authed([media, parts](const Req &req, const Caller &c, const Form &f) {
                       return media->orderPictures(c, parts(req, kPictureOrder)[1].str(), f);
                   })));
    addPostPattern(kPictureDelete, formRoute(authed([media, parts](const Req &req, const Caller &c, const Form &) {
                       const auto m = parts(req, kPictureDelete);
                       return media->removePicture(c, m[1].str(), m[2].str());
                   })));
    addUploadPattern(kDocuments, kMaxDocumentBody, jsonRoute(authed([media, parts](const Req &req, const Caller &c) {
                         // Given twice, the name is no one file's.
                         const std::string name =
                             req.get_param_value_count("name") == 1 ? req.get_param_value("name") : std::string();
                         return media->addDocument(c, parts(req, kDocuments)[1].str(), name,
                                                   req.get_header_value("Content-Type"), req.body);
                     })));
    addPostPattern(kDocumentDelete, formRoute(authed([media, parts](const Req &req, const Caller &c, const Form &) {
                       const auto m = parts(req, kDocumentDelete);
                       return media->removeDocument(c, m[1].str(), m[2].str());
                   })));
}

// PayPal sends the buyer back here (return and cancel URLs of the order) and posts its
// notifications to the webhook. None of them takes a sign-in: the order id is what PayPal
// gives back, and nothing is credited without this server's own capture at PayPal.
void Routes::installPayPal()
{
    PayPalPayments *paypal = service_.paypal();
    Payments *payments = &service_.payments();
    using Req = httplib::Request;
    server_.Get("/payments/paypal/return", guarded([paypal, payments](const Req &req, httplib::Response &res) {
                    const std::string order = req.get_param_value("token");
                    PayPalOutcome outcome;
                    try {
                        outcome = paypal->returned(order);
                    } catch (const paypal::PayPalError &e) {
                        // The payment stays pending: a webhook or reconciliation settles it.
                        logError(e.what(), req.path);
                        sendPayPalUnreachablePage(res, payments->paymentIdOf(order));
                        return;
                    }
                    sendPayPalReturnPage(res, outcome, payments->paymentIdOf(order));
                }));
    server_.Get("/payments/paypal/cancel", guarded([paypal, payments](const Req &req, httplib::Response &res) {
                    const std::string order = req.get_param_value("token");
                    sendPayPalCancelPage(res, paypal->cancelled(order, req.get_param_value("key")),
                                         payments->paymentIdOf(order));
                }));
    addPost("/payments/paypal/webhook", guarded([paypal](const Req &req, httplib::Response &res) {
                paypal::WebhookHeaders h {
                    req.get_header_value("PAYPAL-AUTH-ALGO"), req.get_header_value("PAYPAL-CERT-URL"),
                    req.get_header_value("PAYPAL-TRANSMISSION-ID"), req.get_header_value("PAYPAL-TRANSMISSION-SIG"),
                    req.get_header_value("PAYPAL-TRANSMISSION-TIME")};
                // A failure to ask PayPal is a 500 (guarded), so PayPal sends the notification again.
                switch (paypal->webhook(h, req.body)) {
                case WebhookAnswer::Accepted:
                    res.status = 200;
                    res.set_content(R"({"message":"ok"})", kJson);
                    break;
                case WebhookAnswer::Refused:
                    res.status = 400;
                    res.set_content(R"({"message":"The notification is not verified."})", kJson);
                    break;
                case WebhookAnswer::Busy:
                    res.status = 503;
                    res.set_header("Retry-After", "5");
                    res.set_content(R"({"message":"Too many notifications at once; send it again later."})", kJson);
                    break;
                }
            }));
}

namespace {

// A strong validator: the same bytes always give the same tag.
std::string entityTag(const std::string &bytes) { return "\"" + sha256Hex(bytes).substr(0, 32) + "\""; }

// If-None-Match lists tags (or "*"); the comparison is the weak one, as for GET it must be.
bool matchesAny(const std::string &ifNoneMatch, const std::string &tag)
{
    std::size_t start = 0;
    while (start <= ifNoneMatch.size()) {
        auto comma = ifNoneMatch.find(',', start);
        if (comma == std::string::npos)
            comma = ifNoneMatch.size();
        std::string item = ifNoneMatch.substr(start, comma - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.erase(0, 1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.pop_back();
        if (item.rfind("W/", 0) == 0)
            item = item.substr(2);
        if (item == "*" || item == tag)
            return true;
        start = comma + 1;
    }
    return false;
}

// The Content-Disposition of a document: its name as a quoted ASCII fallback (other bytes, quotes
// and backslashes as '_') and exactly, percent-encoded (RFC 6266, RFC 8187).
std::string attachmentHeader(const std::string &name)
{
    std::string ascii, encoded;
    static const char *const kHex = "0123456789ABCDEF";
    for (unsigned char ch : name) {
        ascii.push_back(ch < 0x20 || ch >= 0x7f || ch == '"' || ch == '\\' ? '_' : static_cast<char>(ch));
        // Whatever the locale says: only ASCII letters and digits go as they are.
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (alnum || (ch != 0 && std::strchr("!#$&+-.^_`|~", ch))) {
            encoded.push_back(static_cast<char>(ch));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[ch >> 4]);
            encoded.push_back(kHex[ch & 15]);
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// Picture names are ours: a folder, a slug or random hex, an extension. Anything else is no
// picture, and is refused before it reaches the database.
bool plausiblePictureName(const std::string &name)
{
    if (name.empty() || name.size() > 200 || name.front() == '/' || name.find("..") != std::string::npos)
        return false;
    for (unsigned char ch : name)
        if (!std::isalnum(ch) && ch != '/' && ch != '-' && ch != '_' && ch != '.')
            return false;
    return true;
}

} // namespace

void Routes::installScaleOut()
{
    auto &s = server_;
    Service *service = &service_;
    trustProxies(service_.settings().trustedProxies);

    // Load balancers take an instance out while its database does not answer.
    // A damaged SQLite file answers trivial queries: the last integrity check counts too (said
    // once in the error log, where the operator looks).
    auto damageReported = std::make_shared<std::atomic<bool>>(false);
    s.Get("/healthz", [service, damageReported](const httplib::Request &, httplib::Response &res) {
        if (!service->databaseAnswers()) {
            res.status = 503;
            res.set_content(R"({"status":"unavailable","message":"The database does not answer."})", kJson);
        } else if (auto damage = service->databaseDamage()) {
            if (!damageReported->exchange(true))
                logError("the database file is damaged (PRAGMA quick_check: " + *damage
                         + "); restore it from a backup");
            res.status = 503;
            res.set_content(R"({"status":"unavailable","message":"The database file is damaged."})", kJson);
        } else if (service->database().hasReplicas()) {
            // Each replica, and whether reads go to it (they go to the primary when none is in use).
            nlohmann::json replicas = nlohmann::json::array();
            for (const auto &r : service->database().replicaStates()) {
                nlohmann::json one = {{"name", r.name}, {"answers", r.answers}, {"in_use", r.inUse}};
                one["lag_seconds"] =
                    r.lagSeconds ? nlohmann::json(std::round(*r.lagSeconds * 1000) / 1000) : nlohmann::json(nullptr);
                if (!r.problem.empty())
                    one["left_out_because"] = r.problem;
                replicas.push_back(std::move(one));
            }
            res.set_content(nlohmann::json {{"status", "ok"}, {"replicas", std::move(replicas)}}.dump(), kJson);
        } else {
            res.set_content(R"({"status":"ok"})", kJson);
        }
        res.set_header("Cache-Control", "no-store");
    });

    // Pictures, from the database, so that any instance serves any picture. A name never gets
    // other bytes, so browsers and proxies may keep a reply for good.
    s.Get(R"(/media/(.+))", guarded([service](const httplib::Request &req, httplib::Response &res) {
              const std::string name = req.matches[1].str();
              std::optional<Picture> picture;
              if (plausiblePictureName(name))
                  picture = service->picture(name);
              if (!picture) {
                  res.status = 404;
                  res.set_content(R"({"message":"Not found."})", kJson);
                  return;
              }
              const std::string tag = entityTag(picture->bytes);
              res.set_header("ETag", tag);
              res.set_header("Cache-Control", "public, max-age=31536000, immutable");
              res.set_header("X-Content-Type-Options", "nosniff");
              // A listing's document is saved, never shown in the browser's own page.
              if (name.rfind("documents/", 0) == 0) {
                  const auto document = service->listingMedia().documentName(name);
                  res.set_header("Content-Disposition", attachmentHeader(document.value_or("document.pdf")));
              }
              if (req.has_header("If-None-Match") && matchesAny(req.get_header_value("If-None-Match"), tag)) {
                  res.status = 304;
                  return;
              }
              res.set_content(std::move(picture->bytes), picture->contentType);
          }));
}

} // namespace tolvana
