// Reporting a listing to the moderators: the request as it goes out, and what each reply leaves
// the user with (the thanks, the service's words under the reason, or what went wrong).

#include "testsupport.h"

#include "api/formstate.h"
#include "screens/single_product/ReportListingState.h"

#include <QSignalSpy>

// Lets a scripted reply travel in a `QVariant`, which `addColumn` and `QFETCH` need. The macro has
// to stand outside any namespace and before its first use.
Q_DECLARE_METATYPE(tolvana::testing::ScriptedReply)

using namespace tolvana;
using namespace tolvana::testing;

namespace {
// Builds the state by hand in the order a QML engine would: session first, then `classBegin` and
// `componentComplete`, and the slug last. The fixture is passed by reference and must outlive the
// state, so each test declares it first.
std::unique_ptr<ReportListingState> makeReport(AppFixture &fx, const QString &slug)
{
    // The token is checked again later: in the `authorization` header and, after each reply, as
    // proof that the user is still signed in.
    fx.signIn(QStringLiteral("t-9"));
    fx.router()->push(QStringLiteral("/product"));
    auto s = std::make_unique<ReportListingState>();
    s->setSession(fx.session());
    s->classBegin();
    s->componentComplete();
    s->setSlug(slug);
    return s;
}
} // namespace

class TestReportListing : public QObject {
    Q_OBJECT
private slots:
    void requestGoesOutAsAForm();
    void replies_data();
    void replies();
    void nothingGoesWithoutAReason();
    void detailsAreCapped();
};

void TestReportListing::requestGoesOutAsAForm()
{
    AppFixture fx;
    // The slug is given with a plain space, while the path is registered with `%20`, so the reply
    // is found only if the slug was encoded into the path.
    fx.server.on("POST", "/api/products/steel%20coils/report",
                 ScriptedReply::json(json(R"({"data":{"reported":true}})")));
    auto s = makeReport(fx, QStringLiteral("steel coils"));
    // The spy must exist before `send()`, as it records only what is emitted after it is made.
    QSignalSpy sent(s.get(), &ReportListingState::sent);
    s->setReason(QStringLiteral("contact"));
    s->setDetails(QStringLiteral("Phone & e-mail are someone else's"));
    s->send();
    QTRY_COMPARE(sent.size(), 1);
    // The signal has arrived by now, so a count of one also shows that the request was not sent
    // twice.
    QCOMPARE(fx.server.requests().size(), 1);
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, QByteArray("/api/products/steel%20coils/report"));
    // Compares the whole list in order, so one extra header of the App's own fails the test.
    QCOMPARE(ownHeaders(r), (QList<QByteArray> {"authorization", "accept", "content-type"}));
    QCOMPARE(r.header("authorization"), QByteArray("t-9"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
    QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    // Form encoding: spaces become `+`, `&` becomes `%26` so that it cannot start a new field, the
    // apostrophe becomes `%27`, and the hyphen stays.
    QCOMPARE(r.body, QByteArray("reason=contact&details=Phone+%26+e-mail+are+someone+else%27s"));
    QCOMPARE(fx.messenger()->lastText(), QStringLiteral("Thank you. Our moderators will look at it."));
}

void TestReportListing::replies_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<bool>("thanked");
    QTest::addColumn<QString>("reasonError");
    QTest::addColumn<QString>("message");
    QTest::newRow("200") << ScriptedReply::json(json(R"({"data":{"reported":true}})")) << true << QString()
                         << QString();
    QTest::newRow("404") << ScriptedReply::json(json(R"({"message":"This listing is not available."})"), 404) << false
                         << QString() << QStringLiteral("This listing is not available.");
    // With an error for the field, the text goes under the reason and the general message stays
    // empty; "invalid" is not shown.
    QTest::newRow("422 on the reason") << ScriptedReply::json(
        json(R"({"message":"invalid","errors":{"reason":["Please choose a reason."]}})"), 422)
                                       << false << QStringLiteral("Please choose a reason.") << QString();
    QTest::newRow("403 own listing") << ScriptedReply::json(
        json(R"({"message":"You cannot report your own listing."})"), 403)
                                     << false << QString() << QStringLiteral("You cannot report your own listing.");
    // The connection is dropped without a reply, so the text comes from the App itself.
    QTest::newRow("no connection") << ScriptedReply::drop() << false << QString() << FormState::kNoConnectionText;
}

void TestReportListing::replies()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(bool, thanked);
    QFETCH(QString, reasonError);
    QFETCH(QString, message);
    AppFixture fx;
    fx.server.on("POST", "/api/products/rebar/report", reply);
    auto s = makeReport(fx, QStringLiteral("rebar"));
    QSignalSpy sent(s.get(), &ReportListingState::sent);
    QSignalSpy failed(s->form(), &FormState::failed);
    s->setReason(QStringLiteral("spam"));
    s->send();
    // Waits for whichever signal comes, thanks or failure; the next line then tells which one it
    // was.
    QTRY_COMPARE(sent.size() + failed.size(), 1);
    QCOMPARE(sent.size(), thanked ? 1 : 0);
    QCOMPARE(s->form()->fieldError(QStringLiteral("reason")), reasonError);
    QCOMPARE(s->form()->message(), message);
    // The messenger speaks only for the thanks; a refusal is shown by the form alone.
    QCOMPARE(fx.messenger()->count(), thanked ? 1 : 0);
    // A refusal keeps the user signed in.
    QCOMPARE(fx.token(), std::optional<QString>(QStringLiteral("t-9")));
}

void TestReportListing::nothingGoesWithoutAReason()
{
    AppFixture fx;
    auto s = makeReport(fx, QStringLiteral("rebar"));
    // No reason and a reason that is not on the list are refused alike, before anything is sent.
    for (const QString &reason : {QString(), QStringLiteral("rude")}) {
        s->setReason(reason);
        s->send();
        QCOMPARE(s->form()->message(), QStringLiteral("Please choose a reason."));
    }
    QTest::qWait(50); // give a wrong request the chance to arrive
    QCOMPARE(fx.server.requests().size(), 0);
}

void TestReportListing::detailsAreCapped()
{
    AppFixture fx;
    auto s = makeReport(fx, QStringLiteral("rebar"));
    s->setDetails(QString(1200, QLatin1Char('x')));
    QCOMPARE(s->details().size(), 1000);
    // Exactly 1000 characters pass uncut, so the limit is inclusive. The other letter proves that
    // this text replaced the earlier one.
    s->setDetails(QString(1000, QLatin1Char('y')));
    QCOMPARE(s->details(), QString(1000, QLatin1Char('y')));
}

QTEST_MAIN(TestReportListing)
#include "tst_report_listing.moc"
