// A category's reply read straight into tiles must give exactly what the general way gives
// (decodeReply, then the listings as tiles), and must leave every reply it does not read to the
// general way. Each case is read both ways and compared; `direct` says whether the direct reader
// is expected to take the reply at all, so a reader that gave up on everything would fail too.

#include "shell/theme.h"
#include "records/categoryreader.h"
#include "records/listing.h"
#include "wire/apierror.h"
#include "wire/backend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tolvana;

namespace {

// What the general way makes of a 200 reply: the category's name and its tiles, or why not.
struct General {
    // Stays false on every way out except the last. The other members mean something only when it
    // is true.
    bool ok = false;
    QString name;
    QList<ListingTile> tiles;
    std::optional<QString> next;
};

// Takes the reply through decodeReply() and then through the general tile conversion. Each step
// that cannot go on returns `out` untouched, so a failure of any kind looks the same to the
// caller.
General readGenerally(const QByteArray &contentType, const QByteArray &body)
{
    General out;
    try {
        const ApiReply reply = Backend::decodeReply(200, contentType, body);
        const QJsonObject data = reply.data().toObject();
        // toObject() turns anything that is not an object into an empty one, and toString() turns
        // a number into an empty text, both without a word. The kinds are therefore checked first,
        // so that a name of 5 counts as not read.
        if (!reply.data().isObject() || !data.value(QLatin1String("name")).isString())
            return out;
        const auto tiles = listingTilesFromJson(data.value(QLatin1String("products")));
        if (!tiles)
            return out;
        // A missing, null, empty or non-text cursor all come out as no next page. A number such as
        // 5 is thus no failure, and the direct reader has to treat it the same way.
        const QJsonValue next = data.value(QLatin1String("next"));
        out = {true, data.value(QLatin1String("name")).toString(), *tiles,
               next.isString() && !next.toString().isEmpty() ? std::optional<QString>(next.toString()) : std::nullopt};
    } catch (const ApiError &) { }
    // `out` is filled in a single assignment at the very end, so an ApiError thrown earlier leaves
    // `ok` false.
    return out;
}

QByteArray reply(const QByteArray &listing);
// The table's rows (defined below the test class: the meta-object compiler does not read raw
// string literals).
void addCases();
void addReplyCases();
QByteArray oneListing();

} // namespace

