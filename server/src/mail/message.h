// One outgoing e-mail and its MIME form: multipart/alternative with a plain-text and an HTML
// part, UTF-8 headers encoded, a Date and a Message-ID that stay the same however often the
// message is sent again. Nothing in a field can add a header: line breaks and other control
// characters never reach the header block raw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvana::mail {

// "Tolvana <no-reply@example.com>" or a bare address, read apart.
struct Mailbox {
    std::string name; // may be empty
    std::string address;
};
// Nothing when the text is not one mailbox whose address can go into an SMTP command as it is.
std::optional<Mailbox> parseMailbox(const std::string &text);
// An address that can go into "MAIL FROM:<…>" / "RCPT TO:<…>" and a To header unchanged.
bool deliverableAddress(const std::string &address);

struct Message {
    std::string messageId; // without the angle brackets: "…@domain"
    Mailbox from;
    Mailbox to;
    std::string subject;
    std::string text;           // the plain-text part
    std::string html;           // the HTML part: whatever came from a user is escaped already
    std::int64_t createdAt = 0; // seconds since the epoch: the Date header
    // Further headers (List-Unsubscribe): a name of letters, digits and dashes, a value of
    // printable ASCII; render() refuses anything else rather than let it shape the header block.
    std::vector<std::pair<std::string, std::string>> headers;
};

// The whole message as it goes over the wire (CRLF line ends). Throws std::invalid_argument when
// the sender or the recipient cannot be written safely.
std::string render(const Message &m);

// An encoded-word (RFC 2047, base64, UTF-8) when the text needs one, else the text itself.
// Control characters become spaces first.
std::string encodeHeaderText(const std::string &text);

// "Mon, 04 Jan 2027 11:45:51 +0000"
std::string rfc5322Date(std::int64_t epochSeconds);

} // namespace tolvana::mail
