// Password hashes: argon2id through libsodium, in its self-describing string form, so a hash
// made at one cost still verifies after the cost setting changes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvana {

enum class PasswordCost { Minimum, Interactive, Moderate };

// Hashing takes a core and its memory cost for a while, so only a few run at once and a short
// queue waits for them. When that queue is full too, hashing refuses at once with this error
// rather than holding the request's worker: the caller answers "busy, try again shortly".
class HashingBusy : public std::runtime_error {
public:
    HashingBusy() : std::runtime_error("every password hashing slot is busy") { }
};

// Which hashing slots a hash may take: any (waiting in the queue for one), or at most half of
// them and only one that is free at once, so that a flood of registrations, which anyone may
// send, leaves sign-ins their slots and the threads that answer them.
enum class HashingShare { All, Half };

bool parsePasswordCost(std::string_view name, PasswordCost &out); // "min", "interactive", "moderate"
std::string hashPassword(std::string_view password, PasswordCost cost, HashingShare share = HashingShare::All);
bool verifyPassword(std::string_view password, const std::string &hash);

// The cost a stored hash was made at; none for a hash of other parameters (or not a hash).
std::optional<PasswordCost> costOf(const std::string &hash);
// A hash in the stored form with the parameters of `cost` and random salt and digest: checking a
// password against it takes exactly as long as against a real hash of that cost, and never
// succeeds. Making it computes no hash.
std::string unmatchableHash(PasswordCost cost);

// What hashing has done in this process since it started: hashes made and passwords checked, by
// the cost of the hash (the last place: hashes of other parameters). Tests read it to tell the
// work behind an answer without timing it.
struct HashingCounts {
    std::array<std::uint64_t, 4> made {}, checked {};
};
HashingCounts hashingCounts();

// Holds one hashing slot while it lives (hashPassword and verifyPassword take one each); throws
// HashingBusy when none is free and the queue is full.
class HashingSlot {
public:
    explicit HashingSlot(HashingShare share = HashingShare::All);
    ~HashingSlot();
    HashingSlot(const HashingSlot &) = delete;
    HashingSlot &operator=(const HashingSlot &) = delete;

private:
    HashingShare share_;
};

// How many hashes run at once and how many more may wait for a slot. By default half the cores
// the process may run on (at least one), so that a storm of sign-ins leaves the other half to
// everything else, and four times as many waiting.
struct HashingLimits {
    int running = 0;
    int waiting = 0;
};
// Returns the limits that held before.
HashingLimits setHashingLimits(HashingLimits limits);
HashingLimits hashingLimits();
// The default number of hashing slots for a process that may run on `cores` cores.
int defaultHashingSlots(int cores);
// The cores this process may run on (its CPU affinity: taskset, a container's cpuset).
int usableCores();

} // namespace tolvana
