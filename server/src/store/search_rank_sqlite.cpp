// The relevance of a listing to the search words on SQLite, as an FTS5 function of its own.
// FTS5's bm25() weighs words by how rare they are among all listings, so every new listing
// changes every score, and a page cursor that carries the last score would then repeat or skip
// listings. This score looks at the listing alone: how often the words occur in each field,
// with short fields counting more and the name most, in the shape of bm25's term frequency.
#include <sqlite3.h>

#include <cmath>
#include <vector>

#include "store/search_store.h"

namespace tolvana {
namespace {

// name, body, market, origin, unit: the columns of products_fts.
constexpr double kWeights[] = {10.0, 1.0, 2.0, 2.0, 1.0};
constexpr double kTypicalLength[] = {4.0, 20.0, 2.0, 2.0, 1.0};
constexpr double kK1 = 1.2, kB = 0.75;

void rank(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *ctx, int, sqlite3_value **)
{
    const int phrases = api->xPhraseCount(fts);
    const int columns = std::min(api->xColumnCount(fts), 5);
    std::vector<int> hits(static_cast<std::size_t>(phrases * columns), 0);
    int instances = 0;
    if (int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) == SQLITE_OK && column < columns)
            ++hits[static_cast<std::size_t>(phrase * columns + column)];
    }
    double score = 0;
    for (int c = 0; c < columns; ++c) {
        int length = 0;
        if (api->xColumnSize(fts, c, &length) != SQLITE_OK)
            length = 0;
        const double norm = kK1 * (1 - kB + kB * length / kTypicalLength[c]);
        for (int p = 0; p < phrases; ++p) {
            const double tf = hits[static_cast<std::size_t>(p * columns + c)];
            if (tf > 0)
                score += kWeights[c] * tf * (kK1 + 1) / (tf + norm);
        }
    }
    // Like bm25(): lower is better, so that ascending order puts the best match first.
    sqlite3_result_double(ctx, -score);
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
