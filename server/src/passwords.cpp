#include "passwords.h"

#include <sched.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tolvana {

namespace {
// Each hash takes its memory cost (64 MiB at the interactive level) and a core for a while: run
// a few at once, let a few more wait their turn, and turn the rest away so that a burst of
// sign-ins cannot take every core or every worker of the server.
class HashSlots {
public:
    void acquire(HashingShare share)
    {
        const bool half = share == HashingShare::Half;
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_ >= limit_ && waiting_ >= queue_)
            throw HashingBusy();
        // Those of the smaller share never wait: a request that waits holds the thread that
        // answers it, and sign-ins are answered by as few threads as there are slots.
        if (half && (running_ >= limit_ || runningHalf_ >= halfLimit()))
            throw HashingBusy();
        ++waiting_;
        freed_.wait(lock, [&] { return running_ < limit_; });
        --waiting_;
        ++running_;
        runningHalf_ += half;
    }
    void release(HashingShare share)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
            runningHalf_ -= share == HashingShare::Half;
        }
        freed_.notify_one();
    }
    HashingLimits limits()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return {limit_, queue_};
    }
    HashingLimits setLimits(HashingLimits limits)
    {
        HashingLimits before;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            before = {limit_, queue_};
            limit_ = std::max(limits.running, 1);
            queue_ = std::max(limits.waiting, 0);
        }
        freed_.notify_all();
        return before;
    }

private:
    int halfLimit() const { return std::max(limit_ / 2, 1); }

    std::mutex mutex_;
    std::condition_variable freed_;
    int limit_ = defaultHashingSlots(usableCores());
    int queue_ = 4 * limit_;
    int running_ = 0, waiting_ = 0;
    int runningHalf_ = 0; // those of them that may take only half
};

HashSlots &hashSlots()
{
    static HashSlots slots;
    return slots;
}

struct Limits {
    unsigned long long ops;
    std::size_t mem;
};

Limits limitsOf(PasswordCost cost)
{
    switch (cost) {
    case PasswordCost::Minimum:
        return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
    case PasswordCost::Moderate:
        return {crypto_pwhash_argon2id_OPSLIMIT_MODERATE, crypto_pwhash_argon2id_MEMLIMIT_MODERATE};
    case PasswordCost::Interactive:
        break;
    }
    return {crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
}

std::array<std::atomic<std::uint64_t>, 4> made, checked;

std::size_t countIndex(const std::optional<PasswordCost> &cost) { return cost ? static_cast<std::size_t>(*cost) : 3; }

std::string base64(const unsigned char *bytes, std::size_t size)
{
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

} // namespace

HashingSlot::HashingSlot(HashingShare share) : share_(share) { hashSlots().acquire(share); }
HashingSlot::~HashingSlot() { hashSlots().release(share_); }

HashingLimits setHashingLimits(HashingLimits limits) { return hashSlots().setLimits(limits); }
HashingLimits hashingLimits() { return hashSlots().limits(); }

int defaultHashingSlots(int cores) { return std::clamp(cores / 2, 1, 64); }

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool parsePasswordCost(std::string_view name, PasswordCost &out)
{
    if (name == "min" || name == "minimum")
        out = PasswordCost::Minimum;
    else if (name == "interactive")
        out = PasswordCost::Interactive;
    else if (name == "moderate")
        out = PasswordCost::Moderate;
    else
        return false;
    return true;
}

std::string hashPassword(std::string_view password, PasswordCost cost, HashingShare share)
{
    const Limits limits = limitsOf(cost);
    char out[crypto_pwhash_argon2id_STRBYTES];
    HashingSlot slot(share);
    ++made[countIndex(cost)];
    if (crypto_pwhash_argon2id_str(out, password.data(), password.size(), limits.ops, limits.mem) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verifyPassword(std::string_view password, const std::string &hash)
{
    HashingSlot slot;
    ++checked[countIndex(costOf(hash))];
    return crypto_pwhash_argon2id_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::optional<PasswordCost> costOf(const std::string &hash)
{
    for (PasswordCost cost : {PasswordCost::Minimum, PasswordCost::Interactive, PasswordCost::Moderate}) {
        const Limits limits = limitsOf(cost);
        if (crypto_pwhash_argon2id_str_needs_rehash(hash.c_str(), limits.ops, limits.mem) == 0)
            return cost;
    }
    return std::nullopt;
}

// The form crypto_pwhash_argon2id_str() writes: version, memory in KiB, passes, one lane, then
// the salt and the digest in base64 without padding.
std::string unmatchableHash(PasswordCost cost)
{
    const Limits limits = limitsOf(cost);
    unsigned char salt[crypto_pwhash_argon2id_SALTBYTES], digest[32];
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(digest, sizeof digest);
    return "$argon2id$v=19$m=" + std::to_string(limits.mem / 1024) + ",t=" + std::to_string(limits.ops) + ",p=1$"
        + base64(salt, sizeof salt) + "$" + base64(digest, sizeof digest);
}

HashingCounts hashingCounts()
{
    HashingCounts out;
    for (std::size_t i = 0; i < out.made.size(); ++i) {
        out.made[i] = made[i].load();
        out.checked[i] = checked[i].load();
    }
    return out;
}

} // namespace tolvana
