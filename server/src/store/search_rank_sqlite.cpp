// The relevance of a listing to the search words on SQLite, as an FTS5 function of its own.
// FTS5's bm25() weighs words by how rare they are among all listings, so every new listing
// changes every score, and a page cursor that carries the last score would then repeat or skip
// listings. This score looks at the listing alone: how often the words occur in each field,
// with short fields counting more and the name most, in the shape of bm25's term frequency.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// The field lengths of one listing, read straight from the index's table of them. FTS5's own
// xColumnSize() runs a statement for every listing ranked, which costs more than the rest of
// the ranking together; moving one open blob handle from row to row does the same lookup
// without a statement. The first row read this way is checked against xColumnSize(), and any
// difference or failure hands every later row back to xColumnSize(), so the scores never
// depend on this shortcut being right.
class FieldLengths {
public:
    FieldLengths(sqlite3 *db, const Fts5ExtensionApi *api, Fts5Context *fts, int columns)
        : api_(api), fts_(fts), columns_(columns)
    {
        const sqlite3_int64 row = api->xRowid(fts);
        if (sqlite3_blob_open(db, "main", "products_fts_docsize", "sz", row, 0, &blob_) != SQLITE_OK) {
            close();
            return;
        }
        int direct[kColumns] = {}, own[kColumns] = {};
        if (!readBlob(direct)) {
            close();
            return;
        }
        for (int c = 0; c < columns_; ++c)
            if (api_->xColumnSize(fts_, c, &own[c]) != SQLITE_OK || own[c] != direct[c]) {
                close();
                return;
            }
    }
    ~FieldLengths() { close(); }
    FieldLengths(const FieldLengths &) = delete;
    FieldLengths &operator=(const FieldLengths &) = delete;

    // The lengths of the listing FTS5 is on now; false when they cannot be read.
    bool read(int *lengths)
    {
        if (blob_) {
            if (sqlite3_blob_reopen(blob_, api_->xRowid(fts_)) == SQLITE_OK && readBlob(lengths))
                return true;
            close();
        }
        for (int c = 0; c < columns_; ++c)
            if (api_->xColumnSize(fts_, c, &lengths[c]) != SQLITE_OK)
                return false;
        return true;
    }

    static void destroy(void *p) { delete static_cast<FieldLengths *>(p); }

private:
    // One SQLite varint per column, in column order.
    bool readBlob(int *lengths)
    {
        unsigned char bytes[kColumns * 9];
        const int size = sqlite3_blob_bytes(blob_);
        if (size <= 0 || size > static_cast<int>(sizeof bytes) || sqlite3_blob_read(blob_, bytes, size, 0) != SQLITE_OK)
            return false;
        int at = 0;
        for (int c = 0; c < columns_; ++c) {
            std::uint64_t v = 0;
            int n = 0;
            for (;; ++n) {
                if (at >= size || n == 9)
                    return false;
                const unsigned char b = bytes[at++];
                if (n == 8) {
                    v = (v << 8) | b;
                    break;
                }
                v = (v << 7) | (b & 0x7F);
                if (!(b & 0x80))
                    break;
            }
            if (v > 0x7FFFFFFF)
                return false;
            lengths[c] = static_cast<int>(v);
        }
        return true;
    }

    void close()
    {
        if (blob_)
            sqlite3_blob_close(blob_);
        blob_ = nullptr;
    }

    const Fts5ExtensionApi *api_;
    Fts5Context *fts_;
    int columns_;
    sqlite3_blob *blob_ = nullptr;
};

void rank(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *ctx, int, sqlite3_value **)
{
    // Called once for every listing the words match, so nothing here allocates but once per search.
    const int phrases = std::min(api->xPhraseCount(fts), kMaxPhrases);
    const int columns = std::min(api->xColumnCount(fts), kColumns);
    int hits[kMaxPhrases * kColumns];
    std::fill_n(hits, phrases * columns, 0);
    bool used[kColumns] = {};
    for (int p = 0; p < phrases; ++p) {
        Fts5PhraseIter it;
        int column = 0, offset = 0;
        if (int rc = api->xPhraseFirst(fts, p, &it, &column, &offset); rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
        for (; column >= 0; api->xPhraseNext(fts, &it, &column, &offset))
            if (column < columns) {
                ++hits[p * columns + column];
                used[column] = true;
            }
    }

    auto *lengths = static_cast<FieldLengths *>(api->xGetAuxdata(fts, 0));
    if (!lengths) {
        lengths = new FieldLengths(sqlite3_context_db_handle(ctx), api, fts, columns);
        if (int rc = api->xSetAuxdata(fts, lengths, FieldLengths::destroy); rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc); // xSetAuxdata has freed it
            return;
        }
    }
    int length[kColumns] = {};
    if (!lengths->read(length)) {
        sqlite3_result_error(ctx, "cannot read the field lengths of a listing", -1);
        return;
    }

    double score = 0;
    for (int c = 0; c < columns; ++c) {
        if (!used[c])
            continue;
        const double norm = kK1 * (1 - kB + kB * length[c] / kTypicalLength[c]);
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
