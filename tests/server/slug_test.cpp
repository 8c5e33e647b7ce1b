// A new listing's slug is looked up under the write lock: the lookup must read the slug index,
// not the table, and find exactly the slugs its name has taken, whatever the database's collation.
#include <unistd.h>

#include "migrations.h"
#include "product_store.h"
#include "support.h"
#include "user_store.h"

namespace tolvana::test {
namespace {

class SlugTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        if (GetParam() == db::Engine::Sqlite) {
            url_ = "sqlite:" + (dir_.path() / "tolvana.db").string();
        } else {
            // A collation other than "C", as production databases have (en_US.UTF-8 and the like):
            // there an index in the database's order does not serve byte-wise comparisons or LIKE.
            name_ = "t_slug_" + std::to_string(::getpid());
            admin().exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
            admin().exec("CREATE DATABASE " + name_
                         + " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C.utf8' LC_CTYPE 'C.utf8'");
            url_ = postgresBase() + "/" + name_;
        }
        database_ = db::Database::open(url_);
        migrate(*database_);
    }
    void TearDown() override
    {
        database_.reset();
        if (!name_.empty())
            admin().exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
    static db::Connection &admin()
    {
        static auto c = db::openPostgres(postgresBase() + "/postgres");
        return *c;
    }

    TempDir dir_;
    std::string url_, name_;
    std::unique_ptr<db::Database> database_;
};

TEST_P(SlugTest, TheLookupOfTakenSlugsReadsTheIndexAndFindsExactlyThem)
{
    const std::vector<std::string> slugs = {"pump",    "pump-2", "pump-10", "pump-station", "pump-station-2",
                                            "pumpkin", "pumq",   "pum",     "pump0",        "a-pump"};
    database_->write([&](db::Connection &c) {
        UserStore::NewUser u;
        u.name = "Seller";
        u.username = "seller";
        u.email = "seller@example.com";
        u.passwordHash = "x";
        const auto user = UserStore(c).insert(u);
        const auto category = CategoryStore(c).add("Machinery", "machinery", "", 1);
        for (const auto &slug : slugs) {
            ProductStore::NewProduct p;
            p.slug = slug;
            p.userId = user;
            p.categoryId = category;
            p.name = slug;
            p.currency = "USD";
            p.price = "1";
            p.status = "published";
            ProductStore(c).insert(p);
        }
    });
    const auto taken = database_->read([](db::Connection &c) { return ProductStore(c).slugsLike("pump"); });
    EXPECT_EQ(taken, (std::set<std::string> {"pump", "pump-2", "pump-10", "pump-station", "pump-station-2"}));

    // The statement's plan: a search of an index, on a table the planner may not scan.
    const std::string sql = ProductStore::takenSlugsSql(GetParam());
    const db::Params params = {std::string("pump"), std::string("pump.")};
    std::string plan;
    if (GetParam() == db::Engine::Sqlite) {
        for (const auto &row :
             database_->read([&](db::Connection &c) { return c.exec("EXPLAIN QUERY PLAN " + sql, params); }))
            plan += row.text(3) + "\n";
        // SEARCH: a range of the index ("SCAN … USING COVERING INDEX" reads all of it).
        EXPECT_NE(plan.find("SEARCH products USING COVERING INDEX"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
    } else {
        database_->read([&](db::Connection &c) {
            c.exec("SET LOCAL enable_seqscan = off");
            for (const auto &row : c.exec("EXPLAIN " + sql, params))
                plan += row.text(0) + "\n";
        });
        // With an "Index Cond": an index scan without one reads every entry.
        EXPECT_NE(plan.find("products_slug_bytes"), std::string::npos) << plan;
        EXPECT_NE(plan.find("Index Cond"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << plan;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, SlugTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres), engineName);

} // namespace
} // namespace tolvana::test
