#pragma once

#include "store/db.h"

namespace tolvana {

// Brings the schema up to the newest version; each step runs in its own transaction and is
// recorded in schema_migrations. Returns the number of steps applied.
int migrate(db::Database &db);

// The newest schema version this build knows.
int latestSchemaVersion();

}  // namespace tolvana
