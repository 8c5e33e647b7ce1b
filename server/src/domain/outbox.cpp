/*
 * Stores outgoing e-mail in the database and delivers it from a background thread. queue writes a
 * message within the caller's transaction, and after the commit wake cuts the thread's wait short;
 * run then calls deliverDue, which claims one message at a time, opens it, sends it and records
 * success or failure. A claim carries this instance's claimant_ and a time limit, so that several
 * instances can share one table. mutex_ guards woken_ and stopping_, through which the other
 * threads reach the loop.
 */
#include "domain/outbox.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "domain/account_codes.h"
#include "util.h"

namespace tolvana {

Outbox::Outbox(Context &context) : ctx_(context), claimant_(randomToken().substr(0, 24))
{
    if (!enabled())
        return;
    auto from = mail::parseMailbox(ctx_.settings.mailFrom);
    if (!from)
        throw std::invalid_argument("--mail-from wants one address, as in \"Tolvana <no-reply@example.com>\"");
    from_ = *from;
    domain_ = from_.address.substr(from_.address.find('@') + 1);
}

Outbox::~Outbox() { stop(); }

// Only the prefix "sealed:" at the very start marks sealed text, so a message stored while no key
// was set can still be sent after one is configured. No value means that it cannot be opened here.
std::optional<std::string> Outbox::opened(const std::string &stored)
{
    if (stored.rfind("sealed:", 0) != 0)
        return stored;
    if (!ctx_.keys)
        return std::nullopt;
    return ctx_.keys->open(stored);
}

std::optional<std::int64_t> Outbox::queue(db::Connection &c, const std::string &to, std::optional<std::int64_t> userId,
                                          const std::string &kind, const MailContent &content)
{
    if (!enabled())
        return std::nullopt;
    OutboxMessage m;
    // Made once and stored with the message, so each attempt carries the same id and a repeated
    // delivery can be recognized as one.
    m.messageId = randomToken().substr(0, 32) + "@" + domain_;
    m.recipient = to;
    m.subject = content.subject;
    // Sealed until sent: a queued message may hold a code, or a contact's details.
    m.text = ctx_.keys ? ctx_.keys->seal(content.text) : content.text;
    m.html = ctx_.keys ? ctx_.keys->seal(content.html) : content.html;
    if (!content.headers.empty()) {
        const std::string headers = nlohmann::json(content.headers).dump();
        m.headers = ctx_.keys ? ctx_.keys->seal(headers) : headers;
    }
    m.kind = kind;
    m.userId = userId;
    m.createdAt = ctx_.now();
    return OutboxStore(c).add(m);
}

// The flag is kept until run reads it, so a wake during a delivery is not lost: the next wait ends
// at once.
void Outbox::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

// A running thread is stopped and joined first, because it uses the transport that is replaced
// here.
void Outbox::start(std::unique_ptr<mail::Transport> transport)
{
    stop();
    transport_ = std::move(transport);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    halt_ = false;
    thread_ = std::thread([this] { run(); });
}

// halt_ ends deliverDue between two messages and stopping_ ends the wait in run. A send in
// progress is waited for, so this can take as long as the transport does. Without a running thread
// it does nothing more, so repeated calls are fine.
void Outbox::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    halt_ = true;
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// Doubles with each attempt up to an hour. A base of 60 gives 60, 120, 240 and so on; the seventh
// attempt would give 3840 and is cut to 3600. A base above an hour is its own cap and stays
// constant.
std::int64_t Outbox::backoff(std::int64_t attempts) const
{
    const std::int64_t base = std::max<std::int64_t>(1, ctx_.settings.mailRetrySeconds);
    const std::int64_t cap = std::max<std::int64_t>(base, 3600);
    std::int64_t delay = base;
    for (std::int64_t i = 1; i < attempts && delay < cap; ++i)
        delay *= 2;
    return std::min(delay, cap);
}

// Has to outlast one send, or another instance could claim the message while it is still on its
// way. A timeout of 30 seconds gives 61.
std::int64_t Outbox::leaseSeconds() const { return 2 * std::max(1, ctx_.settings.smtpTimeoutS) + 1; }

int Outbox::deliverDue(mail::Transport &transport, std::optional<std::int64_t> only)
{
    int sent = 0;
    for (;;) {
        if (halt_)
            return sent;
        const std::int64_t now = ctx_.now();
        // A cheap read first, so that an idle pass takes no write transaction.
        if (!ctx_.db.read([&](db::Connection &c) { return OutboxStore(c).anyDue(now); }))
            return sent;
        // One at a time, since the lease is measured for a single message and would run out for
        // those waiting behind a slow one.
        auto claimed = ctx_.db.write(
            [&](db::Connection &c) { return OutboxStore(c).claim(claimant_, now, now + leaseSeconds(), 1, only); });
        if (claimed.empty())
            return sent;
        const OutboxMessage &m = claimed.front();
        mail::Message message;
        message.messageId = m.messageId;
        message.from = from_;
        message.to = {"", m.recipient};
        message.subject = m.subject;
        auto text = opened(m.text), html = opened(m.html);
        if (!text || !html) {
            // Never sent sealed: another instance, with its own key, may open it.
            recordFailure(m, "sealed with another key: every instance needs the same --code-key-file");
            // With `only` set a failure ends the call, so a single message is not tried again in
            // this loop.
            if (only)
                return sent;
            continue;
        }
        message.text = *text;
        message.html = *html;
        if (!m.headers.empty()) {
            auto headers = opened(m.headers);
            auto parsed = headers ? nlohmann::json::parse(*headers, nullptr, false) : nlohmann::json();
            if (!parsed.is_array()) {
                recordFailure(m, "its headers cannot be read");
                if (only)
                    return sent;
                continue;
            }
            for (const auto &h : parsed)
                message.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
        }
        message.createdAt = m.createdAt;
        try {
            transport.send(message);
        } catch (const std::exception &e) {
            recordFailure(m, e.what());
            if (only)
                return sent;
            continue;
        }
        // Marked only after the transport has accepted it, so a stop in between leaves the message
        // unsent in the table instead of losing it.
        ctx_.db.write([&](db::Connection &c) { OutboxStore(c).markSent(m.id, ctx_.now()); });
        ++sent;
    }
}

void Outbox::recordFailure(const OutboxMessage &m, const std::string &error)
{
    const std::int64_t now = ctx_.now();
    // An address no relay could take never will: failed at once.
    std::optional<std::int64_t> next;
    // The next attempt has to fall within the retry window, counted from windowStart. With a
    // window of 600 seconds, a retry due 580 seconds after the start is planned and one due at 640
    // is not; `next` then stays empty.
    if (mail::deliverableAddress(m.recipient)
        && now + backoff(m.attempts) <= m.windowStart + ctx_.settings.mailRetryWindow)
        next = now + backoff(m.attempts);
    ctx_.db.write([&](db::Connection &c) { OutboxStore(c).markAttemptFailed(m.id, claimant_, next, error); });
}

void Outbox::run()
{
    for (;;) {
        try {
            deliverDue(*transport_);
        } catch (const std::exception &e) {
            // The database is away for a moment: the next pass tries again.
            std::cerr << nlohmann::json {{"event", "mail_error"}, {"message", e.what()}}.dump() << std::endl;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // The poll finds retries that have come due and messages queued without a wake. The lower
        // limit of 1 ms keeps a zero setting from turning this into a busy loop.
        cv_.wait_for(lock, std::chrono::milliseconds(std::max(1, ctx_.settings.mailPollMs)),
                     [&] { return woken_ || stopping_; });
        woken_ = false;
        if (stopping_)
            return;
    }
}

// Turns the settings into a transport, or into nullptr with e-mail off, and throws on
// contradictions so that they show at setup instead of at the first message.
std::unique_ptr<mail::Transport> mailTransport(const Settings &s, std::string smtpPassword)
{
    if (!s.smtpUrl.empty() && !s.mailDir.empty())
        throw std::invalid_argument("--smtp-url and --mail-dir do not go together: messages go one way");
    if (!s.mailEnabled())
        return nullptr;
    if (s.mailFrom.empty())
        throw std::invalid_argument("e-mail needs a sender: --mail-from \"Tolvana <no-reply@example.com>\"");
    if (!mail::parseMailbox(s.mailFrom))
        throw std::invalid_argument("--mail-from wants one address, as in \"Tolvana <no-reply@example.com>\"");
    if (!s.mailDir.empty())
        return mail::directoryTransport(s.mailDir);
    mail::SmtpSettings smtp;
    smtp.url = s.smtpUrl;
    smtp.insecure = s.smtpInsecure;
    smtp.user = s.smtpUser;
    smtp.password = std::move(smtpPassword);
    smtp.caFile = s.smtpCaFile;
    smtp.timeout = std::chrono::seconds(std::max(1, s.smtpTimeoutS));
    // Tests smtp.password because the parameter has been moved from. User and password go
    // together; neither of them is accepted too, for a relay that asks for no login.
    if (!smtp.password.empty() && smtp.user.empty())
        throw std::invalid_argument("an SMTP password without --smtp-user");
    if (smtp.password.empty() && !smtp.user.empty())
        throw std::invalid_argument(
            "--smtp-user without a password: set TOLVANA_SMTP_PASSWORD or use --smtp-password-file FILE");
    return mail::smtpTransport(std::move(smtp));
}

} // namespace tolvana
