// Password hashes: argon2id through libsodium, in its self-describing string form, so a hash
// made at one cost still verifies after the cost setting changes.
#pragma once

#include <string>
#include <string_view>

namespace tolvana {

enum class PasswordCost { Minimum, Interactive, Moderate };

bool parsePasswordCost(std::string_view name, PasswordCost &out);  // "min", "interactive", "moderate"
std::string hashPassword(std::string_view password, PasswordCost cost);
bool verifyPassword(std::string_view password, const std::string &hash);

}  // namespace tolvana
