// Fuzz target: the form body encoder (Backend::encodeForm) against an independent decoder of
// application/x-www-form-urlencoded bodies. Whatever the fields hold, decoding the body must give
// back exactly the same fields in the same order, and the body may hold only the characters the
// encoding allows.
//
// Input: the fields' names and values in turn, separated by NUL bytes, each read as UTF-8 (bytes
// that are not UTF-8 become U+FFFD, as text typed into the App never holds them). An odd count
// leaves the last value empty.

#include "wire/backend.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

using tolvana::FormFields;
namespace Backend = tolvana::Backend;

namespace {

[[noreturn]] void fail(const char *what, const QByteArray &body)
{
    std::fprintf(stderr, "fuzz_client_form: %s\nbody: %s\n", what, body.constData());
    std::abort();
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One component: '+' is a space, %XX a byte; the bytes are UTF-8. None when malformed.
std::optional<QString> decodeComponent(const QByteArray &text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            bytes.append(char(hi * 16 + lo));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    const QString decoded = QString::fromUtf8(bytes);
    if (decoded.toUtf8() != bytes)
        return std::nullopt; // not UTF-8
    return decoded;
}

// The whole body: "&"-separated pairs, each split at its first "=". An empty body has no fields.
std::optional<FormFields> decodeForm(const QByteArray &body)
{
    FormFields fields;
    if (body.isEmpty())
        return fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            return std::nullopt;
        const auto name = decodeComponent(pair.left(eq));
        const auto value = decodeComponent(pair.mid(eq + 1));
        if (!name || !value)
            return std::nullopt;
        fields.append({*name, *value});
    }
    return fields;
}

bool allowedOnTheWire(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == '+' || c == '%' || c == '=' || c == '&';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    FormFields fields;
    if (!input.isEmpty()) {
        const QList<QByteArray> parts = input.split('\0');
        for (qsizetype i = 0; i < parts.size(); i += 2) {
            fields.append(
                {QString::fromUtf8(parts[i]), i + 1 < parts.size() ? QString::fromUtf8(parts[i + 1]) : QString()});
        }
    }

    const QByteArray body = Backend::encodeForm(fields);
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (!allowedOnTheWire(body[i]))
            fail("a character the form encoding does not allow", body);
        if (body[i] == '%') {
            // Two upper-case hexadecimal digits after every "%".
            for (int k = 1; k <= 2; ++k) {
                const char h = i + k < body.size() ? body[i + k] : '\0';
                if (!((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F')))
                    fail("a percent escape that is not two upper-case hexadecimal digits", body);
            }
        }
    }
    // Each component alone encodes the same way as inside the body.
    QByteArray joined;
    for (const auto &[name, value] : fields) {
        if (!joined.isEmpty())
            joined.append('&');
        joined.append(Backend::encodeFormComponent(name) + '=' + Backend::encodeFormComponent(value));
    }
    if (joined != body)
        fail("the body is not its components joined", body);

    const std::optional<FormFields> decoded = decodeForm(body);
    if (!decoded)
        fail("the body does not decode", body);
    // An empty body stands for no fields; one field with an empty name and value is written "=".
    if (*decoded != fields)
        fail("the fields did not come back exactly", body);
    return 0;
}
