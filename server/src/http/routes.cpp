#include "http/routes.h"

#include "http/access_log.h"
#include "http/checkout_pages.h"
#include "http/client_address.h"
#include "http/http_server.h"
#include "http/wire.h"

namespace tolvana {

template <class F> auto Routes::guarded(F fn) {
  return [fn](const httplib::Request &req, httplib::Response &res) {
    try {
      fn(req, res);
    } catch (const std::exception &e) {
      logError(e.what(), req.path);
      res.status = 500;
      res.set_content(R"({"message":"Server error."})", kJson);
    }
  };
}

template <class F> auto Routes::jsonRoute(F fn) {
  return guarded([fn](const httplib::Request &req, httplib::Response &res) { send(res, fn(req)); });
}

// The client sends UTF-8 text; other bytes would be stored and then shown in replies, so a form
// with them is refused like any other invalid input (before the token is looked at).
template <class F> auto Routes::formRoute(F fn) {
  return guarded([fn](const httplib::Request &req, httplib::Response &res) {
    Form form = Form::parse(req.body);
    FieldErrors errors;
    for (const auto &[name, value] : form.fields())
      if (isValidUtf8(name) && !isValidUtf8(value)) errors.add(name, "The " + name + " must be UTF-8 text.");
    send(res, errors.empty() ? fn(req, form) : errors.reply());
  });
}

// The caller is resolved once, from the raw "authorization" header (no scheme word); without a
// valid token the answer is 401 and `fn` does not run.
template <class F> auto Routes::authed(F fn) {
  return [accounts = &service_.accounts(), fn](const httplib::Request &req, const auto &...rest) -> Reply {
    auto caller = accounts->authenticate(req.get_header_value("authorization"));
    if (!caller) return unauthenticated();
    return fn(req, *caller, rest...);
  };
}

void Routes::addPost(const std::string &path, httplib::Server::Handler handler) {
  posts_[path] = handler;
  // A profile update carries two pictures; everything else is a short form.
  server_.Post(path, readBody(path == "/api/auth/update" ? kMaxProfileBody : kMaxFormBody, std::move(handler)));
}

const httplib::Server::Handler *Routes::post(const std::string &path) const {
  auto route = posts_.find(path);
  return route == posts_.end() ? nullptr : &route->second;
}

void Routes::install() {
  auto &s = server_;
  // The parts outlive the routes: they belong to the service.
  Accounts *accounts = &service_.accounts();
  Catalogue *catalogue = &service_.catalogue();
  Purchases *purchases = &service_.purchases();
  Payments *payments = &service_.payments();
  using Req = httplib::Request;

  addPost("/api/auth/login",
          formRoute([accounts](const Req &req, const Form &f) { return accounts->login(f, clientAddress(req)); }));
  addPost("/api/auth/register",
          formRoute([accounts](const Req &, const Form &f) { return accounts->registerUser(f); }));
  s.Get("/api/auth/logout",
        jsonRoute(authed([accounts](const Req &, const Caller &c) { return accounts->logout(c); })));
  addPost("/api/auth/user",
          jsonRoute(authed([accounts](const Req &, const Caller &c) { return accounts->currentUser(c); })));
  addPost("/api/auth/update", formRoute(authed([accounts](const Req &, const Caller &c, const Form &f) {
            return accounts->updateUser(c, f);
          })));

  s.Get("/api/categories", jsonRoute([catalogue](const Req &) { return catalogue->categories(); }));
  s.Get(R"(/api/categories/([^/]+))",
        jsonRoute([catalogue](const Req &req) { return catalogue->category(req.matches[1].str()); }));
  // Registered before the slug route so that it wins.
  s.Get("/api/products/my-products",
        jsonRoute(authed([catalogue](const Req &, const Caller &c) { return catalogue->myProducts(c); })));
  s.Get(R"(/api/products/([^/]+))", jsonRoute(authed([catalogue](const Req &req, const Caller &c) {
          return catalogue->product(c, req.matches[1].str());
        })));
  addPost("/api/products/new", formRoute(authed([catalogue](const Req &, const Caller &c, const Form &f) {
            return catalogue->newProduct(c, f);
          })));

  s.Get("/api/purchases",
        jsonRoute(authed([purchases](const Req &, const Caller &c) { return purchases->list(c); })));
  addPost("/api/purchases/buy-info", formRoute(authed([purchases](const Req &, const Caller &c, const Form &f) {
            return purchases->buyInfo(c, f);
          })));
  addPost("/api/payment/process-transaction",
          formRoute(authed([payments](const Req &, const Caller &c, const Form &f) {
            return payments->processTransaction(c, f);
          })));

  s.Get("/healthz", [](const auto &, auto &res) { res.set_content(R"({"status":"ok"})", kJson); });

  // The local checkout page: the stand-in for the payment provider's page during development.
  s.Get("/checkoutnow", guarded([payments](const Req &req, httplib::Response &res) {
          std::string t = req.get_param_value("token");
          sendCheckoutPage(res, t, t.empty() ? std::nullopt : payments->checkout(t));
        }));
  addPost("/checkoutnow/pay", guarded([payments](const Req &req, httplib::Response &res) {
            std::string t = Form::parse(req.body).get("token");
            sendPaidPage(res, t.empty() ? CheckoutOutcome::Unknown : payments->confirmCheckout(t));
          }));
  addPost("/checkoutnow/cancel", guarded([payments](const Req &req, httplib::Response &res) {
            std::string t = Form::parse(req.body).get("token");
            sendCancelledPage(res, t.empty() ? CheckoutOutcome::Unknown : payments->cancelCheckout(t));
          }));
}

}  // namespace tolvana
