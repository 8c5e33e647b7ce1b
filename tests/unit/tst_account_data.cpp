// The profile's account actions: the export written to the chosen file, and the deletion of the
// account with its password, after which the sign-in state is reset and the login screen opens.

#include "testsupport.h"

#include "api/formstate.h"
#include "screens/auth/profile/AccountDataState.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

// Makes the type known to QMetaType, through which QTest stores the "reply" column and QFETCH
// reads it back. The macro has to stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(tolvana::testing::ScriptedReply)

using namespace tolvana;
using namespace tolvana::testing;

namespace {
const QByteArray kExport =
    R"({"data":{"profile":{"name":"Jo","email":"jo@x.io"},"listings":[],"purchases":[],"payments":[],"sessions":[],"messages":[],"exported_at":"2027-01-04T12:00:00Z"}})";

// The section as the profile makes it, on the profile's route, for a signed-in user.
std::unique_ptr<AccountDataState> makeSection(AppFixture &fx)
{
    // The token given here is the one the tests later expect in the authorization header and,
    // after a refusal, still in place.
    fx.signIn(QStringLiteral("t-9"));
    fx.router()->push(QStringLiteral("/"));
    auto s = std::make_unique<AccountDataState>();
    s->setSession(fx.session());
    // push() returns the id of the new route, which ties the section to "/profile" with "/" below
    // it. The QML engine would call classBegin() and componentComplete() by itself; an object made
    // in C++ needs both calls by hand.
    s->setRouteId(fx.router()->push(QStringLiteral("/profile")));
    s->classBegin();
    s->componentComplete();
    return s;
}

QByteArray contents(const QString &path)
{
    // A file that cannot be opened reads as "<missing>", so that a comparison can tell it from an
    // empty one.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

// Each test builds its own AppFixture and section, so no sign-in, history or scripted reply passes
// from one to the next. A slot ending in _data supplies the rows for the slot of the same name.
class TestAccountData : public QObject {
    Q_OBJECT
private slots:
    void exportWritesTheWholeReplyToTheFile();
    void failedExportLeavesTheFileAlone_data();
    void failedExportLeavesTheFileAlone();
    void deletionSignsOutAndOpensTheLoginScreen();
    void refusedDeletionKeepsTheAccount_data();
    void refusedDeletionKeepsTheAccount();
};

void TestAccountData::exportWritesTheWholeReplyToTheFile()
{
    AppFixture fx;
    fx.server.on("GET", "/api/auth/export", ScriptedReply::json(kExport));
    auto s = makeSection(fx);
    QTemporaryDir dir;
    // The blank in the name must survive the way through the file URL and appear unescaped in the
    // message.
    const QString path = dir.filePath(QStringLiteral("my data.json"));
    {
        // The inner block closes the file before the export begins. With old text already there,
        // an export that appended would leave something that does not parse as JSON, and the
        // comparison below would fail.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file, longer than nothing at all");
    }
    s->exportTo(QUrl::fromLocalFile(path));
    // Checked before the event loop runs again, so exporting() has to be set by exportTo() itself
    // and not by the reply.
    QVERIFY(s->exporting());
    QTRY_VERIFY(!s->exporting());
    QVERIFY(!s->exportFailed());
    QCOMPARE(s->exportMessage(), QStringLiteral("Your data was saved to %1.").arg(path));
    // Both sides are parsed first, so white space and the order of keys do not count, only the
    // values.
    QCOMPARE(QJsonDocument::fromJson(contents(path)), QJsonDocument::fromJson(kExport));
    // Everything about the user: for the user's eyes only.
    QCOMPARE(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.target, QByteArray("/api/auth/export"));
    // The whole list is compared: one header more, or another order, fails the test.
    QCOMPARE(ownHeaders(r), (QList<QByteArray> {"authorization", "accept"}));
    QCOMPARE(r.header("authorization"), QByteArray("t-9"));
}

void TestAccountData::failedExportLeavesTheFileAlone_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("message");
    QTest::newRow("503") << ScriptedReply::json(json(R"({"message":"Busy, try again."})"), 503)
                         << QStringLiteral("Busy, try again.");
    // An empty object carries no message to show, so the general text stands in for it.
    QTest::newRow("500 without words") << ScriptedReply::json(json(R"({})"), 500) << FormState::kFailedText;
    QTest::newRow("no connection") << ScriptedReply::drop() << FormState::kNoConnectionText;
}

void TestAccountData::failedExportLeavesTheFileAlone()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, message);
    AppFixture fx;
    fx.server.on("GET", "/api/auth/export", reply);
    auto s = makeSection(fx);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.json"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("kept");
    }
    QSignalSpy changed(s.get(), &AccountDataState::exportChanged);
    s->exportTo(QUrl::fromLocalFile(path));
    QTRY_VERIFY(!s->exporting());
    QVERIFY(s->exportFailed());
    QCOMPARE(s->exportMessage(), message);
    // The old bytes must still be there, so the target may not be emptied before the reply is
    // known to be a success.
    QCOMPARE(contents(path), QByteArray("kept"));
}

