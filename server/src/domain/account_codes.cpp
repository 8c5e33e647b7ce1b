/*
 * Turns one 32-byte key from a file into keyed hashes of codes, sealed text and link signatures.
 * The first call that needs the key loads it through call_once, so concurrent callers wait and
 * later ones only read it; a load that throws leaves the flag unset, and the next call tries
 * again. Code hashes use the key itself, while sealing and signing use keys derived from it. With
 * another key file, stored hashes no longer match, sealed texts no longer open and signatures come
 * out different.
 */
#include "domain/account_codes.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tolvana {

void CodeKeeper::load()
{
    std::string hex;
    // O_EXCL lets just one of several starting instances create the file; the others get EEXIST
    // and read the key it writes, since all must hash alike.
    int fd = ::open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unsigned char fresh[32];
        randombytes_buf(fresh, sizeof fresh);
        char text[65];
        sodium_bin2hex(text, sizeof text, fresh, sizeof fresh);
        hex = text;
        const std::string line = hex + "\n";
        const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok)
            throw std::runtime_error("cannot write the code key file " + keyFile_);
    } else if (errno == EEXIST) {
        // Another instance may be writing it this moment: read until a whole key is there.
        for (int i = 0; i < 50 && hex.size() < 64; ++i) {
            // Opened anew on each round, up to 50 with 20 ms pauses: about a second in all before
            // a short key is refused below.
            std::ifstream in(keyFile_);
            std::getline(in, hex);
            if (hex.size() < 64)
                ::usleep(20000);
        }
    } else {
        throw std::runtime_error("cannot create the code key file " + keyFile_ + ": " + std::strerror(errno));
    }
    std::size_t length = 0;
    if (hex.size() < 64 || sodium_hex2bin(key_, sizeof key_, hex.data(), 64, nullptr, &length, nullptr) != 0
        || length != sizeof key_)
        throw std::runtime_error("the code key file " + keyFile_ + " does not hold 64 hex digits");
    const std::string_view label = "tolvana sealed text";
    crypto_generichash(sealKey_, sizeof sealKey_, reinterpret_cast<const unsigned char *>(label.data()), label.size(),
                       key_, sizeof key_);
}

std::string CodeKeeper::seal(std::string_view text)
{
    std::call_once(once_, [this] { load(); });
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size(), '\0');
    auto *out = reinterpret_cast<unsigned char *>(box.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(text.data()),
                          text.size(), out, sealKey_);
    // The encoded length counts a closing zero byte, which pop_back drops: 5 bytes of text make a
    // 45-byte box (24 nonce, 16 MAC), 61 encoded bytes with the zero, 60 without.
    std::string encoded(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), out, box.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.pop_back();
    return "sealed:" + encoded;
}

std::optional<std::string> CodeKeeper::open(std::string_view sealed)
{
    std::call_once(once_, [this] { load(); });
    if (sealed.substr(0, 7) != "sealed:")
        return std::nullopt;
    sealed.remove_prefix(7);
    // Base64 is longer than what it decodes to, so its own size is room enough.
    std::string box(sealed.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(box.data()), box.size(), sealed.data(), sealed.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    const auto *in = reinterpret_cast<const unsigned char *>(box.data());
    std::string text(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // The MAC is checked before decryption, so altered text or another key gives nothing rather
    // than garbage.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(text.data()), in + crypto_secretbox_NONCEBYTES,
                                   length - crypto_secretbox_NONCEBYTES, in, sealKey_)
        != 0)
        return std::nullopt;
    return text;
}

std::string CodeKeeper::hash(std::string_view purpose, std::string_view subject, std::string_view code)
{
    std::call_once(once_, [this] { load(); });
    ++made_;
    // Length-prefixed parts, so that no two different triples hash the same bytes.
    std::string input;
    // For example "verify", "a", "1" become "6:verify;1:a;1:1;".
    for (std::string_view part : {purpose, subject, code})
        input += std::to_string(part.size()) + ":" + std::string(part) + ";";
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char *>(input.data()), input.size(), key_,
                       sizeof key_);
    char text[65];
    sodium_bin2hex(text, sizeof text, out, sizeof out);
    return text;
}

std::string CodeKeeper::newCode()
{
    char text[16];
    // Zero-padded, so 42 gives "00000042"; randombytes_uniform draws without modulo bias.
    std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(randombytes_uniform(100000000)));
    return text;
}

std::string CodeKeeper::sign(std::string_view purpose, std::string_view message)
{
    std::call_once(once_, [this] { load(); });
    // The input of hash() starts with a digit and this label with a letter, so the two uses of
    // key_ never hash the same bytes.
    const std::string label = "tolvana link signature " + std::string(purpose);
    unsigned char key[crypto_auth_hmacsha256_KEYBYTES];
    crypto_generichash(key, sizeof key, reinterpret_cast<const unsigned char *>(label.data()), label.size(), key_,
                       sizeof key_);
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key, sizeof key);
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&state, mac);
    sodium_memzero(key, sizeof key);
    return std::string(reinterpret_cast<const char *>(mac), sizeof mac);
}

} // namespace tolvana
