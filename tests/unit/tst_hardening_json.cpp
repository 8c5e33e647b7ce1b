// Every file of the JSON parsing suite as the body of a 200 reply: accepted ones decode, rejected
// ones fail with the reader's error, the implementation-defined ones go either way, and none of
// them crashes, hangs or leaks. Tried on the reply decoder itself and through the network.
//
// What Qt 6.4's JSON reader (QJsonDocument) does differently from the suite, found by running it:
// - it holds only an object or an array at the top level; the decoder tells the eight accepted
//   files whose top level is a bare scalar ("42", "null", "\"asd\"", " ", ...) from text that is
//   not JSON, so they fail as read but not an object; put inside an object, each of them decodes.
// - it is lenient in seventeen rejected files: numbers like "2." or ".2e-3", unknown escapes
//   ("\x", "\a"), a lone "\0", and raw control characters, tabs and newlines inside strings are
//   taken as they come. These replies decode instead of failing (marked as expected failures
//   below, so a reader that starts rejecting them shows up as an unexpected pass).

#include "testsupport.h"

#include "wire/backend.h"

#include <QDir>
#include <QFile>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// Kept in the repository (MIT licence beside it), so that any clone runs it wherever it lies.
const QString kSuiteDir = QStringLiteral(TOLVANA_SOURCE_DIR "/tests/fixtures/json-test-suite/test_parsing");
const QString kNotAnObject = QStringLiteral("The reply is not a JSON object");

// Accepted by the suite, refused by Qt's reader: a scalar at the top level.
const QSet<QString> kScalarAtTopLevel = {
    QStringLiteral("y_string_space.json"),          QStringLiteral("y_structure_lonely_false.json"),
    QStringLiteral("y_structure_lonely_int.json"),  QStringLiteral("y_structure_lonely_negative_real.json"),
    QStringLiteral("y_structure_lonely_null.json"), QStringLiteral("y_structure_lonely_string.json"),
    QStringLiteral("y_structure_lonely_true.json"), QStringLiteral("y_structure_string_empty.json"),
};

// Rejected by the suite, taken by Qt's lenient reader.
const QSet<QString> kReaderIsLenient = {
    QStringLiteral("n_number_-2..json"),
    QStringLiteral("n_number_.2e-3.json"),
    QStringLiteral("n_number_0.e1.json"),
    QStringLiteral("n_number_2.e+3.json"),
    QStringLiteral("n_number_2.e-3.json"),
    QStringLiteral("n_number_2.e3.json"),
    QStringLiteral("n_number_neg_real_without_int_part.json"),
    QStringLiteral("n_number_real_without_fractional_part.json"),
    QStringLiteral("n_number_starting_with_dot.json"),
    QStringLiteral("n_string_backslash_00.json"),
    QStringLiteral("n_string_escape_x.json"),
    QStringLiteral("n_string_escaped_ctrl_char_tab.json"),
    QStringLiteral("n_string_incomplete_surrogate_escape_invalid.json"),
    QStringLiteral("n_string_invalid_backslash_esc.json"),
    QStringLiteral("n_string_unescaped_ctrl_char.json"),
    QStringLiteral("n_string_unescaped_newline.json"),
    QStringLiteral("n_string_unescaped_tab.json"),
    QStringLiteral("n_string_unicode_CapitalU.json"),
};

QStringList suiteFiles() { return QDir(kSuiteDir).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name); }

QByteArray readFile(const QString &name)
{
    QFile f(kSuiteDir + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(f.fileName()));
    return f.readAll();
}

struct Decoded {
    bool ok = false;
    QJsonObject object;
    QString error;
    ApiError::Kind kind = ApiError::Kind::Status;
    bool operator==(const Decoded &o) const
    {
        return ok == o.ok && object == o.object && error == o.error && kind == o.kind;
    }
};

Decoded decode(const QByteArray &body, const QByteArray &contentType = "application/json")
{
    Decoded d;
    try {
        d.object = Backend::decodeReply(200, contentType, body).object;
        d.ok = true;
    } catch (const ApiError &e) {
        d.error = e.message();
        d.kind = e.kind();
    }
    return d;
}

Decoded overTheNetwork(ScriptedServer &server, const QByteArray &body)
{
    server.on("GET", "/api/categories", ScriptedReply::json(body));
    Decoded d;
    bool done = false;
    [](Decoded *d, bool *done) -> QCoro::Task<> {
        try {
            d->object = (co_await Backend::call(ApiRequest::get(QStringLiteral("categories")), nullptr)).object;
            d->ok = true;
        } catch (const ApiError &e) {
            d->error = e.message();
            d->kind = e.kind();
        }
        *done = true;
    }(&d, &done);
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qFatal("a reply from the JSON suite did not finish within 10 s");
    return d;
}

} // namespace

