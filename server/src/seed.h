#pragma once

#include <ostream>

#include "domain/service.h"

namespace tolvana {

// Demo data: categories with pictures, a few sellers and buyers, published listings of both
// kinds in every category, and the demo account of the settings. Running it again adds only
// what is missing.
void seedDemoData(db::Database &db, Service &service, const Settings &settings, std::ostream &out);

} // namespace tolvana
