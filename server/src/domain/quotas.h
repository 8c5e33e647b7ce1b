// The hourly rates of one account: listings posted and files (pictures, documents) uploaded.
// Counted from the database's rows, so that every instance on one database shares them.
#pragma once

#include <cstdint>
#include <optional>

#include "domain/context.h"
#include "domain/reply.h"

namespace tolvana {

// Call inside the write transaction that stores an upload, before storing it: the 429 refusal
// (with Retry-After) when the account uploaded --uploads-per-hour files within the last hour;
// otherwise the upload is counted (with the transaction) and nothing is returned. Holds the
// account's row until the transaction ends, so that concurrent uploads count one at a time.
std::optional<Reply> countUpload(Context &ctx, db::Connection &c, std::int64_t userId);

// The same for a new listing and --new-listings-per-hour.
std::optional<Reply> countNewListing(Context &ctx, db::Connection &c, std::int64_t userId);

// Rows older than any rate looks at go (the sweep calls it).
void pruneRateEvents(Context &ctx, db::Connection &c);

} // namespace tolvana
