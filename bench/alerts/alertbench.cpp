// Matching a published listing against stored saved searches: stores N saved searches (words
// drawn from a vocabulary by a Zipf law, as search words are; some with filters, a few with only
// a category), then publishes listings one by one through the moderation decision and times
// the matching step alone (Alerts::listingVisible, inside the decision's transaction) and the
// whole decision. Prints the median and 99th percentile of each, the saved searches looked at
// per listing, and the machine's load.
//
//   tolvana-bench-alerts [SEARCHES] [LISTINGS] [sqlite:PATH | postgresql://…]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "domain/alert_match.h"
#include "domain/service.h"
#include "store/alert_store.h"
#include "store/migrations.h"
#include "store/product_store.h"

using namespace tolvana;
using Clock = std::chrono::steady_clock;

namespace {

// Ranks matter here: the position in the returned list is the rank Zipf draws, so the sixteen real
// words in front are the most frequent ones. They are all returned even when n is smaller. Made-up
// words are not checked for duplicates, and a repeated one simply gains the share of both ranks.
std::vector<std::string> vocabulary(std::size_t n, std::mt19937_64 &rng)
{
    // Letters are repeated to weight the draw: "e" stands four times among 44, so it comes up
    // about once in eleven letters, while "q" comes up once in 44.
    static const std::string letters = "eeeeaaaiiioooonnrrssttllccdduumhgpbfywkvxzjq";
    std::vector<std::string> out = {"copper", "steel", "aluminium", "nickel", "zinc", "brass", "coil",  "pipe",
                                    "sheet",  "wire",  "cathode",   "valve",  "pump", "press", "lathe", "boiler"};
    while (out.size() < n) {
        std::string w;
        // Gives 4 to 10 letters.
        const int length = 4 + static_cast<int>(rng() % 7);
        for (int i = 0; i < length; ++i)
            w += letters[rng() % letters.size()];
        if (rng() % 5 == 0)
            w += std::to_string(rng() % 1000);
        out.push_back(w);
    }
    return out;
}

// Zipf(s) over the vocabulary's ranks.
struct Zipf {
    // Running totals scaled to end at 1, in ascending order, which the binary search in operator()
    // relies on. For n = 3 and s = 1 the sums 1, 1.5 and 1.83 become about 0.55, 0.82 and 1; a
    // draw of 0.6 then lands on index 1, the second word.
    std::vector<double> cumulative;
    Zipf(std::size_t n, double s)
    {
        double sum = 0;
        // Ranks start at 1 because 0 raised to a negative power is infinite; the index returned
        // later is the rank minus one.
        for (std::size_t k = 1; k <= n; ++k)
            cumulative.push_back(sum += std::pow(static_cast<double>(k), -s));
        for (auto &c : cumulative)
            c /= sum;
    }
    std::size_t operator()(std::mt19937_64 &rng) const
    {
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        return static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin());
    }
};

// Takes its own copy to sort, so the caller's samples keep their order. The list must hold at
// least one value.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    // Of 200 samples, 0.5 picks index 100 and 0.99 index 198; 1.0 would give 200, one past the
    // end, and is held at 199, the maximum.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Where /proc/loadavg cannot be read, the three fields stay empty and only the blanks between them
// are printed.
std::string load()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

} // namespace

