#include "mail/message.h"

#include <sodium.h>

#include <ctime>
#include <stdexcept>

#include "util.h"

namespace tolvana::mail {
namespace {

std::string base64(std::string_view bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// A body part's content in base64 lines of 76 characters: any text goes through unchanged, a
// line holding a lone "." or "From " included.
std::string base64Lines(std::string_view bytes)
{
    const std::string all = base64(bytes);
    std::string out;
    for (std::size_t i = 0; i < all.size(); i += 76)
        out += all.substr(i, 76) + "\r\n";
    return out;
}

// Plain text with bare LF line ends as CRLF (the parts are base64, so this is only for readers
// that decode and show the text as it is).
std::string crlf(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

bool isAtext(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("!#$%&'*+-/=?^_`{|}~ ").find(c) != std::string_view::npos;
}

// A display name: as it is when it is plain ASCII words, else an encoded-word.
std::string displayName(const std::string &name)
{
    bool plain = !name.empty();
    for (char c : name)
        if (!isAtext(c))
            plain = false;
    return plain ? name : encodeHeaderText(name);
}

std::string mailboxHeader(const Mailbox &m)
{
    if (!deliverableAddress(m.address))
        throw std::invalid_argument("not a deliverable address");
    if (m.name.empty())
        return m.address;
    return displayName(m.name) + " <" + m.address + ">";
}

} // namespace

bool deliverableAddress(const std::string &address)
{
    if (!looksLikeEmail(address))
        return false;
    for (unsigned char c : address)
        if (c >= 0x80 || std::string_view("<>()[]\\,;:\"").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

std::optional<Mailbox> parseMailbox(const std::string &text)
{
    for (unsigned char c : text)
        if (c < ' ' || c == 0x7f)
            return std::nullopt;
    Mailbox m;
    auto open = text.rfind('<');
    if (open == std::string::npos) {
        m.address = text;
    } else {
        if (text.back() != '>')
            return std::nullopt;
        m.address = text.substr(open + 1, text.size() - open - 2);
        m.name = text.substr(0, open);
        while (!m.name.empty() && m.name.back() == ' ')
            m.name.pop_back();
        while (!m.name.empty() && m.name.front() == ' ')
            m.name.erase(0, 1);
        if (m.name.size() >= 2 && m.name.front() == '"' && m.name.back() == '"')
            m.name = m.name.substr(1, m.name.size() - 2);
    }
    if (!deliverableAddress(m.address))
        return std::nullopt;
    return m;
}

std::string encodeHeaderText(const std::string &text)
{
    std::string clean = text;
    for (auto &c : clean)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = ' ';
    bool ascii = true;
    for (unsigned char c : clean)
        if (c >= 0x80)
            ascii = false;
    // Plain ASCII that does not look like an encoded-word goes as it is; a header line is folded
    // by no one here, so long subjects are encoded too (each encoded-word stays short).
    if (ascii && clean.find("=?") == std::string::npos && clean.size() <= 70)
        return clean;
    // Encoded-words of at most 75 characters, never splitting a UTF-8 sequence.
    std::string out;
    std::size_t i = 0;
    while (i < clean.size()) {
        std::size_t end = std::min(clean.size(), i + 42);
        while (end < clean.size() && end > i && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80)
            --end;
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + base64(std::string_view(clean).substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::string rfc5322Date(std::int64_t epochSeconds)
{
    std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm tm {};
    gmtime_r(&t, &tm);
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string render(const Message &m)
{
    for (char c : m.messageId)
        if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>')
            throw std::invalid_argument("not a message id");
    // The boundary follows from the Message-ID, so that the same message renders the same bytes
    // every time it is sent; base64 parts can never contain it (it has characters base64 lacks).
    const std::string boundary = "=_tolvana_" + sha256Hex(m.messageId).substr(0, 24);
    std::string out;
    out += "From: " + mailboxHeader(m.from) + "\r\n";
    out += "To: " + mailboxHeader(m.to) + "\r\n";
    out += "Subject: " + encodeHeaderText(m.subject) + "\r\n";
    out += "Date: " + rfc5322Date(m.createdAt) + "\r\n";
    out += "Message-ID: <" + m.messageId + ">\r\n";
    for (const auto &[name, value] : m.headers) {
        if (name.empty() || name.size() > 60)
            throw std::invalid_argument("not a header name");
        for (char c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                throw std::invalid_argument("not a header name");
        for (char c : value)
            if (c < ' ' || c > '~')
                throw std::invalid_argument("not a header value");
        out += name + ": " + value + "\r\n";
    }
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n";
    out += "\r\n";
    out += "--" + boundary + "\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += base64Lines(crlf(m.text));
    out += "--" + boundary + "\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += base64Lines(crlf(m.html));
    out += "--" + boundary + "--\r\n";
    return out;
}

} // namespace tolvana::mail
