// The relevance of a listing to the search words on SQLite, as an FTS5 function of its own.
// FTS5's bm25() weighs words by how rare they are among all listings, so every new listing
// changes every score, and a page cursor that carries the last score would then repeat or skip
// listings. This score looks at the listing alone: how often the words occur in each field,
// with short fields counting more and the name most, in the shape of bm25's term frequency.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "store/search_store.h"

namespace tolvana {
namespace {

// name, body, market, origin, unit: the columns of products_fts.
constexpr double kWeights[] = {10.0, 1.0, 2.0, 2.0, 1.0};
constexpr double kTypicalLength[] = {4.0, 20.0, 2.0, 2.0, 1.0};
constexpr double kK1 = 1.2, kB = 0.75;

// The parts of the score, shared by the rank function and the stored scores of single words, so
// that both work out the very same number for a listing.
double columnNorm(int column, int length) { return kK1 * (1 - kB + kB * length / kTypicalLength[column]); }
double wordInColumn(int column, double tf, double norm) { return kWeights[column] * tf * (kK1 + 1) / (tf + norm); }
// Kept to whole millionths: such a number prints in at most 15 significant digits, so the text a
// page cursor carries reads back as exactly this score. Like bm25(), lower is better, so that
// ascending order puts the best match first.
double finalScore(double score) { return -std::round(score * 1e6) / 1e6; }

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
        const double norm = columnNorm(c, length[c]);
        for (int p = 0; p < phrases; ++p) {
            const double tf = hits[p * columns + c];
            if (tf > 0)
                score += wordInColumn(c, tf, norm);
        }
    }
    sqlite3_result_double(ctx, finalScore(score));
}

// The words of listings as the full-text index sees them (its own tokenizer, with the same
// settings), for the table of stored scores: for each published listing and each word in it, the
// score a search for that word alone gives the listing. A search for one common word then reads
// the best listings in order from that table's index instead of scoring every listing that has it.
struct Words {
    fts5_tokenizer api {};
    Fts5Tokenizer *tokenizer = nullptr;
    ~Words()
    {
        if (tokenizer)
            api.xDelete(tokenizer);
    }

    template <class F> bool each(const char *text, int size, F &&f)
    {
        auto call = [](void *p, int, const char *token, int n, int, int) {
            (*static_cast<F *>(p))(std::string_view(token, static_cast<std::size_t>(n)));
            return SQLITE_OK;
        };
        return api.xTokenize(tokenizer, &f, FTS5_TOKENIZE_DOCUMENT, text, size, call) == SQLITE_OK;
    }
};

const char *text(sqlite3_value *v, int &size)
{
    const char *t = reinterpret_cast<const char *>(sqlite3_value_text(v));
    size = sqlite3_value_bytes(v);
    return t ? t : "";
}

// tolvana_search_words(op, id, name, body, market, origin, unit): op 1 stores the listing's
// scores, op -1 removes them (given the text they were stored for). Returns how many words.
void storeWords(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    auto *words = static_cast<Words *>(sqlite3_user_data(ctx));
    if (argc != 2 + kColumns) {
        sqlite3_result_error(ctx, "tolvana_search_words takes 7 arguments", -1);
        return;
    }
    const bool add = sqlite3_value_int(argv[0]) > 0;
    const sqlite3_int64 id = sqlite3_value_int64(argv[1]);
    std::map<std::string, std::array<int, kColumns>, std::less<>> found;
    int length[kColumns] = {};
    for (int c = 0; c < kColumns; ++c) {
        int size = 0;
        const char *t = text(argv[2 + c], size);
        if (!words->each(t, size, [&](std::string_view token) {
                ++length[c];
                auto it = found.find(token);
                if (it == found.end())
                    it = found.emplace(std::string(token), std::array<int, kColumns> {}).first;
                ++it->second[static_cast<std::size_t>(c)];
            })) {
            sqlite3_result_error(ctx, "cannot split a listing into words", -1);
            return;
        }
    }
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    sqlite3_stmt *stmt = nullptr;
    const char *sql = add ? "INSERT OR REPLACE INTO search_words (word, score, id) VALUES (?1, ?2, ?3)"
                          : "DELETE FROM search_words WHERE word = ?1 AND score = ?2 AND id = ?3";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
        return;
    }
    int rc = SQLITE_OK;
    for (const auto &[word, tf] : found) {
        double score = 0;
        for (int c = 0; c < kColumns; ++c)
            if (tf[static_cast<std::size_t>(c)] > 0)
                score += wordInColumn(c, tf[static_cast<std::size_t>(c)], columnNorm(c, length[c]));
        sqlite3_bind_text(stmt, 1, word.data(), static_cast<int>(word.size()), SQLITE_STATIC);
        sqlite3_bind_double(stmt, 2, finalScore(score));
        sqlite3_bind_int64(stmt, 3, id);
        rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            break;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE && !found.empty()) {
        sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
        return;
    }
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(found.size()));
}

// tolvana_search_word(text): the one word of the index that a search word stands for, or NULL
// when it stands for none or for several (then the search goes through the full-text index).
void oneWord(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    auto *words = static_cast<Words *>(sqlite3_user_data(ctx));
    int size = 0;
    const char *t = text(argv[0], size);
    std::string first;
    int count = 0;
    if (!words->each(t, size, [&](std::string_view token) {
            if (count++ == 0)
                first = token;
        })) {
        sqlite3_result_error(ctx, "cannot split a search word", -1);
        return;
    }
    if (count == 1)
        sqlite3_result_text(ctx, first.data(), static_cast<int>(first.size()), SQLITE_TRANSIENT);
    else
        sqlite3_result_null(ctx);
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

    // The full-text index's tokenizer with the index's own settings.
    auto words = std::make_unique<Words>();
    void *context = nullptr;
    const char *settings[] = {"remove_diacritics", "2"};
    if (api->xFindTokenizer(api, "unicode61", &context, &words->api) != SQLITE_OK
        || words->api.xCreate(context, settings, 2, &words->tokenizer) != SQLITE_OK)
        throw db::Error("cannot load SQLite's unicode61 tokenizer");
    Words *shared = words.release();
    // One Words for both functions: the second owns it and frees it when the connection closes.
    if (sqlite3_create_function_v2(db, "tolvana_search_word", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, shared, oneWord,
                                   nullptr, nullptr, nullptr)
            != SQLITE_OK
        || sqlite3_create_function_v2(db, "tolvana_search_words", 2 + kColumns, SQLITE_UTF8, shared, storeWords,
                                      nullptr, nullptr, [](void *p) { delete static_cast<Words *>(p); })
            != SQLITE_OK)
        throw db::Error("cannot register the listing search words with SQLite");
}

} // namespace tolvana
