// The relevance of a listing to the search words on SQLite, as an FTS5 function of its own.
// FTS5's bm25() weighs words by how rare they are among all listings, so every new listing
// changes every score, and a page cursor that carries the last score would then repeat or skip
// listings. This score looks at the listing alone: how often the words occur in each field,
// with short fields counting more and the name most, in the shape of bm25's term frequency.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "store/search_store.h"

namespace tolvana {
namespace {

// name, body, market, origin, unit: the columns of products_fts.
constexpr double kWeights[] = {10.0, 1.0, 2.0, 2.0, 1.0};
constexpr double kTypicalLength[] = {4.0, 20.0, 2.0, 2.0, 1.0};
constexpr double kK1 = 1.2, kB = 0.75;

// A search text has at most a hundred words; phrases beyond this many add nothing to the score
// (they still have to match).
constexpr int kMaxPhrases = 128;
constexpr int kColumns = 5;

void rank(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *ctx, int, sqlite3_value **)
{
    // Called once for every listing the words match, so nothing here allocates.
    const int phrases = std::min(api->xPhraseCount(fts), kMaxPhrases);
    const int columns = std::min(api->xColumnCount(fts), kColumns);
    int hits[kMaxPhrases * kColumns] = {};
    int instances = 0;
    if (int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) == SQLITE_OK && column < columns && phrase < phrases)
            ++hits[phrase * columns + column];
    }
    double score = 0;
    for (int c = 0; c < columns; ++c) {
        bool any = false;
        for (int p = 0; p < phrases && !any; ++p)
            any = hits[p * columns + c] > 0;
        if (!any)
            continue; // the column's length only matters where a word occurs in it
        int length = 0;
        if (api->xColumnSize(fts, c, &length) != SQLITE_OK)
            length = 0;
        const double norm = kK1 * (1 - kB + kB * length / kTypicalLength[c]);
        for (int p = 0; p < phrases; ++p) {
            const double tf = hits[p * columns + c];
            if (tf > 0)
                score += kWeights[c] * tf * (kK1 + 1) / (tf + norm);
        }
    }
    // Kept to whole millionths: such a number prints in at most 15 significant digits, so the
    // text a page cursor carries reads back as exactly this score. Like bm25(), lower is better,
    // so that ascending order puts the best match first.
    sqlite3_result_double(ctx, -std::round(score * 1e6) / 1e6);
}

} // namespace

void registerSqliteSearchFunctions(sqlite3 *db)
{
    fts5_api *api = nullptr;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        return;
    sqlite3_bind_pointer(stmt, 1, reinterpret_cast<void *>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (!api)
        throw db::Error("SQLite was built without FTS5, which listing search needs");
    if (api->xCreateFunction(api, "tolvana_rank", nullptr, rank, nullptr) != SQLITE_OK)
        throw db::Error("cannot register the listing search rank with SQLite");
}

} // namespace tolvana
