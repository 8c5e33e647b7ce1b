// Saved searches in the App: "Save search" on the results (the suggested name, what is sent), the
// Saved searches screen (what each entry shows, opening one, rename, alert, delete).
#include "testsupport.h"

#include "models/savedsearchmodel.h"
#include "navigation/routearguments.h"
#include "screens/saved_searches/SavedSearchesScreenState.h"
#include "screens/search/SearchScreenState.h"

#include <QUrlQuery>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// Two extremes: the first search has all its filters set, the second has each one null. The ids 7
// and 9 differ from the rows 0 and 1, so mixing up row and id would show in the request paths.
const char *kSearches = R"({"data":[
    {"id":7,"name":"Cathodes","alert":"app","new_count":3,"created_at":"2027-01-04 10:00:00",
     "query":{"q":"copper cathode","category":"metals","selling":"1","currency":"EUR","min_price":"10","max_price":"99"}},
    {"id":9,"name":"Everything","alert":"daily","new_count":0,"created_at":"2027-01-04 10:00:00",
     "query":{"q":null,"category":null,"selling":null,"currency":null,"min_price":null,"max_price":null}}]})";

// A form body as name -> value.
QMap<QString, QString> form(const QByteArray &body)
{
    QMap<QString, QString> out;
    // `QUrlQuery` leaves `+` alone, so it is turned into a space first. This has to come before
    // the decoding: a real plus arrives as `%2B` and would otherwise be lost as well.
    for (const auto &[k, v] :
         QUrlQuery(QString::fromUtf8(body).replace(QLatin1Char('+'), QLatin1Char(' '))).queryItems(QUrl::FullyDecoded))
        out.insert(k, v);
    return out;
}

} // namespace

