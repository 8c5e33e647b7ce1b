// One-time codes sent by e-mail: eight digits, kept only as a keyed BLAKE2b hash that also names
// what the code is for and whose address it went to, so that a copy of the database alone does
// not give them away (eight digits are quickly tried against an unkeyed hash).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvana {

class CodeKeeper {
public:
    // The key is the first line of `keyFile` (64 hex digits); a missing file is created with a
    // new random key (mode 0600). Several instances on one database share the file.
    explicit CodeKeeper(std::string keyFile) : keyFile_(std::move(keyFile)) { }

    std::string hash(std::string_view purpose, std::string_view subject, std::string_view code);
    static std::string newCode();

    // Text kept in the database that must not be read from a copy of it (a queued message holds
    // a code in the clear): sealed with a key derived from the same key, and opened again.
    std::string seal(std::string_view text);
    // Nothing when the text was not sealed with this key.
    std::optional<std::string> open(std::string_view sealed);

    // A signature of `message` for links the server hands out (an unsubscribe link): HMAC-SHA256
    // under a key derived from the same key for `purpose` alone; 32 raw bytes.
    std::string sign(std::string_view purpose, std::string_view message);

    // Hashes made so far by every keeper of the process, for tests that compare the work of two
    // answers.
    static std::int64_t hashesMade() { return made_.load(); }

private:
    void load();
    std::string keyFile_;
    std::once_flag once_;
    unsigned char key_[32] = {};
    unsigned char sealKey_[32] = {};
    static inline std::atomic<std::int64_t> made_ {0};
};

} // namespace tolvana