class TestHardeningJson : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void eachFileOnTheDecoder_data();
    void eachFileOnTheDecoder();
    void acceptedValuesDecodeInsideAnObject_data();
    void acceptedValuesDecodeInsideAnObject();
    void everyFileThroughTheNetworkAsOnTheDecoder();
};

void TestHardeningJson::initTestCase()
{
    QVERIFY2(QDir(kSuiteDir).exists(), qPrintable(QStringLiteral("the JSON suite is missing: ") + kSuiteDir));
    QCOMPARE(suiteFiles().size(), 318);
}

void TestHardeningJson::eachFileOnTheDecoder_data()
{
    QTest::addColumn<QString>("file");
    for (const QString &f : suiteFiles())
        QTest::newRow(qPrintable(f)) << f;
}

void TestHardeningJson::eachFileOnTheDecoder()
{
    QFETCH(QString, file);
    const Decoded d = decode(readFile(file));
    if (!d.ok) {
        QCOMPARE(d.kind, ApiError::Kind::Decoding);
        QVERIFY(!d.error.isEmpty());
    }
    if (file.startsWith(QLatin1String("y_"))) {
        // Decoded, or read by the reader and refused only because the top level is not an object.
        QVERIFY2(d.ok || d.error == kNotAnObject, qPrintable(d.error));
        if (kScalarAtTopLevel.contains(file))
            QCOMPARE(d.error, kNotAnObject);
    } else if (file.startsWith(QLatin1String("n_"))) {
        if (kReaderIsLenient.contains(file))
            QEXPECT_FAIL("", "Qt 6.4's reader is lenient with this text", Continue);
        QVERIFY2(!d.ok && d.error != kNotAnObject, "a rejected text was read as JSON");
    } else {
        QVERIFY(file.startsWith(QLatin1String("i_")));
    }
}

void TestHardeningJson::acceptedValuesDecodeInsideAnObject_data()
{
    QTest::addColumn<QString>("file");
    for (const QString &f : suiteFiles()) {
        if (f.startsWith(QLatin1String("y_")))
            QTest::newRow(qPrintable(f)) << f;
    }
}

void TestHardeningJson::acceptedValuesDecodeInsideAnObject()
{
    // Each accepted text as the "data" member of a reply: every one of them is read, the bare
    // scalars included, and "data" is there.
    QFETCH(QString, file);
    const Decoded d = decode("{\"data\":" + readFile(file) + "\n}");
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY(d.object.contains(QLatin1String("data")));
}

void TestHardeningJson::everyFileThroughTheNetworkAsOnTheDecoder()
{
    // Served by the loopback server, each file ends exactly as on the decoder: same success and
    // object, or the same failure with the same text.
    AppFixture fx;
    int decoded = 0, notAnObject = 0, readerRefused = 0;
    QMap<QString, int> acceptedOf {{QStringLiteral("y"), 0}, {QStringLiteral("n"), 0}, {QStringLiteral("i"), 0}};
    QMap<QString, int> totalOf = acceptedOf;
    for (const QString &file : suiteFiles()) {
        const QByteArray body = readFile(file);
        const Decoded direct = decode(body);
        const Decoded wire = overTheNetwork(fx.server, body);
        QVERIFY2(wire == direct,
                 qPrintable(file + QStringLiteral(": ") + wire.error + QStringLiteral(" / ") + direct.error));
        const QString group = file.left(1);
        totalOf[group]++;
        if (direct.ok) {
            ++decoded;
            acceptedOf[group]++;
        } else if (direct.error == kNotAnObject) {
            ++notAnObject;
        } else {
            ++readerRefused;
        }
    }
    QCOMPARE(fx.server.requests().size(), 318);
    QTRY_COMPARE(fx.server.openConnections(), 0);
    qInfo("JSON suite, 318 files over the network: %d decoded, %d read but not an object, %d refused by the "
          "charset check or the reader; decoded per group: y %d/%d, n %d/%d, i %d/%d",
          decoded, notAnObject, readerRefused, acceptedOf[QStringLiteral("y")], totalOf[QStringLiteral("y")],
          acceptedOf[QStringLiteral("n")], totalOf[QStringLiteral("n")], acceptedOf[QStringLiteral("i")],
          totalOf[QStringLiteral("i")]);
}

QTEST_MAIN(TestHardeningJson)
#include "tst_hardening_json.moc"