class TstCatalogueReader : public QObject {
    Q_OBJECT
private slots:
    void agreesWithTheGeneralReader_data() { addCases(); }
    void agreesWithTheGeneralReader()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, direct);
        const std::optional<CategoryReply> read = readCategoryReply(contentType, body);
        // Checked before anything else, so a row fails both when the reader refuses a reply it
        // should take and when it takes one it should leave.
        QCOMPARE(read.has_value(), direct);
        // A reply that was left alone, as the row expects, has no tiles to compare.
        if (!read)
            return;
        const General general = readGenerally(contentType, body);
        QVERIFY2(general.ok, "the direct reader took a reply the general way does not read");
        QCOMPARE(read->name, general.name);
        QVERIFY2(read->next == general.next,
                 qPrintable(read->next.value_or(QStringLiteral("(none)")) + " vs "
                            + general.next.value_or(QStringLiteral("(none)"))));
        // The sizes must agree before the loop, which uses the same index for both lists. A
        // failing QCOMPARE returns here, so at() stays in range.
        QCOMPARE(read->tiles.size(), general.tiles.size());
        for (qsizetype i = 0; i < read->tiles.size(); ++i) {
            const ListingTile &a = read->tiles.at(i);
            const ListingTile &b = general.tiles.at(i);
            const QString at = QStringLiteral("tile %1").arg(i);
            QVERIFY2(a.slug == b.slug, qPrintable(at + ": " + a.slug + " vs " + b.slug));
            QVERIFY2(a.name == b.name, qPrintable(at + ": " + a.name + " vs " + b.name));
            QVERIFY2(a.photo == b.photo, qPrintable(at + ": " + a.photo.toString() + " vs " + b.photo.toString()));
            QVERIFY2(a.priceLine == b.priceLine, qPrintable(at + ": " + a.priceLine + " vs " + b.priceLine));
            QVERIFY2(a.buy == b.buy, qPrintable(at + ": buy"));
            QVERIFY2(a.active == b.active, qPrintable(at + ": active"));
        }
    }

    // Every 200 reply in UTF-8 is now read from its bytes; what it reads as (an object, or the
    // failure's text) is what the reply's text reads as.
    void repliesReadFromTheirBytesAsFromTheirText_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        addReplyCases();
    }
    void repliesReadFromTheirBytesAsFromTheirText()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        // Brings both ways to one comparable text: compact JSON, or "failed: " and the message.
        // The JSON of an object starts with "{", so the two kinds cannot be mixed up. QJsonObject
        // keeps its keys sorted, so the order of members in the reply does not matter.
        auto outcome = [](const std::function<QJsonObject()> &read) {
            try {
                return QJsonDocument(read()).toJson(QJsonDocument::Compact);
            } catch (const ApiError &e) {
                return QByteArray("failed: ") + e.message().toUtf8();
            }
        };
        const QByteArray fromBytes = outcome([&] { return Backend::decodeReply(200, contentType, body).object; });
        // The reference path: the body is decoded to text by its declared charset, encoded again
        // as UTF-8 and only then parsed. Whatever the decoding does to broken bytes is thus part
        // of the expected result.
        const QByteArray fromText = outcome([&] {
            const QByteArray utf8 = Backend::decodeBody(body, contentType).toUtf8();
            QJsonParseError error {};
            const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                throw ApiError(ApiError::Kind::Decoding, QStringLiteral("not read"));
            return doc.object();
        });
        // When the text cannot be read, the bytes must fail too, but the wording is not compared,
        // since "not read" belongs to this test alone.
        if (fromText.startsWith("failed: "))
            QVERIFY2(fromBytes.startsWith("failed: "), fromBytes.constData());
        else
            QCOMPARE(fromBytes, fromText);
    }

    // The tile keeps the listing's values as its grid shows them.
    void tileOfAListing()
    {
        const std::optional<CategoryReply> read = readCategoryReply("application/json", oneListing());
        QVERIFY(read);
        QCOMPARE(read->name, QStringLiteral("Steel"));
        QCOMPARE(read->tiles.size(), 1);
        const ListingTile &t = read->tiles.first();
        QCOMPARE(t.slug, QStringLiteral("coil-7"));
        QCOMPARE(t.name, QStringLiteral("Coil"));
        // The listing's photo is null, so the grid falls back to the logo.
        QCOMPARE(Theme::thumbnailSource(t.photo), Theme::kLogoAsset);
        QCOMPARE(t.priceLine, QStringLiteral("USD 12.5 / Tons"));
        // The listing has `selling` 0, which makes it a buy tile; the label and the colour follow
        // from this flag.
        QVERIFY(t.buy);
        QCOMPARE(t.kindLabel(), QStringLiteral("Buy"));
        QCOMPARE(Theme::kindColor(t.buy), Theme::kBuyColor);
        QVERIFY(t.active);
    }
};

