// The records read a reply's values once, by one set of rules: every value shown or sent back in
// its text form goes through the same helper, whichever record it belongs to, and a listing's
// typed members follow the exact-type rules.

#include "records/category.h"
#include "records/listing.h"
#include "records/purchase.h"
#include "records/userprofile.h"
#include "records/values.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tolvana;

namespace {

// `{"<name>": <literal>}` read by the JSON reader the App uses; an empty literal leaves the member
// out.
QJsonObject withMember(const char *name, const QByteArray &literal, QJsonObject base = {})
{
    // An empty literal returns `base` as it came, so the "absent" row tests a missing key, which
    // is a different input from the literal `null`.
    if (literal.isEmpty())
        return base;
    // The literal is spliced in as it stands, so a text value must bring its own quotes: `"007"`
    // gives `{"v":"007"}`. Going through the parser matters for numbers too, since it keeps
    // 9007199254740993 as an integer where a C++ double would already have lost the last digit.
    const QByteArray text = "{\"" + QByteArray(name) + "\":" + literal + "}";
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // A broken literal must stop the run: the document would be null and the member would read as
    // absent, which a row expecting empty text would accept.
    if (error.error != QJsonParseError::NoError)
        qFatal("fixture is not JSON: %s", text.constData());
    // `base` is a copy, so the caller's object can be reused for the next record. A member of the
    // same name is replaced and the others stay.
    base.insert(QString::fromLatin1(name), doc.object().value(QString::fromLatin1(name)));
    return base;
}

// The quotes keep an empty string apart from no value: `''` against `none`.
QString shown(const std::optional<QString> &v) { return v ? QStringLiteral("'") + *v + QLatin1Char('\'') : "none"; }
QString shown(const std::optional<qint64> &v) { return v ? QString::number(*v) : QStringLiteral("none"); }
// A plain string literal passed to `shown` would land here, because pointer to bool is a standard
// conversion and wins over building an optional. Pass a `QString` or an optional.
QString shown(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// One member of a listing as the table below names it.
QString describe(const Listing &l, const QString &member)
{
    if (member == QLatin1String("id"))
        return l.id;
    if (member == QLatin1String("decimalId"))
        return shown(l.decimalId);
    if (member == QLatin1String("active"))
        return shown(l.active);
    if (member == QLatin1String("buy"))
        return shown(l.isBuyRequest());
    if (member == QLatin1String("requiredTokenCount"))
        return shown(l.requiredTokenCount);
    if (member == QLatin1String("photo"))
        return l.photo.toString();
    // The order is fixed: name, email, phone, country, about. The expected texts in the table rely
    // on it, as they carry no labels.
    if (member == QLatin1String("owner"))
        return QStringList {shown(l.owner.name), shown(l.owner.email), shown(l.owner.phone), shown(l.owner.country),
                            shown(l.owner.about)}
            .join(QLatin1Char(' '));
    if (member == QLatin1String("state"))
        return shown(l.state) + QLatin1Char(' ') + shown(l.publishedAt) + QLatin1Char(' ') + shown(l.expiresAt);
    if (member == QLatin1String("pictures")) {
        QStringList out;
        // Empty parts still leave their separating spaces, so a picture with only the id `p4`
        // reads as `p4`, three spaces, then `nonexnone`.
        for (const ListingPicture &p : l.pictures)
            out << p.id + QLatin1Char(' ') + p.url.toString() + QLatin1Char(' ') + p.thumb.toString() + QLatin1Char(' ')
                    + shown(p.width) + QLatin1Char('x') + shown(p.height);
        // An empty list joins to empty text, which is what the rows for missing or malformed
        // pictures expect.
        return out.join(QStringLiteral(" | "));
    }
    if (member == QLatin1String("documents")) {
        QStringList out;
        for (const ListingDocument &d : l.documents)
            out << d.id + QLatin1Char(' ') + d.name + QLatin1Char(' ') + d.url.toString() + QLatin1Char(' ')
                    + shown(d.bytes);
        return out.join(QStringLiteral(" | "));
    }
    // A misspelt member name in a row ends the run here instead of being compared as some default
    // text.
    qFatal("no such member in the table: %s", qPrintable(member));
}

// The tables' rows (defined below the test class: the meta-object compiler does not read raw string
// literals).
void addTextFormCases();
// Both unnamed namespaces in this file are the same one, so the definitions after the class
// satisfy these declarations.
void addListingCases();

} // namespace

// Qt Test calls a slot once for each row that its `_data` partner adds. The class holds no state,
// so the rows do not depend on each other.
class TstRecords : public QObject {
    Q_OBJECT
private slots:
    // The one text form, and every record that shows or sends a value back through it.
    void textForm_data() { addTextFormCases(); }
    void textForm()
    {
        // The names and types fetched must match the columns added in `addTextFormCases`; a
        // mismatch shows only at run time.
        QFETCH(QByteArray, literal);
        QFETCH(QString, text);
        // The namespace must be spelled out: inside this slot the bare name `textForm` finds the
        // slot itself, not the helper.
        QCOMPARE(tolvana::textForm(withMember("v", literal).value(QLatin1String("v"))), text);
        // A listing's shown values, the profile form's free members, a category's id and a bought
        // contact's expiry: the same text.
        QCOMPARE(Listing::fromJson(withMember("price", literal))->price, text);
        // With the "absent" row the object is empty, and `->` does not check, so this relies on
        // `Listing::fromJson` giving a listing even for `{}`.
        QCOMPARE(Listing::fromJson(withMember("id", literal))->id, text);
        // One base object serves the profile, the category and the bought product, so the value
        // under test is the only thing that varies between rows.
        const QJsonObject named {{"name", "A"}, {"username", "a"}, {"slug", "a"}};
        // The expected optional is always filled: null and absent must give an empty text here,
        // while a listing's owner reads a null phone as no value.
        QCOMPARE(UserProfile::fromJson(withMember("phone", literal, named)).phone, std::optional<QString>(text));
        QCOMPARE(Category::fromJson(withMember("id", literal, named))->id, text);
        // The expiry sits beside `product` in the purchase, not inside it.
        const QJsonObject bought {{"product", named}};
        QCOMPARE(Purchase::fromJson(withMember("expire_date", literal, bought))->expireText(), text);
    }

