// Time-based one-time passwords (RFC 6238 over HMAC-SHA1, 30-second steps, 6 digits) for the
// staff console's second factor, the base32 form authenticator apps read, and the QR code of the
// otpauth:// address as SVG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvana::totp {

constexpr std::int64_t kStep = 30;

// 20 random bytes.
std::string newSecret();
// RFC 4648 base32 without padding.
std::string base32(std::string_view bytes);
// The code for the counter `step` with `digits` digits (zero-padded).
std::string code(std::string_view secret, std::int64_t step, int digits = 6);
// The step of `code` within one step of `now` (a clock a little off still works), if it is
// later than `lastStep` (a code is used once); nothing otherwise.
std::optional<std::int64_t> verify(std::string_view secret, std::string_view code, std::int64_t now,
                                   std::int64_t lastStep);
// otpauth://totp/ISSUER:ACCOUNT?secret=…&issuer=ISSUER
std::string provisioningUri(const std::string &issuer, const std::string &account, std::string_view secret);
// The QR code of `text` as an SVG element of black squares; empty when it cannot be made.
std::string qrSvg(const std::string &text, const std::string &label);

} // namespace tolvana::totp
