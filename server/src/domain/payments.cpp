#include "domain/payments.h"

#include "store/payment_store.h"
#include "store/user_store.h"

#include "domain/notices.h"

namespace tolvana {

using nlohmann::json;

// The request is ignored: the payment is already stored, and the token only has to identify it.
std::string LocalCheckoutProvider::createCheckout(const CheckoutRequest &) { return randomToken(); }

namespace {

std::string centsToText(std::int64_t cents)
{
    std::string frac = std::to_string(cents % 100);
    if (frac.size() < 2)
        frac = "0" + frac;
    return std::to_string(cents / 100) + "." + frac;
}

Reply checkoutReply(const Payment &payment, const std::string &checkoutToken)
{
    return jsonReply(200,
                     json {{"data",
                            {{"id", payment.id},
                             {"currency", payment.currency},
                             {"tokens", payment.tokens},
                             {"amount", payment.amount},
                             {"title", payment.title},
                             {"status", payment.status}}},
                           {"data2", checkoutToken}});
}

// A payment that is no longer pending: what asking to pay or cancel it again comes to.
CheckoutOutcome settledOutcome(PaymentStore &payments, const std::string &checkoutToken)
{
    auto payment = payments.byCheckoutToken(checkoutToken);
    if (!payment)
        return CheckoutOutcome::Unknown;
    return payment->status == "completed" ? CheckoutOutcome::AlreadyCompleted : CheckoutOutcome::Cancelled;
}

} // namespace

Reply Payments::processTransaction(const Caller &caller, const Form &form, std::string *failure)
{
    if (!provider_)
        return messageReply(503, "Payments are not configured.");
    const Settings &settings = ctx_.settings;
    const std::string &currency = form.get("currency"), &title = form.get("title");
    FieldErrors errors;
    if (!isKnownCurrency(currency))
        errors.add("currency", "The currency must be one of USD, EUR, GBP, CHF.");
    auto tokens = parseInteger(form.get("tokens"));
    if (form.get("tokens").empty()) {
        errors.add("tokens", "The tokens field is required.");
    } else if (!tokens || *tokens < settings.minTokenPurchase) {
        errors.add("tokens", "The tokens must be at least " + std::to_string(settings.minTokenPurchase) + ".");
    } else if (*tokens > settings.maxTokenPurchase) {
        errors.add("tokens", "The tokens may not be greater than " + std::to_string(settings.maxTokenPurchase) + ".");
    }
    if (title.size() > 255)
        errors.add("title", "The title may not be greater than 255 characters.");
    // The title is shown on the checkout page and in the operator's list, and goes to PayPal.
    if (hasControlCharacters(title, false))
        errors.add("title", "The title may not contain control characters.");
    if (!errors.empty())
        return errors.reply();

    // The payment is recorded first, so that the provider can carry its id and a key of its own
    // that makes a repeated request harmless; the checkout token is known once the provider answered
    // (until then it is the request id).
    Payment payment;
    payment.userId = caller.id;
    payment.provider = provider_->name();
    payment.requestId = randomToken();
    payment.checkoutToken = payment.requestId;
    payment.currency = currency;
    payment.tokens = *tokens;
    payment.amount = centsToText(*tokens * settings.tokenPriceCents);
    payment.title = title;
    payment.status = "pending";
    payment.createdAt = ctx_.now();
    const std::string cancelKey = randomToken();
    payment.cancelKeyHash = sha256Hex(cancelKey);
    // An account has only a few payments waiting at once: each one is an order at the provider,
    // and each one waiting is asked about again by reconciliation.
    std::optional<Payment> waiting;
    const bool recorded = ctx_.db.write([&](db::Connection &c) {
        UserStore(c).lockBalance(caller.id); // one buyer's requests count one after the other
        PaymentStore payments(c);
        const std::int64_t since = payment.createdAt - kWaitingPaymentSeconds;
        if (payments.waitingCount(caller.id, since) >= settings.maxPendingPayments) {
            waiting = payments.waitingFor(payment, since);
            return false;
        }
        payment.id = payments.insert(payment);
        return true;
    });
    if (!recorded) {
        if (!waiting)
            return messageReply(429,
                                "You have " + std::to_string(settings.maxPendingPayments)
                                    + " payments waiting. Finish or cancel one of them, or try again later.");
        // The same purchase again: the checkout already made for it.
        return checkoutReply(*waiting, waiting->checkoutToken);
    }

    CheckoutRequest request;
    request.userId = caller.id;
    request.currency = currency;
    request.tokens = *tokens;
    request.amount = payment.amount;
    request.title = title;
    request.paymentId = payment.id;
    request.amountMinor = *tokens * settings.tokenPriceCents;
    request.requestId = payment.requestId;
    request.returnUrl = settings.publicUrl + "/payments/paypal/return";
    // The way back after cancelling carries the payment's own key: only the buyer, sent back by
    // the provider, can cancel it.
    request.cancelUrl = settings.publicUrl + "/payments/paypal/cancel?key=" + cancelKey;
    std::string checkoutToken;
    try {
        checkoutToken = provider_->createCheckout(request);
    } catch (const PaymentError &e) {
        ctx_.db.write([&](db::Connection &c) { PaymentStore(c).fail(payment.id, "the provider failed", ctx_.now()); });
        // The provider's own words are for the operator's log, not for the buyer.
        if (failure)
            *failure = "payment " + std::to_string(payment.id) + ": " + e.what();
        return messageReply(500, "The payment provider failed.");
    }
    ctx_.db.write([&](db::Connection &c) { PaymentStore(c).setCheckoutToken(payment.id, checkoutToken); });
    return checkoutReply(payment, checkoutToken);
}

Reply Payments::paymentState(const Caller &caller, const std::string &idText)
{
    const std::optional<std::int64_t> id = parseInteger(idText);
    if (!id || *id <= 0)
        return notFound();
    struct Found {
        Payment payment;
        std::int64_t balance = 0;
    };
    auto found = ctx_.db.read([&](db::Connection &c) -> std::optional<Found> {
        auto payment = PaymentStore(c).byId(*id);
        if (!payment || payment->userId != caller.id)
            return std::nullopt;
        auto user = UserStore(c).byId(caller.id);
        return Found {*payment, user ? user->tokens : caller.tokens};
    });
    if (!found)
        return notFound();
    const Payment &p = found->payment;
    return jsonReply(200,
                     json {{"data",
                            {{"id", p.id},
                             {"status", p.status},
                             {"tokens", p.tokens},
                             {"currency", p.currency},
                             {"amount", p.amount}}},
                           {"unusedTokens", found->balance}});
}

std::optional<std::int64_t> Payments::paymentIdOf(const std::string &checkoutToken)
{
    if (checkoutToken.empty())
        return std::nullopt;
    auto payment = ctx_.db.read([&](db::Connection &c) { return PaymentStore(c).byCheckoutToken(checkoutToken); });
    if (!payment)
        return std::nullopt;
    return payment->id;
}

std::optional<CheckoutView> Payments::checkout(const std::string &checkoutToken)
{
    auto payment = ctx_.db.read([&](db::Connection &c) { return PaymentStore(c).byCheckoutToken(checkoutToken); });
    if (!payment)
        return std::nullopt;
    return CheckoutView {payment->status, payment->currency, payment->amount, payment->tokens, payment->title};
}

CheckoutOutcome Payments::confirmCheckout(const std::string &checkoutToken)
{
    return ctx_.db.write([&](db::Connection &c) {
        PaymentStore payments(c);
        // Only a pending payment turns into tokens, and only once.
        auto paid = payments.complete(checkoutToken, ctx_.now());
        if (!paid)
            return settledOutcome(payments, checkoutToken);
        UserStore(c).credit(paid->userId, paid->tokens);
        notices::queueTokenReceipt(ctx_, c, *paid);
        return CheckoutOutcome::Credited;
    });
}

CheckoutOutcome Payments::cancelCheckout(const std::string &checkoutToken)
{
    return ctx_.db.write([&](db::Connection &c) {
        PaymentStore payments(c);
        if (payments.cancel(checkoutToken, ctx_.now()))
            return CheckoutOutcome::Cancelled;
        return settledOutcome(payments, checkoutToken);
    });
}

} // namespace tolvana
