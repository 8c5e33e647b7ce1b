// E-mail through the outbox: notices are queued in the transaction of the change they report,
// and a sender thread in each instance claims due messages, sends them and records the outcome.
// A message is sent at least once: one whose sender died after claiming it is claimed again when
// the claim runs out, and goes out with the same Message-ID.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "domain/context.h"
#include "mail/message.h"
#include "mail/transport.h"
#include "store/outbox_store.h"

namespace tolvana {

// What a notice says, in both forms; the HTML has every user-given text escaped.
struct MailContent {
    std::string subject, text, html;
    // Headers of its own beside the usual ones (List-Unsubscribe).
    std::vector<std::pair<std::string, std::string>> headers;
};

class Outbox {
public:
    // Throws std::invalid_argument when e-mail is on and --mail-from is not one mailbox.
    explicit Outbox(Context &context);
    ~Outbox();

    bool enabled() const { return ctx_.settings.mailEnabled(); }

    // Queues a message within the caller's write transaction (committed or dropped with it).
    // With e-mail off nothing is queued: nothing would ever send it. Returns the message's id.
    std::optional<std::int64_t> queue(db::Connection &c, const std::string &to, std::optional<std::int64_t> userId,
                                      const std::string &kind, const MailContent &content);
    // Tells this instance's sender that something was queued (after the commit).
    void wake();

    // Starts the sender thread with this transport; stop() (or the destructor) ends it.
    void start(std::unique_ptr<mail::Transport> transport);
    void stop();

    // One pass of the sender: every message due now, one claim at a time. Returns how many went
    // out. Used by the thread, and by the commands with their own transport.
    // With `only`, just that message (when it is due and nobody holds it).
    int deliverDue(mail::Transport &transport, std::optional<std::int64_t> only = std::nullopt);

    // A stored body as it was queued (bodies are sealed while they wait).
    // Nothing when it was sealed with another instance's key.
    std::optional<std::string> opened(const std::string &stored);

    // The delay before attempt `attempts + 1` after `attempts` failed ones.
    std::int64_t backoff(std::int64_t attempts) const;
    // How long a claim holds: longer than one send may take.
    std::int64_t leaseSeconds() const;

private:
    void run();
    void recordFailure(const OutboxMessage &m, const std::string &error);

    Context &ctx_;
    mail::Mailbox from_;
    std::string domain_;
    const std::string claimant_; // this instance
    std::unique_ptr<mail::Transport> transport_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    bool stopping_ = false;
    std::atomic<bool> halt_ {false}; // the pass in progress ends after its current message
};

// The transport the settings name (an SMTP relay, or a folder); null when e-mail is off. Throws
// std::invalid_argument for settings that do not go together. `smtpPassword` goes into the
// transport only.
std::unique_ptr<mail::Transport> mailTransport(const Settings &settings, std::string smtpPassword);

} // namespace tolvana
