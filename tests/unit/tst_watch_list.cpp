// The watch list in the App: the listing screen's Watch toggle (asked, added, removed) and the
// Watch list screen, where a listing no longer for sale says what became of it.
#include "testsupport.h"

#include "screens/single_product/WatchToggleState.h"
#include "screens/watchlist/WatchListScreenState.h"

using namespace tolvana;
using namespace tolvana::testing;

namespace {
// One listing for each state the screen words differently, read by row in the tests below. The
// lathe is closed yet still on the list, which is what the toggle goes by.
const char *kWatched = R"({"data":[
    {"id":1,"slug":"press-brake","name":"Press brake","currency":"EUR","price":9000,"unit":"Pieces","selling":1,"state":"published"},
    {"id":2,"slug":"lathe","name":"Lathe","currency":"USD","price":100,"unit":"Pieces","selling":1,"state":"closed"},
    {"id":3,"slug":"coil","name":"Coil","currency":"USD","price":5,"unit":"Tons","selling":1,"state":"expired"},
    {"id":4,"slug":"pump","name":"Pump","currency":"USD","price":5,"unit":"Pieces","selling":1,"state":"rejected"}]})";
}

class TestWatchList : public QObject {
    Q_OBJECT
private slots:
    void theToggleReadsAddsAndRemoves()
    {
        AppFixture fx;
        fx.signIn();
        // Requests are counted by exact path, so removing (the path ending in delete) and adding
        // are told apart.
        fx.server.on("GET", "/api/watchlist", ScriptedReply::json(json(kWatched)));
        fx.server.on("POST", "/api/watchlist/lathe/delete", ScriptedReply::json(json(R"({"message":"ok"})")));
        fx.server.on("POST", "/api/watchlist/lathe", ScriptedReply::json(json(R"({"message":"ok"})")));
        WatchToggleState toggle;
        toggle.setSession(fx.session());
        QCOMPARE(toggle.label(), QStringLiteral("Watch"));
        // Setting the slug, with the session already in place, starts the reading of the list.
        // Until then the label is the plain "Watch".
        toggle.setSlug(QStringLiteral("lathe"));
        QTRY_VERIFY(toggle.known());
        QVERIFY(toggle.watching());
        QCOMPARE(toggle.label(), QStringLiteral("Watching"));

        toggle.toggle();
        // The scripted list still contains the lathe, so this change comes from the toggle's own
        // request and not from reading the list again.
        QTRY_VERIFY(!toggle.watching());
        QCOMPARE(fx.server.count("POST", "/api/watchlist/lathe/delete"), 1);
        QCOMPARE(fx.server.requests("POST", "/api/watchlist/lathe/delete").at(0).header("authorization"),
                 QByteArray("tok-123"));
        toggle.toggle();
        QTRY_VERIFY(toggle.watching());
        QCOMPARE(fx.server.count("POST", "/api/watchlist/lathe"), 1);

        // Refused (the list is full): the toggle stays as it was.
        fx.server.on("POST", "/api/watchlist/lathe/delete",
                     ScriptedReply::json(json(R"({"message":"Not found."})"), 404));
        toggle.toggle();
        // The count includes the first, accepted removal. The pause after it lets the refusal be
        // handled, since no visible change marks that moment.
        QTRY_COMPARE(fx.server.count("POST", "/api/watchlist/lathe/delete"), 2);
        QTest::qWait(50);
        QVERIFY(toggle.watching());
    }

    void theWatchListSaysWhatBecameOfEachListing()
    {
        AppFixture fx;
        fx.signIn();
        fx.server.on("GET", "/api/watchlist", ScriptedReply::json(json(kWatched)));
        auto state = fx.mount<WatchListScreenState>(Routes::kWatchList);
        WatchListModel *list = state->listings();
        // Rows can be read only once the reply is in.
        QTRY_COMPARE(list->status(), RemoteListModel::Ready);
        QStringList subtitles;
        for (int row = 0; row < list->rowCount(); ++row)
            subtitles << list->data(list->index(row), WatchListModel::SubtitleRole).toString();
        QCOMPARE(subtitles.at(1), QStringLiteral("Closed"));
        QCOMPARE(subtitles.at(2), QStringLiteral("Expired"));
        // The state "rejected" is not shown by that word, unlike closed and expired.
        QCOMPARE(subtitles.at(3), QStringLiteral("No longer published"));
        // A published listing shows its price instead of a state; only the digits are checked, not
        // the wording around them.
        QVERIFY(subtitles.at(0).contains(QStringLiteral("9000")));
        // Row 1 is the closed lathe: a listing no longer for sale can still be opened.
        state->activate(1);
        QCOMPARE(fx.router()->history().constLast(), Routes::kListing);
    }
};

QTEST_MAIN(TestWatchList)
#include "tst_watch_list.moc"