namespace {

// Puts the text between the brackets of the products as it is. An empty text gives an empty list,
// and several listings can be passed at once when separated by commas.
QByteArray reply(const QByteArray &listing) { return R"({"data":{"name":"Steel","products":[)" + listing + "]}}"; }

QByteArray oneListing()
{
    return reply(R"({"slug":"coil-7","name":"Coil","photo":null,"currency":"USD","price":12.5,"unit":"Tons",)"
                 R"("selling":0,"active":true})");
}

// The rows with `direct` true come first and must match the general way tile by tile. Most of the
// later ones are false: there the reader has to give the whole reply back, even if it had already
// read part of it.
void addCases()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("direct");
    const QByteArray json = "application/json";
    // Holds members that no tile uses, among them a user with nested arrays and objects. The
    // reader has to step over these correctly to find the members after them.
    const QByteArray full = R"({"id":7,"slug":"coil-7","name":"Coil","photo":null,"cover":null,"currency":"USD",)"
                            R"("price":120,"unit":"Tons","selling":0,"market":"EU","origin":"ES","body":"x",)"
                            R"("required_tokens":5,"active":true,"user":{"name":"Ann","tags":[1,{"a":[]}]}})";
    QTest::newRow("usual listing") << json << reply(full) << true;
    QTest::newRow("no listings") << json << reply("") << true;
    // Here the products stand before the name, so the reader cannot count on the order of members.
    QTest::newRow("two listings, whitespace, byte order mark")
        << json
        << "\xEF\xBB\xBF \n{ \"data\" : {\"products\" : [ " + full + " ,\r\n\t" + full + " ], \"name\":\"S\"}} \n"
        << true;
    QTest::newRow("other members around data")
        << json
        << QByteArray(R"({"status":"ok","data":{"name":"S","x":[1,2,{"y":null}],"products":[]},"meta":{"n":1.5e3}})")
        << true;
    QTest::newRow("explicit UTF-8, non-ASCII text")
        << QByteArray("application/json; charset=UTF-8")
        << reply(R"({"slug":"tubo-ñ","name":"Tubería – Ø 2\"","currency":"€","price":1,"unit":"m²"})") << true;
    QTest::newRow("escapes") << json << reply(R"({"slug":"a\/b","name":"x\\y\"z\n\t\u00e9\u20ac\u0041"})") << true;
    // A number shown as text must read as the general way writes it, however the reply spells it.
    // The rows include exponents, negative zeros, 2^53 + 1, which a double cannot hold, and a
    // value too large for 64 bits.
    QTest::newRow("numbers as text")
        << json
        << reply(R"({"slug":1,"name":-0,"price":12.5},{"price":1e3},{"price":-0.0},{"price":9007199254740993},)"
                 R"({"price":99999999999999999999},{"price":1.25E-2},{"price":0.1},{"price":123456789012345678})")
        << true;
    // Zero, false, null, text and a missing member are all tried for the flags, because each could
    // be converted differently by the two readers.
    QTest::newRow("kinds and flags")
        << json
        << reply(R"({"selling":0},{"selling":0.0},{"selling":"0"},{"selling":false},{"selling":null},)"
                 R"({"selling":1},{"active":false},{"active":1},{"active":"true"},{}, {"selling":-0e0})")
        << true;
    QTest::newRow("booleans and null as text") << json << reply(R"({"slug":true,"name":false,"unit":null})") << true;
    QTest::newRow("picture addresses")
        << json
        << reply(R"({"photo":"https://cdn.example.com/a.png"},{"photo":"http://example.com/a.png"},)"
                 R"({"photo":"file:///etc/passwd"},{"photo":"qrc:/Tolvana/x.png"},{"photo":""},{"photo":5})")
        << true;
    QTest::newRow("next page's cursor beside the listings")
        << json << QByteArray(R"({"data":{"name":"S","products":[{"slug":"a"}],"next":"c2xpY2U"}})") << true;
    QTest::newRow("last page") << json << QByteArray(R"({"data":{"next":null,"name":"S","products":[]}})") << true;
    // No tile reads the id, so a repeated one changes nothing. A repeated name further down does,
    // and is left to the general reader to settle.
    QTest::newRow("repeated member other tiles do not read") << json << reply(R"({"id":1,"id":2,"name":"A"})") << true;

    // Left to the general reader: it decides (a value, a failure, or the same tiles).
    QTest::newRow("Latin-1") << QByteArray("application/json; charset=iso-8859-1") << reply(R"({"name":"\xE9"})")
                             << false;
    // The body is plain ASCII and so also valid UTF-8. The declared charset alone makes the reader
    // leave it.
    QTest::newRow("ASCII") << QByteArray("application/json; charset=us-ascii") << reply(R"({"name":"a"})") << false;
    // C0 80 is an overlong form of the NUL character, which UTF-8 does not allow.
    QTest::newRow("invalid UTF-8") << json << reply("{\"name\":\"\xC0\x80\"}") << false;
    // The JSON is complete, but the first two bytes of a three-byte character follow it, so the
    // bytes have to be checked to the very end.
    QTest::newRow("truncated UTF-8 at the end") << json << reply("{}") + "\xE2\x82" << false;
    QTest::newRow("repeated name") << json << reply(R"({"name":"A","name":"B"})") << false;
    QTest::newRow("repeated data") << json
                                   << QByteArray(
                                          R"({"data":{"name":"A","products":[]},"data":{"name":"B","products":[]}})")
                                   << false;
    QTest::newRow("array as a tile's text") << json << reply(R"({"name":["a"]})") << false;
    QTest::newRow("object as a tile's text") << json << reply(R"({"price":{"v":1}})") << false;
    // This is valid JSON, one character written as two escapes that must be joined. The direct
    // reader does not take it and leaves it to the general way.
    QTest::newRow("surrogate pair escape") << json << reply(R"({"name":"\ud83d\ude00"})") << false;
    // Escapes that are not JSON's, where no tile looks: the reply is no JSON, so the direct reader
    // must not take it either.
    QTest::newRow("\\u without four hex digits in a member passed over")
        << json << reply(R"({"s5ug":"c\user7","name":"Cl"})") << false;
    QTest::newRow("unknown escape in a member passed over") << json << reply(R"({"x":"a\qb","name":"Cl"})") << false;
    // The closing quote comes where the third hex digit should be. Passing over four characters
    // without looking at them would run beyond the end of the text.
    QTest::newRow("short \\u at the end of a member passed over")
        << json << reply(R"({"x":"\u12","name":"Cl"})") << false;
    // The first listing is fine and the second is not. The tile already read must not be handed
    // out as a shorter list.
    QTest::newRow("listing not an object") << json << reply(R"({"name":"a"},5)") << false;
    QTest::newRow("no products") << json << QByteArray(R"({"data":{"name":"S"}})") << false;
    QTest::newRow("products null") << json << QByteArray(R"({"data":{"name":"S","products":null}})") << false;
    QTest::newRow("name not text") << json << QByteArray(R"({"data":{"name":5,"products":[]}})") << false;
    QTest::newRow("syntax error") << json << reply(R"({"name":"a",})") << false;
    QTest::newRow("leading zero") << json << reply(R"({"price":012})") << false;
    QTest::newRow("garbage after the object") << json << reply("") + "x" << false;
    // An ordinary string literal, so a real tab byte stands inside the text, where JSON demands an
    // escape.
    QTest::newRow("control character in text") << json << reply("{\"name\":\"a\tb\"}") << false;
    // The 40 arrays are balanced and make valid JSON, in a member no tile reads. The direct reader
    // gives up on the depth instead of following it down.
    QTest::newRow("deep nesting") << json << reply(R"({"user":)" + QByteArray(40, '[') + QByteArray(40, ']') + "}")
                                  << false;
    QTest::newRow("not an object") << json << QByteArray("[1]") << false;
    // The cursor of the next page, beside the listings.
    QTest::newRow("next cursor") << json << QByteArray(R"({"data":{"name":"S","products":[],"next":"UAEAAA"}})")
                                 << true;
    QTest::newRow("next null") << json << QByteArray(R"({"data":{"next":null,"name":"S","products":[]}})") << true;
    QTest::newRow("next empty") << json << QByteArray(R"({"data":{"name":"S","products":[],"next":""}})") << true;
    // A number is taken and read as no cursor, while the object in the next row makes the reader
    // leave the reply.
    QTest::newRow("next a number") << json << QByteArray(R"({"data":{"name":"S","products":[],"next":5}})") << true;
    QTest::newRow("next an object") << json << QByteArray(R"({"data":{"name":"S","products":[],"next":{}}})") << false;
    QTest::newRow("repeated next") << json << QByteArray(R"({"data":{"name":"S","products":[],"next":"a","next":"b"}})")
                                   << false;
    QTest::newRow("empty body") << json << QByteArray() << false;
}

