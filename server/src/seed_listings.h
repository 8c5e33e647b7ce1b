#pragma once

#include <cstdint>
#include <ostream>

#include "store/db.h"
#include "settings.h"

namespace tolvana {

// Adds `count` generated published listings (varied names, descriptions, prices, currencies
// and kinds, spread over the categories and the existing users) for benchmarks and demos, in
// large transactions. On a terminal `progress` shows the count, the rate and the time left as
// it goes; `out` gets a one-line summary at the end.
void seedListings(db::Database &db, const Settings &settings, std::int64_t count, std::int64_t now, std::ostream &out,
                  std::ostream &progress, bool terminal);

} // namespace tolvana
