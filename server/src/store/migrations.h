#pragma once

#include <string>

#include "store/db.h"

namespace tolvana {

// Brings the schema up to the newest version; each step runs in its own transaction and is
// recorded in schema_migrations. On PostgreSQL the steps run under a lock, so that instances
// started together migrate once. Picture files found under `mediaDir` are then moved into the
// database. Returns the number of steps applied.
int migrate(db::Database &db, const std::string &mediaDir = "");

// The newest schema version this build knows.
int latestSchemaVersion();

} // namespace tolvana