void TestAccountData::deletionSignsOutAndOpensTheLoginScreen()
{
    AppFixture fx;
    fx.server.on("POST", "/api/auth/delete", ScriptedReply::json(json(R"({"data":{"deleted":true}})")));
    auto s = makeSection(fx);
    QSignalSpy deleted(s.get(), &AccountDataState::deleted);
    // The blank and the ampersand test the form encoding: "my p&ss" has to go out as my+p%26ss, or
    // the ampersand would end the value early.
    s->setPassword(QStringLiteral("my p&ss"));
    s->deleteAccount();
    // The signal marks the end of the deletion; the sign-in state and history below are read
    // without a further wait.
    QTRY_COMPARE(deleted.size(), 1);
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, QByteArray("/api/auth/delete"));
    QCOMPARE(ownHeaders(r), (QList<QByteArray> {"authorization", "accept", "content-type"}));
    QCOMPARE(r.header("authorization"), QByteArray("t-9"));
    QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    QCOMPARE(r.body, QByteArray("password=my+p%26ss"));
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    // The optional must hold an empty string, which is not equal to an optional that holds
    // nothing.
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
    QCOMPARE(fx.router()->history().constLast(), QStringLiteral("/login"));
}

void TestAccountData::refusedDeletionKeepsTheAccount_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("passwordError");
    QTest::addColumn<QString>("message");
    // A message for a field goes under that field alone: the general "invalid" of the same reply
    // is not shown, so the third column is empty. The other two rows are the reverse, with a
    // general message and nothing under the password.
    QTest::newRow("wrong password") << ScriptedReply::json(
        json(R"({"message":"invalid","errors":{"password":["The password is not correct."]}})"), 422)
                                    << QStringLiteral("The password is not correct.") << QString();
    QTest::newRow("429")
        << ScriptedReply::json(json(R"({"message":"Too many attempts."})"), 429).withHeader("Retry-After", "900")
        << QString() << QStringLiteral("Too many attempts.");
    QTest::newRow("no connection") << ScriptedReply::drop() << QString() << FormState::kNoConnectionText;
}

void TestAccountData::refusedDeletionKeepsTheAccount()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, passwordError);
    QFETCH(QString, message);
    AppFixture fx;
    fx.server.on("POST", "/api/auth/delete", reply);
    auto s = makeSection(fx);
    // The spy is connected before the request is made, so the signal cannot be missed.
    QSignalSpy failed(s->deletion(), &FormState::failed);
    s->setPassword(QStringLiteral("wrong"));
    s->deleteAccount();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(s->deletion()->fieldError(QStringLiteral("password")), passwordError);
    QCOMPARE(s->deletion()->message(), message);
    QCOMPARE(fx.token(), std::optional<QString>(QStringLiteral("t-9")));
    // The full history is compared, so a refusal may neither open the login screen nor leave the
    // profile.
    QCOMPARE(fx.router()->history(), (QStringList {QStringLiteral("/"), QStringLiteral("/profile")}));
}

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included below
// it.
QTEST_MAIN(TestAccountData)
#include "tst_account_data.moc"