class TestSavedSearches : public QObject {
    Q_OBJECT
private slots:
    // Follows one search from the filters through the suggested name to the request, then has the
    // service refuse a second one.
    void theResultsAreSavedWithTheirWordsFiltersAndAlert()
    {
        AppFixture fx;
        fx.signIn();
        fx.server.on("GET", "/api/search", ScriptedReply::json(json(R"({"data":[],"next":null})")));
        fx.server.on("POST", "/api/saved-searches", ScriptedReply::json(json(R"({"data":{"id":1}})")));
        auto state = fx.mount<SearchScreenState>(Routes::kSearch);
        state->model()->setWords(QStringLiteral("copper cathode"));
        state->model()->setKind(QStringLiteral("sell"));
        state->model()->setCurrency(QStringLiteral("EUR"));
        // The name joins the words, the kind and the currency with middle dots; filters that are
        // not set leave no gap.
        QCOMPARE(state->suggestedName(), QStringLiteral("copper cathode \u00b7 Sell \u00b7 EUR"));
        // The order matters: `saveSearch` takes an index into this list, so 2 means every new
        // match by e-mail and goes out as `instant`.
        QCOMPARE(state->alertChoices(),
                 (QStringList {QStringLiteral("In Tolvana"), QStringLiteral("Daily e-mail"),
                               QStringLiteral("Every new match by e-mail"), QStringLiteral("Off")}));
        QSignalSpy saved(state.get(), &SearchScreenState::searchSaved);
        // The spaces around the name are there to be trimmed; the body below must carry
        // `Cathodes`.
        state->saveSearch(QStringLiteral(" Cathodes "), 2);
        QVERIFY(saved.wait(5000));
        const auto sent = fx.server.requests("POST", "/api/saved-searches");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).header("authorization"), QByteArray("tok-123"));
        const auto f = form(sent.at(0).body);
        QCOMPARE(f.value("name"), QStringLiteral("Cathodes"));
        QCOMPARE(f.value("q"), QStringLiteral("copper cathode"));
        // The kind set as `sell` above is sent as 1, the form the search request uses too.
        QCOMPARE(f.value("selling"), QStringLiteral("1"));
        QCOMPARE(f.value("currency"), QStringLiteral("EUR"));
        QCOMPARE(f.value("alert"), QStringLiteral("instant"));
        // Settings left alone are missing from the body, not sent as empty values.
        QVERIFY(!f.contains("sort") && !f.contains("min_price"));

        // Refused: the service's text, and nothing saved.
        fx.server.on(
            "POST", "/api/saved-searches",
            ScriptedReply::json(
                json(
                    R"({"message":"You may save at most 50 searches.","errors":{"name":["You may save at most 50 searches."]}})"),
                422));
        QSignalSpy failed(state.get(), &SearchScreenState::saveFailed);
        state->saveSearch(QStringLiteral("More"), 0);
        QVERIFY(failed.wait(5000));
        // The 50 occurs only in the service's reply, so finding it shows that the user gets the
        // service's own words.
        QVERIFY(failed.at(0).at(0).toString().contains(QStringLiteral("50")));
    }

    void eachSavedSearchShowsItsFiltersInWordsAndNewListings()
    {
        AppFixture fx;
        fx.signIn();
        fx.server.on("GET", "/api/saved-searches", ScriptedReply::json(json(kSearches)));
        auto state = fx.mount<SavedSearchesScreenState>(Routes::kSavedSearches);
        SavedSearchModel *list = state->searches();
        // The list is fetched after mounting, so its rows may be read only once the status is
        // Ready.
        QTRY_COMPARE(list->status(), RemoteListModel::Ready);
        QCOMPARE(list->rowCount(), 2);
        // Reads a cell the way a view would, through the model's index and role.
        auto role = [&](int row, int r) { return list->data(list->index(row), r); };
        QCOMPARE(role(0, SavedSearchModel::NameRole).toString(), QStringLiteral("Cathodes"));
        // The stored values turn into words: `selling` 1 becomes Sell, the category gets "in", and
        // the two prices become a range.
        QCOMPARE(role(0, SavedSearchModel::FiltersRole).toString(),
                 QStringLiteral("copper cathode \u00b7 in metals \u00b7 Sell \u00b7 EUR \u00b7 10 to 99"));
        QCOMPARE(role(0, SavedSearchModel::NewCountRole).toInt(), 3);
        QCOMPARE(role(0, SavedSearchModel::AlertRole).toString(), QStringLiteral("In Tolvana"));
        // With every filter null there is nothing to join, so a fixed text stands in.
        QCOMPARE(role(1, SavedSearchModel::FiltersRole).toString(), QStringLiteral("All listings"));
        QCOMPARE(role(1, SavedSearchModel::AlertRole).toString(), QStringLiteral("Daily e-mail"));
        // `daily` is the second of the alert choices, hence index 1.
        QCOMPARE(role(1, SavedSearchModel::AlertIndexRole).toInt(), 1);
    }

    void openingRenamingChangingTheAlertAndDeletingGoToTheService()
    {
        AppFixture fx;
        fx.signIn();
        fx.server.on("GET", "/api/saved-searches", ScriptedReply::json(json(kSearches)));
        // Only the ids 7 and 9 are answered, with the action as the last part of the path.
        for (const char *path : {"/api/saved-searches/7/seen", "/api/saved-searches/7/update",
                                 "/api/saved-searches/9/update", "/api/saved-searches/9/delete"})
            fx.server.on("POST", path, ScriptedReply::json(json(R"({"data":{}})")));
        auto state = fx.mount<SavedSearchesScreenState>(Routes::kSavedSearches);
        QTRY_COMPARE(state->searches()->status(), RemoteListModel::Ready);

        // Opening does three things, checked in turn: it marks the search as seen, goes to the
        // search screen with the stored words, and reads the list again.
        state->open(0);
        QTRY_COMPARE(fx.server.count("POST", "/api/saved-searches/7/seen"), 1);
        QCOMPARE(fx.router()->history().constLast(), Routes::kSearch);
        QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<SearchArguments>().words,
                 QStringLiteral("copper cathode"));
        // The list is read again: the badge follows.
        QTRY_COMPARE(fx.server.count("GET", "/api/saved-searches"), 2);

        // Row 0 stands for id 7. The spaces are trimmed before sending.
        state->rename(0, QStringLiteral("  Copper  "));
        QTRY_COMPARE(fx.server.count("POST", "/api/saved-searches/7/update"), 1);
        // Comparing the whole map shows that a rename sends the name alone and leaves the alert
        // and the filters out.
        QCOMPARE(form(fx.server.requests("POST", "/api/saved-searches/7/update").at(0).body),
                 (QMap<QString, QString> {{"name", "Copper"}}));
        // Row 1 is id 9, and choice 3 is the last one, sent as `off`; again nothing else goes
        // along.
        state->setAlert(1, 3);
        QTRY_COMPARE(fx.server.count("POST", "/api/saved-searches/9/update"), 1);
        QCOMPARE(form(fx.server.requests("POST", "/api/saved-searches/9/update").at(0).body),
                 (QMap<QString, QString> {{"alert", "off"}}));
        state->remove(1);
        QTRY_COMPARE(fx.server.count("POST", "/api/saved-searches/9/delete"), 1);
        // The count checked below is still the one from the first rename, so the blank name added
        // no request. The short wait gives a wrong one time to arrive.
        state->rename(0, QStringLiteral("   "));
        QTest::qWait(50);
        QCOMPARE(fx.server.count("POST", "/api/saved-searches/7/update"), 1); // a blank name is no name
    }
};

QTEST_MAIN(TestSavedSearches)
#include "tst_saved_searches.moc"
