/*
 * Turns paid PayPal orders into token credit, and refunds back into a debit. createCheckout()
 * makes the order for a payment already recorded. After that the buyer's return, PayPal's
 * notifications and reconciliation all lead to capture() or settle(), in whatever order they
 * arrive. The payment's row decides between them: claims, completion and cancelling happen in
 * write transactions, and a path that comes too late reads the row again and reports it through
 * outcomeOf(). Calls to PayPal are made outside these transactions. The memory of notifications is
 * kept in the process, while the record of credits and refunds is in the database.
 */
#include "domain/paypal_payments.h"

#include <thread>

#include "store/payment_store.h"
#include "store/user_store.h"

#include "domain/notices.h"

namespace tolvana {

using nlohmann::json;

// Both kinds of exception become PaymentError because that is the one type
// Payments::processTransaction() catches; with another type the recorded payment would stay
// pending instead of being marked failed.
std::string PayPalProvider::createCheckout(const CheckoutRequest &request)
{
    paypal::NewOrder order;
    order.amount = paypal::Money {request.amountMinor, request.currency};
    // The payment's id travels with the order: settle() refuses an order that carries a different
    // one, and refund() falls back on it when the capture id finds no payment.
    order.customId = std::to_string(request.paymentId);
    order.requestId = request.requestId;
    order.description = request.title.empty() ? std::to_string(request.tokens) + " Tolvana tokens" : request.title;
    order.returnUrl = request.returnUrl;
    order.cancelUrl = request.cancelUrl;
    try {
        return api_.createOrder(order).id;
    } catch (const paypal::PayPalError &e) {
        throw PaymentError(e.what());
    } catch (const std::invalid_argument &e) {
        throw PaymentError(e.what());
    }
}

namespace {

// Reads a field of JSON that came from outside: a value that is no object, a missing key and a
// field that is not a string all give the empty text, so callers need to test for that only.
std::string text(const json &j, const char *key)
{
    if (!j.is_object())
        return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Two hashes compared in a time that does not tell how much of them matched.
bool constantTimeEquals(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    // The differences of all positions are gathered before the result is looked at; returning at
    // the first mismatch would make the time depend on the matching prefix. One differing pair is
    // enough: 'a' ^ 'b' is 3, and no later OR can clear those bits.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The last segment of a PayPal resource link ("…/v2/payments/captures/ID").
std::string lastSegment(const std::string &href)
{
    // "captures/ID" gives "ID"; text without a slash comes back whole, and text that ends in a
    // slash gives an empty id.
    auto slash = href.rfind('/');
    return slash == std::string::npos ? href : href.substr(slash + 1);
}

} // namespace

// Translates the stored row, without asking PayPal. A pending payment with a capture id has money
// on its way (settle() stored the id), one without still waits for the buyer.
PayPalOutcome PayPalPayments::outcomeOf(const Payment &p) const
{
    if (p.status == "completed")
        return PayPalOutcome::AlreadyCredited;
    if (p.status == "cancelled")
        return PayPalOutcome::Cancelled;
    if (p.status == "pending")
        return p.captureId.empty() ? PayPalOutcome::NotApproved : PayPalOutcome::Pending;
    // The note must stay the same text that settle() writes for a declined capture; if only one of
    // the two is changed, declined payments are reported as Failed.
    if (p.status == "failed" && p.note == "declined")
        return PayPalOutcome::Declined;
    // Any other status ends here, also "refunded" and "reversed".
    return PayPalOutcome::Failed;
}

// The id may come from a URL or from a notification not yet verified, so its form is checked
// before the database is asked. Payments of another provider are treated as unknown, which keeps
// local checkouts out of the PayPal paths.
std::optional<Payment> PayPalPayments::byOrder(const std::string &orderId)
{
    if (!paypal::isPlainId(orderId))
        return std::nullopt;
    auto p = ctx_.db.read([&](db::Connection &c) { return PaymentStore(c).byCheckoutToken(orderId); });
    if (!p || p->provider != "paypal")
        return std::nullopt;
    return p;
}

// The buyer's return only prompts the capture; whether tokens are credited depends on what PayPal
// answers to it. Loading the page again is harmless, since capture() answers from the row once the
// payment is no longer pending.
PayPalOutcome PayPalPayments::returned(const std::string &orderId)
{
    auto payment = byOrder(orderId);
    if (!payment)
        return PayPalOutcome::Unknown;
    return capture(*payment);
}

PayPalOutcome PayPalPayments::cancelled(const std::string &orderId, const std::string &key)
{
    auto payment = byOrder(orderId);
    // The order id alone is no proof: it shows in PayPal's pages, links and logs. Only the way
    // back made for this payment cancels it, and a stranger learns nothing about the order.
    if (!payment || key.empty() || payment->cancelKeyHash.empty()
        || !constantTimeEquals(sha256Hex(key), payment->cancelKeyHash))
        return PayPalOutcome::Unknown;
    return cancelPending(*payment);
}

// When the row refuses the cancel, because it is settled or a capture holds it, the answer comes
// from the row read in the same transaction, not from `payment`, which may be out of date.
PayPalOutcome PayPalPayments::cancelPending(const Payment &payment)
{
    return ctx_.db.write([&](db::Connection &c) {
        PaymentStore payments(c);
        if (payments.cancel(payment.checkoutToken, ctx_.now()))
            return PayPalOutcome::Cancelled;
        return outcomeOf(payments.byId(payment.id).value());
    });
}

PayPalOutcome PayPalPayments::capture(const Payment &payment)
{
    // A shortcut on the caller's copy, which may be stale; the claim below is what decides.
    if (payment.status != "pending")
        return outcomeOf(payment);
    // While a capture may be under way the payment cannot be cancelled; a capture that is sent
    // again (after a lost reply) carries the same key, so PayPal captures at most once.
    auto key = ctx_.db.write(
        [&](db::Connection &c) { return PaymentStore(c).claimCapture(payment.id, randomToken(), ctx_.now()); });
    // No key means the claim was not granted, so the payment is read afresh to report what it has
    // become.
    if (!key)
        return outcomeOf(ctx_.db.read([&](db::Connection &c) { return PaymentStore(c).byId(payment.id).value(); }));

    // An exception from this call leaves the claim in place on purpose: PayPal may have taken the
    // money although the reply was lost, and a cancel must not slip in before that is known.
    paypal::CaptureResult result = api_.captureOrder(payment.checkoutToken, *key);
    switch (result.outcome) {
    case paypal::CaptureOutcome::Captured:
        return settle(payment, result.order);
    case paypal::CaptureOutcome::AlreadyCaptured:
        // settle() judges an order with its captures, so the order is fetched as it stands now.
        return settle(payment, api_.getOrder(payment.checkoutToken));
    case paypal::CaptureOutcome::NotApproved:
    case paypal::CaptureOutcome::InstrumentDeclined:
        // Nothing was captured: the buyer may still approve (again), or cancel.
        ctx_.db.write([&](db::Connection &c) { PaymentStore(c).releaseCapture(payment.id, *key); });
        return result.outcome == paypal::CaptureOutcome::NotApproved ? PayPalOutcome::NotApproved
                                                                     : PayPalOutcome::Declined;
    }
    return PayPalOutcome::NotApproved;
}

// Brings the payment in line with an order as PayPal shows it. It is called after a capture, for a
// notification and from reconciliation, possibly for the same payment at once, so it must stay
// harmless when repeated. The order has to come from PayPal's API, never from the body of a
// notification.
PayPalOutcome PayPalPayments::settle(const Payment &payment, const paypal::Order &order)
{
    const auto minor = paypal::parseAmount(payment.amount);
    const std::int64_t at = ctx_.now();
    const std::string captureId = order.captures.empty() ? std::string() : order.captures.front().id;
    auto failWith = [&](const std::string &note, PayPalOutcome outcome) {
        ctx_.db.write([&](db::Connection &c) { PaymentStore(c).fail(payment.id, note, at); });
        return outcome;
    };
    // An order that carries another payment's id is not this payment's.
    if (!order.customId.empty() && order.customId != std::to_string(payment.id))
        return failWith("the order belongs to another payment", PayPalOutcome::Failed);
    // A stored amount that cannot be parsed is compared as -1, not as zero, so that it does not
    // pass for an order of nothing.
    switch (paypal::settlement(order, paypal::Money {minor.value_or(-1), payment.currency})) {
    case paypal::Settlement::Completed:
        return ctx_.db.write([&](db::Connection &c) {
            PaymentStore payments(c);
            // Only a pending payment turns into tokens, and only once, whichever path gets here first.
            auto paid = payments.completeCaptured(payment.id, captureId, at);
            // Another path was first: nothing is credited here, and the row tells how it ended.
            // Completion, credit and receipt share this transaction, so a failure in one of them
            // undoes the others.
            if (!paid)
                return outcomeOf(payments.byId(payment.id).value());
            UserStore(c).credit(paid->userId, paid->tokens);
            notices::queueTokenReceipt(ctx_, c, *paid);
            return PayPalOutcome::Credited;
        });
    case paypal::Settlement::Pending:
        // The stored capture id makes outcomeOf() answer Pending instead of NotApproved from now
        // on.
        ctx_.db.write([&](db::Connection &c) { PaymentStore(c).setCaptureId(payment.id, captureId, at); });
        return PayPalOutcome::Pending;
    case paypal::Settlement::Declined:
        return failWith("declined", PayPalOutcome::Declined);
    case paypal::Settlement::Refunded:
        return failWith("paid back before it was credited", PayPalOutcome::Failed);
    case paypal::Settlement::AmountDiffers:
        return failWith("the captured amount or currency differs from " + payment.amount + " " + payment.currency,
                        PayPalOutcome::Failed);
    case paypal::Settlement::NotCaptured:
        break;
    }
    return PayPalOutcome::NotApproved;
}

// Nothing returned means the caller now owns this notification and must end with finish() or
// forget(); otherwise repeats are answered as in flight until the entry is dropped. A returned
// state is that of an earlier delivery. Looking up and inserting under one lock lets only one of
// two simultaneous deliveries through.
std::optional<PayPalPayments::Transmissions::State>
PayPalPayments::Transmissions::claim(const std::string &id, std::int64_t now, std::int64_t keepSeconds)
{
    std::lock_guard lock(mutex_);
    // Entries are appended as they are claimed, so the oldest is in front and the loop can stop at
    // the first one that is neither too many nor too old.
    while (!order_.empty() && (order_.size() > kMax || order_.front().first < now - keepSeconds)) {
        states_.erase(order_.front().second);
        order_.pop_front();
    }
    if (auto it = states_.find(id); it != states_.end())
        return it->second;
    states_.emplace(id, State::InFlight);
    order_.emplace_back(now, id);
    return std::nullopt;
}

void PayPalPayments::Transmissions::finish(const std::string &id, State state)
{
    std::lock_guard lock(mutex_);
    // One that was let go meanwhile (the memory is full) stays forgotten.
    if (auto it = states_.find(id); it != states_.end())
        it->second = state;
}

void PayPalPayments::Transmissions::forget(const std::string &id)
{
    std::lock_guard lock(mutex_);
    states_.erase(id);
}

namespace {

std::string orderIdOfCapture(const json &resource)
{
    // The order id sits under supplementary_data.related_ids of a capture; without it the text is
    // empty.
    if (resource.is_object() && resource.contains("supplementary_data"))
        return text(resource["supplementary_data"].value("related_ids", json::object()), "order_id");
    return {};
}

std::string captureIdOfRefund(const json &resource)
{
    std::string captureId;
    // A refund names its capture only through its "up" link, whose last segment is the capture's
    // id.
    if (resource.is_object() && resource.contains("links") && resource["links"].is_array())
        for (const json &link : resource["links"])
            if (text(link, "rel") == "up")
                captureId = lastSegment(text(link, "href"));
    return captureId;
}

bool isCaptureEvent(const std::string &type)
{
    return type == "PAYMENT.CAPTURE.COMPLETED" || type == "PAYMENT.CAPTURE.PENDING"
        || type == "PAYMENT.CAPTURE.DECLINED" || type == "PAYMENT.CAPTURE.DENIED";
}

bool isRefundEvent(const std::string &type)
{
    return type == "PAYMENT.CAPTURE.REFUNDED" || type == "PAYMENT.CAPTURE.REVERSED";
}

} // namespace

// Whether the event, if it is PayPal's, is about one of our payments in a state it can change;
// read from the database only.
bool PayPalPayments::couldChangeSomething(const json &event)
{
    const std::string type = text(event, "event_type");
    const json resource = event.contains("resource") ? event["resource"] : json();
    if (type == "CHECKOUT.ORDER.APPROVED") {
        auto payment = byOrder(text(resource, "id"));
        return payment && payment->status == "pending";
    }
    if (isCaptureEvent(type)) {
        auto payment = byOrder(orderIdOfCapture(resource));
        return payment && payment->status == "pending";
    }
    // Refunds are looked up the way refund() does it; the two must agree, or a notification that
    // refund() could act on would be dropped here.
    if (isRefundEvent(type)) {
        const std::string captureId = captureIdOfRefund(resource);
        auto payment = ctx_.db.read([&](db::Connection &c) {
            PaymentStore payments(c);
            std::optional<Payment> p;
            if (paypal::isPlainId(captureId))
                p = payments.byCaptureId(captureId);
            if (!p)
                if (auto id = parseInteger(text(resource, "custom_id")))
                    p = payments.byId(*id);
            return p;
        });
        // A payment already refunded or reversed still counts, because further partial refunds may
        // follow the first.
        return payment && payment->provider == "paypal"
            && (payment->status == "completed" || payment->status == "refunded" || payment->status == "reversed");
    }
    return false;
}

WebhookAnswer PayPalPayments::webhook(const paypal::WebhookHeaders &headers, const std::string &body)
{
    // Everything that costs no call to PayPal comes first: a flood of forged notifications must
    // not turn into as many calls (nor hold the workers while PayPal is slow).
    const json event = json::parse(body, nullptr, false);
    // Parsing is told not to throw: text that is not JSON gives a discarded value, which is no
    // object and is refused here.
    if (!event.is_object())
        return WebhookAnswer::Refused;
    for (const std::string *h : {&headers.authAlgo, &headers.certUrl, &headers.transmissionId, &headers.transmissionSig,
                                 &headers.transmissionTime})
        if (h->empty() || h->size() > 1024)
            return WebhookAnswer::Refused;
    if (!paypal::isPlainId(headers.transmissionId) || !api_.trustsCertUrl(headers.certUrl))
        return WebhookAnswer::Refused;
    const std::int64_t now = ctx_.now();
    const std::int64_t window = ctx_.settings.paypalWebhookWindowSeconds;
    const auto sent = paypal::parseTransmissionTime(headers.transmissionTime);
    // With a window of 300 seconds, a notification dated from 300 seconds ago to 300 seconds ahead
    // is let through, both ends included.
    if (!sent || *sent < now - window || *sent > now + window)
        return WebhookAnswer::Refused;
    // Accepted without asking PayPal to verify it: nothing would be done with it either way.
    if (!couldChangeSomething(event))
        return WebhookAnswer::Accepted;

    using State = Transmissions::State;
    // Kept for twice the window because the sender's time may lie ahead: with 300 seconds, one
    // dated 300 ahead passes the time check for another 600 seconds, and is remembered that long
    // unless the memory fills up.
    if (auto known = transmissions_.claim(headers.transmissionId, now, 2 * window)) {
        if (*known == State::InFlight)
            return WebhookAnswer::Busy; // the same one is being handled right now
        return *known == State::Accepted ? WebhookAnswer::Accepted : WebhookAnswer::Refused;
    }
    // Gives the place back on every way out, the Busy answer and exceptions included. It is built
    // just before the count goes up, so each increment has its decrement.
    struct Slot {
        std::atomic<int> &count;
        ~Slot() { --count; }
    } slot {handling_};
    // With a limit of 2, the third at the same time counts 3 and is turned away. Its claim is
    // dropped first, so that the next delivery is not taken for one in flight.
    if (++handling_ > std::max(1, ctx_.settings.paypalVerifications)) {
        transmissions_.forget(headers.transmissionId);
        return WebhookAnswer::Busy;
    }
    try {
        if (!api_.verifyWebhook(headers, body)) {
            transmissions_.finish(headers.transmissionId, State::Refused);
            return WebhookAnswer::Refused;
        }
        // Remembered as accepted only after the work is done; if handling throws, the claim is
        // forgotten below and a repeat starts over.
        const WebhookAnswer answer = handleVerified(event);
        transmissions_.finish(headers.transmissionId, State::Accepted);
        return answer;
    } catch (...) {
        // PayPal sends it again; then it is handled afresh.
        transmissions_.forget(headers.transmissionId);
        throw;
    }
}

WebhookAnswer PayPalPayments::handleVerified(const json &event)
{
    const std::string type = text(event, "event_type");
    const json resource = event.contains("resource") ? event["resource"] : json();
    if (type == "CHECKOUT.ORDER.APPROVED") {
        // The outcome is not needed: a declined or unapproved capture is a result like any other,
        // while a failed call to PayPal throws and leaves the notification to be sent again.
        if (auto payment = byOrder(text(resource, "id")))
            capture(*payment);
    } else if (isCaptureEvent(type)) {
        // The event says what happened; what counts is the order as PayPal shows it now.
        const std::string orderId = orderIdOfCapture(resource);
        if (auto payment = byOrder(orderId); payment && payment->status == "pending")
            settle(*payment, api_.getOrder(orderId));
    } else if (isRefundEvent(type)) {
        refund(resource, type == "PAYMENT.CAPTURE.REFUNDED" ? "refunded" : "reversed", text(event, "id"));
    }
    // Any other event is not about money we credit.
    return WebhookAnswer::Accepted;
}

// Money paid back takes back the tokens it bought, as far as they are still unspent: tokens
// already spent on contacts stay spent, and the payment records how many were taken back.
void PayPalPayments::refund(const json &resource, const std::string &kind, const std::string &eventId)
{
    const std::string captureId = captureIdOfRefund(resource);
    // This id tells a repeated notification from a further refund of the same payment; the event's
    // own id stands in when the resource has none.
    const std::string refundId = text(resource, "id").empty() ? eventId : text(resource, "id");
    if (refundId.empty())
        return;
    const std::int64_t at = ctx_.now();
    ctx_.db.write([&](db::Connection &c) {
        PaymentStore payments(c);
        std::optional<Payment> payment;
        if (paypal::isPlainId(captureId))
            payment = payments.byCaptureId(captureId);
        if (!payment) {
            auto id = parseInteger(text(resource, "custom_id"));
            if (id)
                payment = payments.byId(*id);
        }
        // The fallback by custom_id can find a payment of any provider, so the provider is checked
        // here.
        if (!payment || payment->provider != "paypal")
            return;
        if (payment->status != "completed" && payment->status != "refunded" && payment->status != "reversed")
            return;

        // The whole purchase is owed unless a smaller amount in the payment's own currency is
        // given below.
        std::int64_t owed = payment->tokens;
        const auto paidMinor = paypal::parseAmount(payment->amount);
        std::string amountText = payment->amount + " " + payment->currency;
        if (resource.contains("amount")) {
            const json &amount = resource["amount"];
            const auto refundMinor = paypal::parseAmount(text(amount, "value"));
            amountText = text(amount, "value") + " " + text(amount, "currency_code");
            // A partial refund takes back its share of the tokens.
            if (refundMinor && paidMinor && *paidMinor > 0 && text(amount, "currency_code") == payment->currency
                && *refundMinor < *paidMinor)
                owed = payment->tokens * *refundMinor / *paidMinor;
        }
        // Several refunds together never take more than was bought: after those 25, a refund that
        // owes all 100 takes at most 75.
        owed = std::max<std::int64_t>(0, std::min(owed, payment->tokens - payments.tokensTakenBack(payment->id)));
        UserStore users(c);
        // The balance is locked before the share is worked out, so it cannot change between this
        // line and spend(). If 75 are owed and 40 are left, 40 are taken.
        const std::int64_t balance = users.lockBalance(payment->userId).value_or(0);
        const std::int64_t taken = std::min(owed, balance);
        // Recording comes before spending: a refund id already on record ends the transaction
        // here, before any token is taken a second time.
        if (!payments.addRefund(payment->id, refundId, kind, amountText, taken, at))
            return; // seen before
        if (taken > 0)
            users.spend(payment->userId, taken);
    });
}

// Asks PayPal about payments that have been pending for longer than `olderThanSeconds` and
// settles, cancels or fails them. The list is read once; a payment settled by another path
// meanwhile is sorted out by the checks in capture(), settle() and cancelPending().
PayPalPayments::Reconciled PayPalPayments::reconcile(std::int64_t olderThanSeconds, ReconcileLimits limits)
{
    Reconciled report;
    const auto pending = ctx_.db.read(
        [&](db::Connection &c) { return PaymentStore(c).pendingBefore("paypal", ctx_.now() - olderThanSeconds); });
    // PayPal answers each question in its own time: several are asked at once, and after the
    // deadline no further one is started (those left are still pending for the next run).
    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    std::mutex mutex;
    std::size_t next = 0;
    // Runs on several threads at once, so the report is touched only under the mutex, while PayPal
    // and the database are asked without it. Errors are caught per payment: one that fails does
    // not stop the rest, and an exception leaving a thread would end the process.
    auto examineOne = [&](const Payment &p) {
        PayPalOutcome outcome = PayPalOutcome::NotApproved;
        try {
            std::optional<paypal::Order> order;
            try {
                order = api_.getOrder(p.checkoutToken);
            } catch (const paypal::PayPalError &e) {
                // Only a 404 means that the order does not exist and leaves `order` empty. Any
                // other failure says nothing about the payment, so it goes to the errors and the
                // payment is left as it is.
                if (e.kind != paypal::FailureKind::Status || e.status != 404)
                    throw;
            }
            if (!order) {
                // PayPal never made this order (its creation failed half-way): nothing can be paid.
                ctx_.db.write(
                    [&](db::Connection &c) { PaymentStore(c).fail(p.id, "no such order at PayPal", ctx_.now()); });
                outcome = PayPalOutcome::Failed;
            } else if (order->status == "APPROVED") {
                outcome = capture(p);
            } else if (order->status == "COMPLETED") {
                outcome = settle(p, *order);
            } else if (order->status == "CREATED" || order->status == "PAYER_ACTION_REQUIRED"
                       || order->status == "VOIDED") {
                // Never approved in time (or voided): the buyer left. A capture in flight keeps it open.
                outcome = cancelPending(p);
            }
        } catch (const std::exception &e) {
            std::lock_guard lock(mutex);
            ++report.examined;
            report.errors.push_back("payment " + std::to_string(p.id) + ": " + e.what());
            return;
        }
        std::lock_guard lock(mutex);
        ++report.examined;
        switch (outcome) {
        case PayPalOutcome::Credited:
        case PayPalOutcome::AlreadyCredited:
            ++report.credited;
            break;
        case PayPalOutcome::Cancelled:
            ++report.cancelled;
            break;
        case PayPalOutcome::Declined:
        case PayPalOutcome::Failed:
            ++report.failed;
            break;
        // Also an order status not named above ends here, with the payment untouched.
        default:
            ++report.pending;
        }
    };
    auto worker = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mutex);
                // The deadline is checked before an index is taken, so each index taken is also
                // examined and `next` stays an exact count of the payments begun.
                if (next >= pending.size() || std::chrono::steady_clock::now() >= deadline)
                    return;
                i = next++;
            }
            examineOne(pending[i]);
        }
    };
    // No more workers than payments: 3 pending with 8 allowed makes 3, and a limit below 1 counts
    // as 1.
    const std::size_t workers =
        std::min<std::size_t>(pending.size(), static_cast<std::size_t>(std::max(1, limits.parallel)));
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is a worker too; with nothing pending no thread is
    // made and worker() returns at once.
    for (std::size_t w = 1; w < workers; ++w)
        threads.emplace_back(worker);
    worker();
    for (auto &t : threads)
        t.join();
    // Read without the lock, which is fine only after the joins.
    report.left = static_cast<int>(pending.size() - next);
    return report;
}

// Nothing returned means that `user` is neither a known e-mail address nor a username, which the
// caller can tell from a user without payments (an empty list). The address is tried first; an
// empty `user` hands list() no user id.
std::optional<std::vector<Payment>> listPayments(Context &context, const std::string &user)
{
    return context.db.read([&](db::Connection &c) -> std::optional<std::vector<Payment>> {
        std::optional<std::int64_t> userId;
        if (!user.empty()) {
            UserStore users(c);
            userId = users.idByEmail(user);
            if (!userId)
                userId = users.idByUsername(user);
            if (!userId)
                return std::nullopt;
        }
        return PaymentStore(c).list(userId);
    });
}

} // namespace tolvana
