/*
 * Makes and checks the six-digit codes of an authenticator app and produces what the app needs for
 * setup. A fresh secret goes through base32() into the otpauth address, which can be drawn as a QR
 * code. At sign-in verify() recomputes the codes around the current time with code() and returns
 * the step that matched. Nothing is stored here: the caller keeps the secret and the last step
 * used.
 */
#include "domain/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <qrencode.h>
#include <sodium.h>

#include <memory>
#include <sstream>

#include "util.h"

namespace tolvana::totp {

std::string newSecret()
{
    std::string s(20, '\0');
    randombytes_buf(s.data(), s.size());
    return s;
}

std::string base32(std::string_view bytes)
{
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        // At most four bits wait from the byte before, so twelve matter at a time; older ones
        // shift out at the top or are masked off by the 31.
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // Leftover bits are filled up with zeros on the right. The single byte "f" (01100110) gives
    // 01100 = M, then 110 becomes 11000 = Y: "MY".
    if (bits > 0)
        out += alphabet[(buffer << (5 - bits)) & 31];
    return out;
}

std::string code(std::string_view secret, std::int64_t step, int digits)
{
    unsigned char counter[8];
    // The counter is hashed as eight bytes with the highest first, whatever the machine's byte
    // order.
    for (int i = 7; i >= 0; --i) {
        counter[i] = static_cast<unsigned char>(step & 0xff);
        step >>= 8;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), counter, sizeof counter, mac, &length);
    // The low four bits of the last byte choose where to read, 0 to 15, so the four bytes taken
    // end at 18 at most, inside the 20 of SHA-1. The top bit is cleared to keep the number within
    // 31 bits.
    const int offset = mac[length - 1] & 0x0f;
    const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24)
        | (static_cast<std::uint32_t>(mac[offset + 1]) << 16) | (static_cast<std::uint32_t>(mac[offset + 2]) << 8)
        | static_cast<std::uint32_t>(mac[offset + 3]);
    // `digits` must be 1 to 9: ten to the tenth no longer fits in 32 bits.
    std::uint32_t modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    // Leading zeros are lost in the number and put back: 42 becomes "000042".
    std::string out = std::to_string(binary % modulus);
    return std::string(static_cast<std::size_t>(digits) - out.size(), '0') + out;
}

std::optional<std::int64_t> verify(std::string_view secret, std::string_view given, std::int64_t now,
                                   std::int64_t lastStep)
{
    // The comparison below reads exactly six bytes, so the length is settled first.
    if (given.size() != 6)
        return std::nullopt;
    for (char ch : given)
        if (ch < '0' || ch > '9')
            return std::nullopt;
    // At now = 59 the current step is 1, and steps 0, 1 and 2 are tried.
    const std::int64_t current = now / kStep;
    std::optional<std::int64_t> found;
    for (std::int64_t step = current - 1; step <= current + 1; ++step) {
        const std::string expected = code(secret, step);
        // Every candidate is compared, in constant time, whichever matches.
        if (sodium_memcmp(expected.data(), given.data(), 6) == 0 && step > lastStep)
            found = step;
    }
    // The caller must keep this step and pass it as `lastStep` next time, or the same code would
    // work again.
    return found;
}

std::string provisioningUri(const std::string &issuer, const std::string &account, std::string_view secret)
{
    // Encodes byte by byte, so a colon inside an account becomes %3A and cannot pass for the one
    // after the issuer.
    auto encode = [](const std::string &s) {
        std::string out;
        for (unsigned char ch : s) {
            if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
                out += static_cast<char>(ch);
            } else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", ch);
                out += buf;
            }
        }
        return out;
    };
    return "otpauth://totp/" + encode(issuer) + ":" + encode(account) + "?secret=" + base32(secret)
        + "&issuer=" + encode(issuer) + "&algorithm=SHA1&digits=6&period=30";
}

std::string qrSvg(const std::string &text, const std::string &label)
{
    std::unique_ptr<QRcode, void (*)(QRcode *)> qr(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                   QRcode_free);
    if (!qr)
        return {};
    // Four empty modules on each side are the quiet zone scanners need. A code 25 wide becomes 33
    // units, shown at 165 pixels.
    const int width = qr->width, margin = 4, size = width + 2 * margin;
    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"" << htmlEscape(label)
      << "\" viewBox=\"0 0 " << size << " " << size << "\" width=\"" << size * 5 << "\" height=\"" << size * 5
      << "\" shape-rendering=\"crispEdges\"><rect width=\"" << size << "\" height=\"" << size
      << "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    // The lowest bit of each byte says whether the module is black; the others hold the library's
    // own marks.
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            if (qr->data[y * width + x] & 1)
                o << "M" << x + margin << " " << y + margin << "h1v1h-1z";
    o << "\"/></svg>";
    return o.str();
}

} // namespace tolvana::totp
