/*
 * Generates any number of random listings by combining the word lists below, for a database that
 * already has categories and users. Both are read once at the start; listings are then built in
 * memory in batches, and each batch is inserted by one write call before the next is built, so
 * memory use does not grow with the count. Progress goes to its own stream and only for a
 * terminal, while the other stream gets a single summary line at the end.
 */
#include "seed_listings.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/product_store.h"
#include "store/search_store.h"
#include "util.h"

namespace tolvana {
namespace {

const char *kQualities[] = {"Hot-rolled", "Cold-drawn", "Galvanized",  "Stainless",      "Recycled", "Annealed",
                            "Food-grade", "Industrial", "High-purity", "Refurbished",    "Bulk",     "Certified",
                            "Polished",   "Heavy-duty", "Low-carbon",  "Technical-grade"};
const char *kMaterials[] = {"copper",       "steel",          "aluminium",    "nickel",        "zinc",    "titanium",
                            "brass",        "bronze",         "polyethylene", "polypropylene", "PVC",     "cement",
                            "glass",        "graphite",       "silicon",      "cobalt",        "lead",    "tin",
                            "magnesium",    "rubber",         "nylon",        "ceramic",       "granite", "timber",
                            "caustic soda", "sulphuric acid", "urea",         "methanol"};
const char *kForms[] = {"wire",   "sheets", "coils", "pipes",  "rods",     "beams",    "granules", "powder",
                        "ingots", "cable",  "pumps", "valves", "motors",   "tiles",    "flakes",   "pellets",
                        "plates", "tubes",  "bars",  "drums",  "fittings", "bearings", "gears",    "profiles"};
const char *kMarkets[] = {"Europe",      "East Asia",   "Southeast Asia", "North America", "South America",
                          "Middle East", "West Africa", "Scandinavia",    "Central Asia",  "Oceania"};
// Accented names on purpose: searches must find them typed without accents.
const char *kOrigins[] = {"Zürich", "São Paulo", "Göteborg", "Kraków", "Montréal", "Düsseldorf", "Norway", "Chile",
                          "China",  "Ghana",     "Türkiye",  "Bogotá", "Malmö",    "Peru",       "India",  "Germany"};
const char *kUnits[] = {"Tons", "Kilograms", "Meters", "Pieces", "Liters", "Containers", "Pallets", "Rolls"};
const char *kCurrencies[] = {"USD", "EUR", "GBP", "CHF"};
const char *kPhrases[] = {"mill test certificates included",
                          "monthly contract possible",
                          "ready for shipment",
                          "samples on request",
                          "ISO 9001 certified plant",
                          "delivered in sealed drums",
                          "minimum order one container",
                          "custom sizes on request",
                          "spot and term contracts",
                          "inspection by SGS welcome",
                          "FOB and CIF terms",
                          "export packing"};

// Takes the array by reference so that N comes from its type: a list can grow without any other
// change. A list must not be empty.
template <class T, std::size_t N> const char *pick(const T (&list)[N], std::mt19937_64 &rng) { return list[rng() % N]; }

// Digits come out lowest first and are put in front: 71 gives z (35), then 1, so "1z". The
// do-while makes 0 come out as "0" and not as an empty string.
std::string base36(std::uint64_t v)
{
    const char *digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    do {
        out.insert(out.begin(), digits[v % 36]);
        v /= 36;
    } while (v);
    return out;
}

// Rounds before choosing the format, so 59.6 becomes "1m00s" and not "60s". From an hour up the
// seconds are dropped: 3725 gives "1h02m".
std::string formatDuration(double seconds)
{
    const auto s = static_cast<long long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lldh%02lldm", s / 3600, s / 60 % 60);
    else if (s >= 60)
        std::snprintf(buf, sizeof buf, "%lldm%02llds", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%llds", s);
    return buf;
}

} // namespace

void seedListings(db::Database &db, const Settings &settings, std::int64_t count, std::int64_t now, std::ostream &out,
                  std::ostream &progress, bool terminal)
{
    const auto [categories, owners] = db.read(
        [](db::Connection &c) { return std::make_pair(CategoryStore(c).all(), SearchStore(c).someUserIds(100)); });
    // The loop below takes random numbers modulo both sizes, so an empty list would mean a
    // division by zero.
    if (categories.empty() || owners.empty())
        throw std::runtime_error("generated listings need categories and users");

    const auto started = std::chrono::steady_clock::now();
    // Slugs of this run start with a tag of their own, so that runs never collide.
    const std::string tag = base36(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    // The seed depends only on now and count, so the same build repeats its choices for equal
    // arguments and equal category and user lists. The slugs still differ, as their tag comes from
    // the system clock. The product is unsigned and may wrap.
    std::mt19937_64 rng(static_cast<std::uint64_t>(now) ^ static_cast<std::uint64_t>(count) * 0x9E3779B97F4A7C15ULL);
    constexpr std::int64_t kPerTransaction = 10000;
    auto lastShown = started;
    std::vector<ProductStore::NewProduct> batch;
    // clear() keeps the capacity, so this one allocation of the array serves all batches.
    batch.reserve(kPerTransaction);
    for (std::int64_t done = 0; done < count;) {
        batch.clear();
        // i runs on across batches and the last batch may be short: a count of 25,000 gives
        // 10,000, 10,000 and 5,000.
        for (std::int64_t i = done; i < count && static_cast<std::int64_t>(batch.size()) < kPerTransaction; ++i) {
            const auto &category = categories[rng() % categories.size()];
            ProductStore::NewProduct p;
            // Drawn once and kept, because the name and the body must speak of the same goods.
            const std::string material = pick(kMaterials, rng), form = pick(kForms, rng);
            p.name = std::string(pick(kQualities, rng)) + " " + material + " " + form;
            // The item's number makes the slug unique within the run even when the same name is
            // drawn again; item 71 ends in "-1z".
            p.slug = slugify(p.name) + "-" + tag + "-" + base36(static_cast<std::uint64_t>(i));
            p.userId = owners[rng() % owners.size()];
            p.categoryId = category.id;
            // Listings reuse the picture of their category, so no picture is made here.
            p.photo = category.photo;
            p.currency = pick(kCurrencies, rng);
            // Prices from cents to six figures, whole and with decimals.
            const std::uint64_t magnitude = rng() % 6;
            // A start of 1 to 100 is multiplied by ten up to five times, which spreads prices
            // evenly over magnitudes instead of crowding them at the top. With 45 and a magnitude
            // of 3 this gives 45,000, and adding 67 makes 45,067.
            std::uint64_t cents = 1 + rng() % 100;
            for (std::uint64_t m = 0; m < magnitude; ++m)
                cents *= 10;
            cents += rng() % 100;
            // Half of the prices get a fraction. It is 10 + cents % 90, which has two digits
            // without padding: 45,067 gives "450" or "450.77".
            p.price = std::to_string(cents / 100) + (rng() % 2 ? "." + std::to_string(10 + cents % 90) : "");
            p.unit = pick(kUnits, rng);
            p.selling = static_cast<std::int64_t>(rng() % 3 != 0); // two offers for each request
            p.market = pick(kMarkets, rng);
            p.origin = pick(kOrigins, rng);
            // Reads selling, origin and unit, so it has to come after they are set.
            p.body = std::string(p.selling ? "Offering " : "Looking for ") + material + " " + form + " from " + p.origin
                + ", " + std::to_string(1 + rng() % 500) + " " + asciiLower(p.unit) + " a month; " + pick(kPhrases, rng)
                + ", " + pick(kPhrases, rng) + ".";
            p.requiredTokens = settings.contactPrice;
            p.status = "published";
            p.createdAt = now;
            p.expiresAt = now + settings.listingDays * 86400;
            batch.push_back(std::move(p));
        }
        db.write([&](db::Connection &c) { SearchStore(c).insertMany(batch); });
        // Advances only after the write has returned, so a batch that throws is not reported as
        // done. The batch holds at least one listing here, so the loop ends.
        done += static_cast<std::int64_t>(batch.size());

        const auto at = std::chrono::steady_clock::now();
        // Looked at only after a batch, so updates come at most four times a second, and less
        // often when batches are slow. The last batch is shown regardless of the interval.
        if (terminal && (at - lastShown > std::chrono::milliseconds(250) || done == count)) {
            lastShown = at;
            const double elapsed = std::chrono::duration<double>(at - started).count();
            const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
            // The carriage return redraws the same line, and the spaces at its end cover what a
            // longer text left behind. With 20,000 of 50,000 done in 4 s the rate is 5000/s, and
            // 30,000 / 5000 gives "6s left".
            progress << "\rseed: " << done << "/" << count << " listings, " << static_cast<long long>(rate) << "/s, "
                     << (rate > 0 ? formatDuration(static_cast<double>(count - done) / rate) : std::string("?"))
                     << " left   " << std::flush;
        }
    }
    // Ends the redrawn line, so that later output does not overwrite it.
    if (terminal)
        progress << "\n";
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char line[160];
    // The rate falls back to 0 if the clock has not moved, which avoids dividing by zero.
    std::snprintf(line, sizeof line, "seed: %lld generated listings added in %.1f s (%.0f/s)\n",
                  static_cast<long long>(count), elapsed, elapsed > 0 ? static_cast<double>(count) / elapsed : 0.0);
    out << line;
}

} // namespace tolvana