int main(int argc, char **argv)
{
    const long searches = argc > 1 ? std::stol(argv[1]) : 100000;
    const int listings = argc > 2 ? std::stoi(argv[2]) : 200;
    // The process id keeps runs going on at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("tolvana-bench-alerts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string url = argc > 3 ? argv[3] : "sqlite:" + (dir / "bench.db").string();

    Settings settings;
    settings.dataDir = dir.string();
    settings.database = url;
    auto database = db::Database::open(url);
    // The tables must exist before the stores below write to them.
    migrate(*database);
    Service service(*database, settings, nullptr);
    // A fixed seed makes runs with the same arguments comparable. Every draw shares this
    // generator, so adding or removing one shifts all the data generated after it.
    std::mt19937_64 rng(26);
    const auto words = vocabulary(20000, rng);
    // BENCH_ZIPF: how much the most common words dominate (1: the top word is one word in ten).
    const char *skew = std::getenv("BENCH_ZIPF");
    const double s = skew ? std::stod(skew) : 0.8;
    const Zipf zipf(words.size(), s);
    auto word = [&] { return words[zipf(rng)]; };

    // Accounts and categories.
    std::vector<std::int64_t> users, categories;
    database->write([&](db::Connection &c) {
        for (int i = 0; i < 10; ++i)
            categories.push_back(CategoryStore(c).add("Category " + std::to_string(i), "category-" + std::to_string(i),
                                                      "categories/x.png", i));
        // One account for each 50 searches plus one more, so that i / 50 below is a valid index
        // and users[0] exists even for a handful of searches. With 100000 searches there are 2001
        // accounts, and the last search uses index 1999.
        for (long i = 0; i <= searches / 50; ++i)
            users.push_back(c.exec("INSERT INTO users (name, username, email, email_key, password_hash, created_at) "
                                   "VALUES ('u', $1, $2, $2, '!', 0) RETURNING id",
                                   {"u" + std::to_string(i), "u" + std::to_string(i) + "@example.com"})
                                .at(0)
                                .integer(0));
    });

    const auto fillStart = Clock::now();
    database->write([&](db::Connection &c) {
        AlertStore store(c);
        for (long i = 0; i < searches; ++i) {
            SavedSearch s;
            s.userId = users[static_cast<std::size_t>(i / 50)];
            s.name = "s";
            s.alert = "app";
            SearchQuery q;
            // One draw settles the whole shape of a search: 2 in 100 have only a category, 43 have
            // one word, 40 two and 15 three. The remainders below add filters from the same
            // number, so 56 means two words, a category and a price limit.
            const auto kind = rng() % 100;
            if (kind < 2) {
                q.categoryId = categories[rng() % categories.size()];
            } else {
                const int n = kind < 45 ? 1 : kind < 85 ? 2 : 3;
                for (int k = 0; k < n; ++k)
                    q.words.push_back(word());
                if (kind % 4 == 0)
                    q.categoryId = categories[rng() % categories.size()];
                if (kind % 7 == 0)
                    s.maxPrice = "500";
            }
            s.q = "x";
            s.categoryId = q.categoryId;
            // The key and words come from q, not from the placeholder text in s.q. The key must be
            // set before the search is stored, since the listing's keys are what byKeys looks
            // searches up by.
            s.matchKey = alerts::matchKey(q);
            s.matchWords = alerts::matchWords(q.words);
            store.add(s);
        }
    });
    const double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();

    std::vector<double> matchMs, decideMs;
    std::vector<double> looked, matched, lookupMs, keyCount;
    for (int i = 0; i < listings; ++i) {
        ProductStore::NewProduct p;
        p.slug = "bench-" + std::to_string(i);
        p.userId = users[0];
        p.categoryId = categories[rng() % categories.size()];
        // Listings draw from the same skewed vocabulary as the searches, so common words meet
        // often.
        p.name = word() + " " + word() + " " + word();
        for (int k = 0; k < 20; ++k)
            p.body += word() + " ";
        p.currency = "USD";
        p.price = std::to_string(rng() % 1000);
        p.unit = "Tons";
        p.market = "Europe";
        p.origin = "Norway";
        p.status = "pending";
        // Stored as pending in a write of its own, before the clock starts, so the insert is not
        // part of the measured time.
        const std::int64_t id = database->write([&](db::Connection &c) { return ProductStore(c).insert(p); });
        // Started outside the write, so the total takes in the status update, the separate lookup,
        // the matching and whatever the write itself does around them.
        const auto t0 = Clock::now();
        std::size_t n = 0;
        double inner = 0;
        database->write([&](db::Connection &c) {
            c.exec("UPDATE products SET status = 'published' WHERE id = $1", {id});
            {
                // The index lookup alone, for the split of the matching step's time.
                const auto l0 = Clock::now();
                auto product = ProductStore(c).byId(id).value();
                const alerts::ListingTerms terms(product);
                auto found = AlertStore(c).byKeys(terms.keys());
                // Covers loading the product and building its terms as well as byKeys.
                lookupMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - l0).count());
                keyCount.push_back(static_cast<double>(terms.keys().size()));
            }
            const auto m0 = Clock::now();
            n = service.alerts().listingVisible(c, id);
            inner = std::chrono::duration<double, std::milli>(Clock::now() - m0).count();
        });
        decideMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        matchMs.push_back(inner);
        // Read before the next round calls listingVisible again.
        looked.push_back(static_cast<double>(Alerts::lastCandidates()));
        matched.push_back(static_cast<double>(n));
    }
    std::printf("saved searches: %ld (stored in %.1f s), listings published: %d, words: Zipf %.2f over %zu, "
                "database: %s\n",
                searches, fillSeconds, listings, s, words.size(),
                url.rfind("sqlite:", 0) == 0 ? "sqlite" : "postgresql");
    std::printf("matching (listingVisible): median %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(matchMs, 0.5),
                percentile(matchMs, 0.99), percentile(matchMs, 1.0));
    std::printf("of which the index lookup (keys of the listing, the searches filed under them): median %.2f ms, "
                "keys per listing: median %.0f\n",
                percentile(lookupMs, 0.5), percentile(keyCount, 0.5));
    std::printf("publish transaction with matching: median %.2f ms, p99 %.2f ms\n", percentile(decideMs, 0.5),
                percentile(decideMs, 0.99));
    std::printf("saved searches looked at per listing: median %.0f, p99 %.0f; matched: median %.0f, p99 %.0f\n",
                percentile(looked, 0.5), percentile(looked, 0.99), percentile(matched, 0.5), percentile(matched, 0.99));
    std::printf("load average: %s, cores: %u\n", load().c_str(), std::thread::hardware_concurrency());
    std::error_code ec;
    // The error code overload keeps a failed cleanup from throwing after the results are printed.
    // Only the temporary directory is removed; a database named on the command line elsewhere
    // keeps its rows.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
