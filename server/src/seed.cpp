/*
 * Fills a database with a small fixed set of demo records from the tables below: categories first,
 * then users, then listings, because a listing needs the ids of the other two. Categories and
 * listings are looked up by slug and users by email, and a record that is found stays as it is, so
 * a repeated run fills gaps without overwriting edits. Pictures are the exception: they are drawn
 * and stored again on each run. The steps share one clock reading and one counter of added
 * records, which the closing summary reports.
 */
#include "seed.h"

#include <filesystem>
#include <fstream>

#include "passwords.h"
#include "png.h"
#include "media.h"
#include "store/media_store.h"
#include "store/picture_store.h"
#include "store/product_store.h"
#include "store/user_store.h"
#include "util.h"

namespace tolvana {
namespace {

// The slug is the key: it finds an existing category, names its picture (categories/chemicals.png)
// and is what DemoListing::category refers to.
struct DemoCategory {
    const char *name;
    const char *slug;
    std::uint32_t colour;
};

// Order matters: the index of an entry becomes the category's position, so Steel & Metals gets 0
// and Building Materials 5. Reordering the table does not move categories that are already stored.
const DemoCategory kCategories[] = {
    {"Steel & Metals", "steel-metals", 0x5B6770},
    {"Chemicals", "chemicals", 0x2E7D32},
    {"Machinery", "machinery", 0xEF6C00},
    {"Electrical Equipment", "electrical-equipment", 0x1565C0},
    {"Plastics & Polymers", "plastics-polymers", 0x8E24AA},
    {"Building Materials", "building-materials", 0x8D6E63},
};

struct DemoUser {
    const char *name;
    const char *username;
    const char *email;
    const char *phone;
    const char *country;
    const char *about;
};

const DemoUser kSellers[] = {
    {"Anna Berg", "anna.berg", "anna.berg@tolvana.local", "4670123456", "Sweden",
     "Sourcing manager at a Nordic steel trader."},
    {"Kofi Mensah", "kofi.mensah", "kofi.mensah@tolvana.local", "233201234567", "Ghana",
     "Exporter of building materials across West Africa."},
    {"Li Wei", "li.wei", "li.wei@tolvana.local", "8613812345678", "China",
     "Factory sales for machinery and electrical parts."},
};

// The category must be the slug of a stored category, and an owner that is not negative must be a
// valid index, here 0 to 2; otherwise seeding stops with an exception at that listing.
struct DemoListing {
    const char *slug;
    const char *name;
    const char *category;
    int owner; // index into kSellers; -1 is the demo account
    bool selling;
    const char *currency, *price, *unit, *market, *origin, *body;
    int requiredTokens;
};

// Each category has one offer and one request. In these rows an offer leaves origin empty, while a
// request names a country or Any.
const DemoListing kListings[] = {
    {"hot-rolled-steel-coils", "Hot-rolled steel coils", "steel-metals", 0, true, "EUR", "640", "Tons", "Europe", "",
     "S235JR hot-rolled coils, 2-12 mm, mill test certificates included.", 5},
    {"aluminium-ingots-wanted", "Aluminium ingots wanted", "steel-metals", 2, false, "USD", "2300", "Tons", "East Asia",
     "Any", "Buying A7 aluminium ingots, 99.7% minimum, monthly contract.", 10},
    {"caustic-soda-flakes", "Caustic soda flakes", "chemicals", 2, true, "USD", "420", "Tons", "Southeast Asia", "",
     "Sodium hydroxide 99% flakes in 25 kg bags.", 5},
    {"industrial-ethanol-wanted", "Industrial ethanol wanted", "chemicals", 0, false, "EUR", "850", "Tons", "Europe",
     "Brazil", "Looking for denatured industrial ethanol, 95%, delivered CIF Rotterdam.", 10},
    {"used-cnc-lathe", "Used CNC lathe", "machinery", 2, true, "USD", "18500", "PCS", "Global", "",
     "Two-axis CNC lathe, 2016, 9,000 hours, tooling included.", 10},
    {"hydraulic-press-wanted", "Hydraulic press wanted", "machinery", 1, false, "GBP", "40000", "PCS", "West Africa",
     "Germany", "Searching for a 200-ton hydraulic press in working order.", 5},
    {"copper-power-cable", "Copper power cable", "electrical-equipment", 2, true, "USD", "3.2", "Meters", "Middle East",
     "", "XLPE-insulated 4-core copper cable, 16 mm2, drums of 500 m.", 5},
    {"transformers-wanted", "Distribution transformers wanted", "electrical-equipment", -1, false, "CHF", "9500", "PCS",
     "Europe", "Any", "Need 630 kVA oil-immersed distribution transformers.", 10},
    {"hdpe-granules", "HDPE granules", "plastics-polymers", 0, true, "EUR", "1150", "Tons", "Europe", "",
     "Blow-moulding grade HDPE, MFI 0.3, natural colour.", 5},
    {"pet-flakes-wanted", "Recycled PET flakes wanted", "plastics-polymers", 1, false, "USD", "700", "Tons",
     "West Africa", "Any", "Buying clear hot-washed PET flakes, regular volumes.", 5},
    {"portland-cement", "Portland cement", "building-materials", 1, true, "USD", "95", "Tons", "West Africa", "",
     "CEM I 42.5R in 50 kg bags, loaded on trucks or vessels.", 5},
    {"ceramic-tiles-wanted", "Ceramic floor tiles wanted", "building-materials", -1, false, "EUR", "7.5", "Box",
     "Europe", "Spain", "Porcelain floor tiles 60x60, matt finish, 3 containers.", 10},
};

// Draws the PNG before the write starts, so that the write lasts no longer than storing the bytes
// takes.
void writePicture(db::Database &db, const std::string &name, std::uint32_t colour, std::int64_t now)
{
    std::string png = makePng(96, 96, colour);
    db.write([&](db::Connection &conn) { PictureStore::put(conn, name, png, now); });
}

} // namespace

void seedDemoData(db::Database &db, Service &service, const Settings &settings, std::ostream &out)
{
    const std::int64_t now = service.now();
    int added = 0;

    int position = 0;
    for (const auto &c : kCategories) {
        std::string picture = std::string("categories/") + c.slug + ".png";
        writePicture(db, picture, c.colour, now);
        // The lookup and the insert share one write call, and the 0 or 1 it returns goes straight
        // into the count.
        added += db.write([&](db::Connection &conn) {
            CategoryStore categories(conn);
            if (categories.bySlug(c.slug))
                return 0;
            categories.add(c.name, c.slug, picture, position);
            return 1;
        });
        // Existing categories are counted too, so a missing one still gets its table index: if
        // only Machinery is absent, it is added at position 2.
        ++position;
    }

    // Returns the id of the user with this email and creates the account only when there is none.
    // An existing account keeps its password, tokens and profile, whatever is passed here.
    auto ensureUser = [&](const std::string &name, const std::string &username, const std::string &email,
                          const std::string &phone, const std::string &country, const std::string &about,
                          const std::string &password, std::int64_t tokens) {
        auto existing = db.read([&](db::Connection &conn) { return UserStore(conn).idByEmail(email); });
        if (existing)
            return *existing;
        // Password hashing is slow on purpose, so it runs between the read and the write and
        // prolongs neither. Accounts that exist have returned before this point and cost no hash.
        std::string hash = hashPassword(password, settings.passwordCost);
        ++added;
        return db.write([&](db::Connection &conn) {
            UserStore users(conn);
            // A demo account re-created under another address keeps a username of its own.
            std::string freeUsername = username;
            // If demo is taken, demo-2 is tried, then demo-3 and so on. The search runs in the
            // same write as the insert that uses its result.
            for (int n = 2; users.idByUsername(freeUsername); ++n)
                freeUsername = username + "-" + std::to_string(n);
            UserStore::NewUser user;
            user.name = name;
            user.username = freeUsername;
            user.email = email;
            user.phone = phone;
            user.country = country;
            user.about = about;
            user.passwordHash = hash;
            user.tokens = tokens;
            user.createdAt = now;
            return users.insert(user);
        });
    };

    // Filled in the order of kSellers, so that DemoListing::owner is a valid index into both.
    std::vector<std::int64_t> sellers;
    for (const auto &u : kSellers)
        // Nobody signs in as the demo sellers: their passwords are random and never shown.
        sellers.push_back(ensureUser(u.name, u.username, u.email, u.phone, u.country, u.about, randomToken(), 0));
    const std::int64_t demo = ensureUser("Demo Buyer", "demo", settings.demoEmail, "15550100", "United States",
                                         "The demo account of this Tolvana server.", settings.demoPassword, 20);

    for (const auto &l : kListings) {
        std::string picture = std::string("products/") + l.slug + ".png";
        std::uint32_t colour = 0x607D8B;
        for (const auto &c : kCategories)
            if (std::string(c.slug) == l.category)
                colour = c.colour;
        // Flips one bit in each channel, so that a listing's tile differs from its category's but
        // stays related to it: 0x5B6770 becomes 0x7B4750.
        writePicture(db, picture, colour ^ 0x202020, now);
        added += db.write([&](db::Connection &conn) {
            ProductStore products(conn);
            if (products.bySlug(l.slug))
                return 0;
            ProductStore::NewProduct p;
            p.slug = l.slug;
            // Any negative owner means the demo account; at() throws for an index past the last
            // seller.
            p.userId = l.owner < 0 ? demo : sellers.at(static_cast<std::size_t>(l.owner));
            // The category loop has already run, so each slug of kCategories has a row by now;
            // value() throws for a slug that has none.
            p.categoryId = CategoryStore(conn).bySlug(l.category).value().id;
            p.name = l.name;
            p.photo = picture;
            p.currency = l.currency;
            p.price = l.price;
            p.unit = l.unit;
            p.selling = l.selling ? 1 : 0;
            p.market = l.market;
            p.origin = l.origin;
            p.body = l.body;
            p.requiredTokens = l.requiredTokens;
            p.status = "published";
            p.createdAt = now;
            // Times are in seconds, so 30 listing days would add 2,592,000.
            p.expiresAt = now + settings.listingDays * 86400;
            // The row has to be in place before adoptPhotos, which is given no product and can
            // only work from what is stored.
            products.insert(p);
            // The demo picture is the listing's first picture.
            MediaStore(conn).adoptPhotos(pictureSize, now);
            return 1;
        });
    }

    // The counter covers this run, the other figures the size of the tables, with 1 added for the
    // demo account. A first run on an empty database adds 6 + 4 + 12 = 22 records; pictures are
    // not counted.
    out << "seed: " << added << " records added (" << std::size(kCategories) << " categories, "
        << std::size(kSellers) + 1 << " users, " << std::size(kListings) << " listings in all)\n"
        << "demo account: " << settings.demoEmail << " / " << settings.demoPassword << "\n";
}

} // namespace tolvana
