#include "passwords.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tolvana {

namespace {
// Each hash takes its memory cost (64 MiB at the interactive level) and a core for a while: run
// as many at once as there are cores, let a few more wait their turn, and turn the rest away so
// that a burst of sign-ins cannot hold every worker of the server.
class HashSlots {
public:
    void acquire()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_ >= limit_ && waiting_ >= queue_)
            throw HashingBusy();
        ++waiting_;
        freed_.wait(lock, [&] { return running_ < limit_; });
        --waiting_;
        ++running_;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
        }
        freed_.notify_one();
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
    std::mutex mutex_;
    std::condition_variable freed_;
    int limit_ = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 64u));
    int queue_ = 4 * limit_;
    int running_ = 0, waiting_ = 0;
};

HashSlots &hashSlots()
{
    static HashSlots slots;
    return slots;
}

} // namespace

HashingSlot::HashingSlot() { hashSlots().acquire(); }
HashingSlot::~HashingSlot() { hashSlots().release(); }

HashingLimits setHashingLimits(HashingLimits limits) { return hashSlots().setLimits(limits); }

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

std::string hashPassword(std::string_view password, PasswordCost cost)
{
    unsigned long long ops = crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE;
    std::size_t mem = crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE;
    if (cost == PasswordCost::Minimum) {
        ops = crypto_pwhash_argon2id_OPSLIMIT_MIN;
        mem = crypto_pwhash_argon2id_MEMLIMIT_MIN;
    } else if (cost == PasswordCost::Moderate) {
        ops = crypto_pwhash_argon2id_OPSLIMIT_MODERATE;
        mem = crypto_pwhash_argon2id_MEMLIMIT_MODERATE;
    }
    char out[crypto_pwhash_argon2id_STRBYTES];
    HashingSlot slot;
    if (crypto_pwhash_argon2id_str(out, password.data(), password.size(), ops, mem) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verifyPassword(std::string_view password, const std::string &hash)
{
    HashingSlot slot;
    return crypto_pwhash_argon2id_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

} // namespace tolvana