void addReplyCases()
{
    const QByteArray json = "application/json";
    QTest::newRow("plain") << json << QByteArray(R"({"a":1,"b":"x"})");
    QTest::newRow("byte order mark") << json << QByteArray("\xEF\xBB\xBF{\"a\":1}");
    // Only the first mark may be dropped as a byte order mark; the second is a character in front
    // of the JSON. Both ways must come to the same result.
    QTest::newRow("two byte order marks") << json << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}");
    // In order: é, the non-character U+FFFE, an emoji as four bytes, the same emoji as a pair of
    // escapes, and an escaped NUL.
    QTest::newRow("non-ASCII, non-character, escapes")
        << json << QByteArray("{\"a\":\"\xC3\xA9 \xEF\xBF\xBE \xF0\x9F\x98\x80 \\ud83d\\ude00 \\u0000\"}");
    // The length of 9 is needed because the constructor would otherwise stop at the NUL in the
    // seventh place.
    QTest::newRow("NUL inside text") << json << QByteArray("{\"a\":\"\0\"}", 9);
    QTest::newRow("truncated sequence at the end") << json << QByteArray("{\"a\":1}\xE2\x82");
    QTest::newRow("invalid UTF-8 in text") << json << QByteArray("{\"a\":\"\xC0\x80\"}");
    // These bytes would encode U+D800, half of a surrogate pair, which is not allowed in UTF-8.
    QTest::newRow("surrogate in UTF-8") << json << QByteArray("{\"a\":\"\xED\xA0\x80\"}");
    QTest::newRow("unknown charset") << QByteArray("application/json; charset=koi8-r")
                                     << QByteArray("{\"a\":\"\xC3\xA9\"}");
    // C3 A9 is one character, é, in UTF-8 but two in Latin-1, so reading the bytes while ignoring
    // the declared charset would give a different text.
    QTest::newRow("Latin-1 declared") << QByteArray("application/json; charset=latin1")
                                      << QByteArray("{\"a\":\"\xC3\xA9\"}");
    QTest::newRow("array") << json << QByteArray("[1]");
    QTest::newRow("lone value") << json << QByteArray("42");
}

} // namespace

// Nothing here opens a window, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(TstCatalogueReader)
#include "tst_catalogue_reader.moc"
