#include "passwords.h"

#include <sodium.h>

#include <algorithm>
#include <semaphore>
#include <stdexcept>
#include <thread>

namespace tolvana {

namespace {
// Each hash takes its memory cost (64 MiB at the interactive level) and a core for a while:
// run as many at once as there are cores and let the other sign-ins wait their turn.
std::counting_semaphore<1024> &hashSlots() {
  static std::counting_semaphore<1024> slots(
      static_cast<std::ptrdiff_t>(std::clamp(std::thread::hardware_concurrency(), 2u, 64u)));
  return slots;
}
struct Slot {
  Slot() { hashSlots().acquire(); }
  ~Slot() { hashSlots().release(); }
};
}  // namespace

bool parsePasswordCost(std::string_view name, PasswordCost &out) {
  if (name == "min" || name == "minimum") out = PasswordCost::Minimum;
  else if (name == "interactive") out = PasswordCost::Interactive;
  else if (name == "moderate") out = PasswordCost::Moderate;
  else return false;
  return true;
}

std::string hashPassword(std::string_view password, PasswordCost cost) {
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
  Slot slot;
  if (crypto_pwhash_argon2id_str(out, password.data(), password.size(), ops, mem) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool verifyPassword(std::string_view password, const std::string &hash) {
  Slot slot;
  return crypto_pwhash_argon2id_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace tolvana