    // A listing's typed members, each filled once by its rule.
    void listingMembers_data() { addListingCases(); }
    void listingMembers()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, member);
        QFETCH(QString, expected);
        // The parse result is not checked, so a row's JSON must be well formed: unreadable text
        // becomes an empty object and reads just like `{}`.
        const std::optional<Listing> listing = Listing::fromJson(QJsonDocument::fromJson(json).object());
        // Leaves the slot on failure, so the dereference on the next line is never reached with an
        // empty optional.
        QVERIFY(listing);
        QCOMPARE(describe(*listing, member), expected);
    }
};

namespace {

void addTextFormCases()
{
    QTest::addColumn<QByteArray>("literal"); // empty: the member is absent
    QTest::addColumn<QString>("text");
    // The first whole number a double cannot hold; a detour through double would show
    // 9007199254740992.
    QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << "9007199254740993";
    QTest::newRow("-(2^53 + 1)") << QByteArray("-9007199254740993") << "-9007199254740993";
    QTest::newRow("largest 64-bit") << QByteArray("9223372036854775807") << "9223372036854775807";
    // Whole values that fit 64 bits are written digit by digit, however the reply spelled them.
    QTest::newRow("whole, with an exponent") << QByteArray("1e17") << "100000000000000000";
    QTest::newRow("whole, with a fraction") << QByteArray("120.0") << "120";
    QTest::newRow("negative zero") << QByteArray("-0") << "0";
    QTest::newRow("negative zero, fraction") << QByteArray("-0.0") << "0";
    // Above the 64-bit limit of about 9.22e18 the value stays a double and is shown with an
    // exponent.
    QTest::newRow("beyond 64 bits") << QByteArray("1e21") << "1e+21";
    QTest::newRow("0.1") << QByteArray("0.1") << "0.1";
    QTest::newRow("12.5") << QByteArray("12.5") << "12.5";
    QTest::newRow("small") << QByteArray("1.5e-7") << "1.5e-07";
    QTest::newRow("true") << QByteArray("true") << "true";
    QTest::newRow("false") << QByteArray("false") << "false";
    // Null and absent share the empty text, so the text form alone cannot tell them apart.
    QTest::newRow("null") << QByteArray("null") << "";
    QTest::newRow("absent") << QByteArray() << "";
    // Text passes through untouched, leading zeros included; compare the `decimalId` row below,
    // where the same digits become 7.
    QTest::newRow("text of digits") << QByteArray(R"("007")") << "007";
    // Nested values become compact JSON with the keys sorted, so `a` comes before `b` whatever the
    // reply's order. Inside, null stays `null` and the large integer keeps its last digit.
    QTest::newRow("nested") << QByteArray(R"({"b":{"c":[true,null]},"a":[1,2.5,9007199254740993,"x"]})")
                            << R"({"a":[1,2.5,9007199254740993,"x"],"b":{"c":[true,null]}})";
}

void addListingCases()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("expected");
    QTest::newRow("id above 2^53 as a decimal integer") << QByteArray(R"({"id":9007199254740993})") << "decimalId"
                                                        << "9007199254740993";
    QTest::newRow("id as digits") << QByteArray(R"({"id":"007"})") << "decimalId"
                                  << "7";
    // A fraction is refused, not rounded to 7 or 8.
    QTest::newRow("id with a fraction") << QByteArray(R"({"id":7.5})") << "decimalId"
                                        << "none";
    QTest::newRow("id missing") << QByteArray("{}") << "decimalId"
                                << "none";
    QTest::newRow("active true") << QByteArray(R"({"active":true})") << "active"
                                 << "true";
    // Only the JSON value `true` counts: 1 and the text "true" both read as false.
    QTest::newRow("active 1") << QByteArray(R"({"active":1})") << "active"
                              << "false";
    QTest::newRow("active as text") << QByteArray(R"({"active":"true"})") << "active"
                                    << "false";
    QTest::newRow("active null") << QByteArray(R"({"active":null})") << "active"
                                 << "false";
    // Negative zero equals zero, so this is a buy request. The next row shows that the text "0" is
    // not, as `selling` must be a number.
    QTest::newRow("selling -0") << QByteArray(R"({"selling":-0.0})") << "buy"
                                << "true";
    QTest::newRow("selling 0 as text") << QByteArray(R"({"selling":"0"})") << "buy"
                                       << "false";
    // Unlike `selling`, the token count accepts digits sent as text.
    QTest::newRow("tokens as text") << QByteArray(R"({"required_tokens":"8"})") << "requiredTokenCount"
                                    << "8";
    QTest::newRow("tokens with a fraction") << QByteArray(R"({"required_tokens":8.5})") << "requiredTokenCount"
                                            << "none";
    QTest::newRow("tokens null") << QByteArray(R"({"required_tokens":null})") << "requiredTokenCount"
                                 << "none";
    QTest::newRow("photo that may be loaded") << QByteArray(R"({"photo":"https://cdn.example/p.png"})") << "photo"
                                              << "https://cdn.example/p.png";
    // A URL of another scheme is dropped to an empty one, so the rest of the listing is still
    // read.
    QTest::newRow("photo of another scheme") << QByteArray(R"({"photo":"file:///etc/passwd"})") << "photo"
                                             << "";
    QTest::newRow("photo not text") << QByteArray(R"({"photo":5})") << "photo"
                                    << "";
    // Covers each way a member can arrive: an empty email stays an empty text, a null phone and
    // the missing country are no value, and the number 600 becomes text.
    QTest::newRow("owner: present, empty, null, absent, number")
        << QByteArray(R"({"user":{"name":"Ann","email":"","phone":null,"about":600}})") << "owner"
        << "'Ann' '' none none '600'";
    QTest::newRow("owner not an object") << QByteArray(R"({"user":"Ann"})") << "owner"
                                         << "none none none none none";
    QTest::newRow("seller's state and dates")
        << QByteArray(R"({"state":"closed","published_at":"2027-01-02 10:00:00","expires_at":null})") << "state"
        << "'closed' '2027-01-02 10:00:00' none";
    QTest::newRow("no state") << QByteArray("{}") << "state"
                              << "none none none";
    // The bare 7 is skipped because it is not an object, while `p4` is kept although its URL is
    // dropped and its width is not whole. Height 600 arrives as text and is still read as a
    // number.
    QTest::newRow("pictures") << QByteArray(
        R"({"pictures":[{"id":3,"url":"https://cdn.example/a.jpg","thumb":"https://cdn.example/t.jpg",)"
        R"("width":800,"height":"600"},{"id":"p4","url":"javascript:x","width":1.5},7]})")
                              << "pictures"
                              << "3 https://cdn.example/a.jpg https://cdn.example/t.jpg 800x600 | p4   nonexnone";
    QTest::newRow("pictures not a list") << QByteArray(R"({"pictures":{"id":1}})") << "pictures"
                                         << "";
    QTest::newRow("no pictures") << QByteArray("{}") << "pictures"
                                 << "";
    // The second document has no id, a null name and no URL, yet keeps its place in the list with
    // empty parts and `none` for the size.
    QTest::newRow("documents") << QByteArray(
        R"({"documents":[{"id":9,"name":"Datasheet.pdf","url":"https://cdn.example/d.pdf",)"
        R"("bytes":9007199254740993},{"name":null}]})")
                               << "documents"
                               << "9 Datasheet.pdf https://cdn.example/d.pdf 9007199254740993 |    none";
    QTest::newRow("no documents") << QByteArray("{}") << "documents"
                                  << "";
}

} // namespace

// The guiless main creates only a core application, so these tests need no display.
QTEST_GUILESS_MAIN(TstRecords)
#include "tst_records.moc"
