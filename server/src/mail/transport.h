// Where rendered messages go: an SMTP relay (libcurl) or a folder of .eml files.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "mail/message.h"

namespace tolvana::mail {

// The message did not go out; what is said is for the operator's `mail list` (never a secret).
class SendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Throws SendError when the message did not go out (it is tried again later).
    virtual void send(const Message &message) = 0;
    virtual std::string describe() const = 0; // for the log: where messages go
};

struct SmtpSettings {
    std::string url;       // smtp://HOST:PORT or smtps://HOST:PORT
    bool insecure = false; // smtp:// without STARTTLS
    std::string user;
    std::string password; // only here, never in the settings
    std::string caFile;   // trust this certificate authority instead of the system's
    std::chrono::seconds timeout {30};
};
// Throws std::invalid_argument for a URL that is neither smtp:// nor smtps://.
std::unique_ptr<Transport> smtpTransport(SmtpSettings settings);

// Each message as DIR/<time>-<id>.eml, written to a temporary name first and renamed, so that a
// reader of the folder never sees half a message.
std::unique_ptr<Transport> directoryTransport(const std::string &dir);

} // namespace tolvana::mail
