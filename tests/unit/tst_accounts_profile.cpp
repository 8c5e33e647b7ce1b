// The profile: loading and filling from "auth/user", the balance line, the live messages, the
// digits-only phone, the "auth/update" body, sign-out on 401, the gallery through the image
// picker service, and the back guard.

#include "testsupport.h"

#include "records/userprofile.h"
#include "screens/auth/profile/ProfileScreenState.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <deque>

using namespace tolvana;
using namespace tolvana::testing;

// Runs the profile screen's state object against a scripted HTTP server, then checks what it sent,
// what it shows and what it left in the stored sign-in data and the route history. A typical test
// scripts the replies, mounts the state, which posts to "auth/user" by itself, waits for the
// record, edits the form and calls update(). Replies therefore have to be scripted before the
// mount, and a signal spy has to exist before the call whose signal it waits for. The work is
// asynchronous, so results are polled or awaited before they are compared. The pictures come from
// a fake picker published in the plugin registry, which the state finds there without being handed
// it.
Q_DECLARE_METATYPE(tolvana::testing::ScriptedReply)

namespace {

// The gallery, answering from a queue: a path, or nothing for a cancelled pick.
class FakePicker : public platform::ImagePicker {
public:
    // Consumed from the front, one entry per pick, so a test lists its answers in the order in
    // which it will call the picker.
    std::deque<std::optional<QString>> answers;
    // Besides the sizes, the length tells a test that a cancelled pick has taken place, since a
    // cancelled pick leaves no other trace.
    QList<QSize> asked;
    // There is no co_await in the body, so the answer is ready in the same run that records the
    // request.
    QCoro::Task<std::optional<QString>> pickImage(QSize maxSize) override
    {
        asked.append(maxSize);
        // Starts without a value, so a pick on an empty queue also counts as cancelled instead of
        // reading past the end.
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
};

// The order is a contract with the "form" column of fillFollowsTheRecord_data(), where the lists
// are compared position by position and the phone is patched at index 2. The passwords are left
// out because the record does not fill them.
QStringList formOf(const ProfileScreenState &s)
{
    return {s.name(), s.username(), s.phone(), s.about(), s.latitude(), s.longitude(), s.country(), s.email()};
}

// Leaves out the phone, whose setter drops letters and would turn "typed" into an empty text, so
// the caller deals with it separately. The current password is not set either.
void typeEverywhere(ProfileScreenState &s, const QString &text)
{
    s.setName(text);
    s.setUsername(text);
    s.setAbout(text);
    s.setLatitude(text);
    s.setLongitude(text);
    s.setCountry(text);
    s.setEmail(text);
    s.setPassword(text);
    s.setConfirmPassword(text);
}

// The record most tests load. The balance "unusedTokens" sits beside "data", not inside it, and
// the coordinates are texts here. Other tests rely on its values: the name shows that the load is
// done, the e-mail is the stored address that edits are compared with, and "DE" anchors the end of
// the expected body.
const char *kUser = R"({"data":{"id":3,"name":"Jo Ann","username":"jo","email":"jo@x.io","phone":"49151",
    "about":"Steel","latitude":"52.5","longitude":"13.4","country":"DE","photo":null},"unusedTokens":12})";

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data is not
// a test of its own: it fills the table for the slot of the same name without the suffix, which
// then runs once per row.
class TestAccountsProfile : public QObject {
    Q_OBJECT
private slots:
    void loadSendsTheTokenAndNoBody();
    void fillFollowsTheRecord_data();
    void fillFollowsTheRecord();
    void withoutTokenSignsOutWithoutRequest();
    void unauthorizedSignsOut_data();
    void unauthorizedSignsOut();
    void otherFailuresChangeNothing();
    void phoneKeepsDigitsOnly_data();
    void phoneKeepsDigitsOnly();
    void messagesFollowEdits();
    void updateBodyOnTheWire();
    void updateLogsTheReplyData();
    void currentPasswordIsAskedForAndSentOnlyWhenFilledIn_data();
    void currentPasswordIsAskedForAndSentOnlyWhenFilledIn();
    void aRefusedCurrentPasswordIsSaidUnderItsField_data();
    void aRefusedCurrentPasswordIsSaidUnderItsField();
    void base64AlwaysNamesPng_data();
    void base64AlwaysNamesPng();
    void pickerPicksWithinLimitsAndCancelChangesNothing();
    void pickedPicturesGoOutInTheBody();
    void unreadablePictureEndsTheUpdateBeforeSending();
    void withoutPickerNothingHappens();
    void backOpensTheDashboard();
};

// Mounting alone must trigger the request. The token has a pipe and a space in it, so the
// comparison would show any encoding or trimming on the way to the header.
void TestAccountsProfile::loadSendsTheTokenAndNoBody()
{
    AppFixture fx;
    fx.signIn(QStringLiteral("3|ab c"));
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(kUser)));
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QVERIFY(fx.server.waitForRequests(1));
    const RecordedRequest r = fx.server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path(), QByteArray("/api/auth/user"));
    // The header holds the bare token, with no scheme word such as "Bearer" in front.
    QCOMPARE(r.header("authorization"), QByteArray("3|ab c"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
    const QList<QByteArray> names = r.headerNames();
    // indexOf() gives -1 for a missing name, which would pass as "earlier". The two header values
    // compared above rule that out, so this line really tests the order.
    QVERIFY(names.indexOf("authorization") < names.indexOf("accept"));
    QVERIFY(r.body.isEmpty());
    QVERIFY(!r.hasHeader("content-type"));
    // The server has the request before the state has the reply, so the name has to be polled.
    QTRY_COMPARE(state->name(), QStringLiteral("Jo Ann"));
    QCOMPARE(state->token(), std::optional<QString>(QStringLiteral("3|ab c")));
}

// Expected lists follow the order of formOf(), and "typed" marks an input the record must leave as
// it was. Taken together the rows pin the fill order: name first, then username, with the e-mail
// last. A value that is not text in one of these three ends the fill at that point, while null or
// missing values in the other fields become empty texts.
void TestAccountsProfile::fillFollowsTheRecord_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("form");
    QTest::addColumn<QString>("tokens");
    const QString t = QStringLiteral("typed");
    QTest::newRow("all text, balance sent")
        << json(kUser) << QStringList {"Jo Ann", "jo", "49151", "Steel", "52.5", "13.4", "DE", "jo@x.io"}
        << "Tokens: 12";
    // Numbers must turn into plain text. The 13-digit phone is too large for a 32-bit integer and
    // must keep all its digits rather than appear in exponent form, and -13 must not gain a
    // decimal part.
    QTest::newRow("numbers, null and missing; no balance")
        << json(R"({"data":{"name":"A","username":"b","email":"c","phone":4915112345678,"about":null,
                   "latitude":52.520008,"longitude":-13}})")
        << QStringList {"A", "b", "4915112345678", "", "52.520008", "-13", "", "c"} << "Tokens: 0";
    // The seven other inputs are filled and the e-mail keeps its typed text. The balance still
    // reads 3, so it does not depend on the fill reaching its end.
    QTest::newRow("email not text stops before it")
        << json(R"({"data":{"name":"A","username":"b","email":null,"phone":"1","about":"x",
                   "latitude":"1","longitude":"2","country":"FR"},"unusedTokens":3})")
        << QStringList {"A", "b", "1", "x", "1", "2", "FR", t} << "Tokens: 3";
    // A number is not accepted as a username, although a number is accepted as a phone. The phone
    // "1" in this record is not reached.
    QTest::newRow("username not text stops after the name")
        << json(R"({"data":{"name":"A","username":7,"email":"c","phone":"1"}})")
        << QStringList {"A", t, t, t, t, t, t, t} << "Tokens: 0";
    QTest::newRow("name not text fills nothing") << json(R"({"data":{"name":["A"],"username":"b","email":"c"}})")
                                                 << QStringList {t, t, t, t, t, t, t, t} << "Tokens: 0";
    QTest::newRow("data not an object fills nothing")
        << json(R"({"data":null,"unusedTokens":0})") << QStringList {t, t, t, t, t, t, t, t} << "Tokens: 0";
}

// Types into the form while the request is still open, then compares the form with the row. An
// input the record skips is recognised by the typed text that is still in it.
void TestAccountsProfile::fillFollowsTheRecord()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, form);
    QFETCH(QString, tokens);
    AppFixture fx;
    fx.signIn();
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(reply));
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    // A spy counts only what is emitted after its creation, so it has to be there before the wait
    // further down lets the reply in.
    QSignalSpy loaded(state.get(), &ProfileScreenState::userInfoLoaded);
    // Typed before the record arrives: the record overwrites what it fills, and nothing else.
    typeEverywhere(*state, QStringLiteral("typed"));
    // Still empty because typeEverywhere() leaves the phone alone.
    QCOMPARE(state->phone(), QString());
    state->setPhone(QStringLiteral("typed")); // letters are dropped from the phone
    // The table writes "typed" for an untouched phone too, but that text has no digits, so an
    // untouched phone is empty. For the row "username not text" the expected list becomes "A",
    // "typed", "", "typed" and so on.
    if (form.at(2) == QLatin1String("typed"))
        form[2] = QString();
    // Rows that fill little or nothing wait here as well, so the signal has to come even when the
    // fill breaks off early.
    QVERIFY(loaded.wait(5000));
    QCOMPARE(formOf(*state), form);
    QCOMPARE(state->tokensLine(), tokens);
    // The passwords are never filled.
    QCOMPARE(state->password(), QStringLiteral("typed"));
    QCOMPARE(state->confirmPassword(), QStringLiteral("typed"));
}

// There is no signIn() here, so the state finds no token when it is mounted and goes to the login
// route instead of loading.
void TestAccountsProfile::withoutTokenSignsOutWithoutRequest()
{
    AppFixture fx;
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/profile", "/login"}));
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    // Signing out leaves an empty text as the token, not an absent entry. The optional has a value
    // and that value is "".
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
    // Compared after the route has changed, when the decision has been made, so zero means that
    // the load was skipped and not merely late.
    QCOMPARE(fx.server.requests().size(), 0);
    QVERIFY(!state->hasToken());
}

// The flag picks which of the two requests is answered with 401. Both must end in the same
// sign-out.
void TestAccountsProfile::unauthorizedSignsOut_data()
{
    QTest::addColumn<bool>("onUpdate");
    QTest::newRow("auth/user") << false;
    QTest::newRow("auth/update") << true;
}

// One body serves both rows: the part under onUpdate brings the screen to the refused update, and
// the checks after it are shared.
void TestAccountsProfile::unauthorizedSignsOut()
{
    QFETCH(bool, onUpdate);
    AppFixture fx;
    fx.signIn();
    const ScriptedReply refused = ScriptedReply::json(json(R"({"message":"Unauthenticated."})"), 401);
    // For the update row the load has to succeed, otherwise the sign-out would already come from
    // "auth/user" and the update would prove nothing.
    fx.server.on("POST", "/api/auth/user", onUpdate ? ScriptedReply::json(json(kUser)) : refused);
    fx.server.on("POST", "/api/auth/update", refused);
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QVERIFY(fx.server.waitForRequests(1));
    if (onUpdate) {
        QTRY_COMPARE(state->name(), QStringLiteral("Jo Ann"));
        // Shows that the user is still signed in before update(), so the "/login" entry found
        // later can be put down to the update's 401.
        QCOMPARE(fx.router()->history(), QStringList {"/profile"});
        QSignalSpy finished(state.get(), &ProfileScreenState::updateFinished);
        state->update();
        QVERIFY(finished.wait(5000));
        // The signal is sent with false on a 401 too, so whoever waits for the end of an update is
        // not left hanging by the sign-out.
        QCOMPARE(finished.constFirst().constFirst().toBool(), false);
    }
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/profile", "/login"}));
    QCOMPARE(fx.logged(), std::optional<bool>(false));
    QCOMPARE(fx.token(), std::optional<QString>(QString()));
    // The change of route is the whole reaction. No message is shown with it.
    QCOMPARE(fx.messenger()->count(), 0);
}

// The counterpart of the 401 test: a 422 ends the update with false but leaves the session, the
// route and the form alone.
void TestAccountsProfile::otherFailuresChangeNothing()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(kUser)));
    fx.server.on("POST", "/api/auth/update", ScriptedReply::json(json(R"({"errors":{}})"), 422));
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QTRY_COMPARE(state->name(), QStringLiteral("Jo Ann"));
    // Differs from the loaded "Jo Ann", so a reload or a reset of the form after the failure would
    // show in the comparison below.
    state->setName(QStringLiteral("New"));
    QSignalSpy finished(state.get(), &ProfileScreenState::updateFinished);
    state->update();
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.constFirst().constFirst().toBool(), false);
    QCOMPARE(state->name(), QStringLiteral("New"));
    QCOMPARE(fx.router()->history(), QStringList {"/profile"});
    QCOMPARE(fx.logged(), std::optional<bool>(true));
    QCOMPARE(fx.messenger()->count(), 0);
}

// The digits that stay keep their order: "0a-1b(2)" becomes "012". A leading zero survives because
// the phone is handled as text.
void TestAccountsProfile::phoneKeepsDigitsOnly_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("plus and spaces") << "+49 151 234"
                                     << "49151234";
    QTest::newRow("letters and signs") << "0a-1b(2)"
                                       << "012";
    QTest::newRow("nothing but letters") << "call me"
                                         << "";
    // A full-width one and an Arabic-Indic two count as digits in Unicode, and QChar::isDigit()
    // accepts them. Only the ASCII 3 may stay, so the filter has to compare with '0' to '9'
    // itself.
    QTest::newRow("other digit systems") << QStringLiteral("\uFF11\u0662 3") << "3";
}

// Uses a state that is not mounted and has no fixture, so the setter has to work without the app
// around it.
void TestAccountsProfile::phoneKeepsDigitsOnly()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    ProfileScreenState state;
    QSignalSpy changed(&state, &ProfileScreenState::formChanged);
    state.setPhone(typed);
    QCOMPARE(state.phone(), kept);
    // Announced even when nothing is left to keep, so the input drops what was typed.
    QVERIFY(changed.count() >= 1);
}

// The rule under test: a message appears once an input has been edited and is empty, and goes when
// it holds any character. Filling from the record does not count as an edit.
void TestAccountsProfile::messagesFollowEdits()
{
    AppFixture fx;
    fx.signIn();
    // The record supplies empty texts and nulls on purpose, so that the form is empty after the
    // load without anyone having typed.
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(R"({"data":{"name":"","username":"",
        "email":"","phone":null,"country":null}})")));
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QSignalSpy loaded(state.get(), &ProfileScreenState::userInfoLoaded);
    QVERIFY(loaded.wait(5000));
    // Filled with empty texts, but nobody has touched an input: no message yet.
    for (const QVariant &m : state->messages())
        QCOMPARE(m.toString(), QString());

    state->setName(QStringLiteral("J"));
    QCOMPARE(state->messages().value("name").toString(), QString());
    state->setName(QString());
    QCOMPARE(state->messages().value("name").toString(), QStringLiteral("Please enter your name."));
    // One space counts as filled in, so the check for emptiness does not trim.
    state->setName(QStringLiteral(" "));
    QCOMPARE(state->messages().value("name").toString(), QString());

    // The keys serve twice, as property names for setProperty() and as keys of the messages map,
    // so the two have to stay the same.
    const QList<QPair<QString, QString>> expected = {
        {"username", "Please enter your username."},    {"phone", "Please enter your phone number with country code."},
        {"country", "Please enter your country name."}, {"email", "Please enter your email address."},
        {"password", "Please enter your password."},    {"confirmPassword", "Please confirm your password."},
    };
    for (const auto &[key, text] : expected) {
        // setProperty() returns true only for a declared property, so a renamed one fails here.
        // These inputs are empty already, which means the message comes from the edit itself and
        // not from a change of value.
        QVERIFY(state->setProperty(key.toLatin1(), QString()));
        QCOMPARE(state->messages().value(key).toString(), text);
    }
    // Letters only in the phone leave it empty: the message shows.
    state->setPhone(QStringLiteral("abc"));
    QCOMPARE(state->messages().value("phone").toString(),
             QStringLiteral("Please enter your phone number with country code."));
    // Inputs without a message never show one.
    state->setAbout(QString());
    state->setLatitude(QString());
    state->setLongitude(QString());
    // value() on a missing key gives an invalid QVariant, whose text is empty. The check therefore
    // holds whether the map leaves these keys out or carries them with an empty text.
    QCOMPARE(state->messages().value("about").toString(), QString());
    QCOMPARE(state->messages().value("latitude").toString(), QString());
}

// Compares the whole body byte for byte, which fixes the names, the order of the fields and the
// encoding at once. Empty fields are sent with an empty value and are not dropped.
void TestAccountsProfile::updateBodyOnTheWire()
{
    AppFixture fx;
    fx.signIn(QStringLiteral("tk"));
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(kUser)));
    fx.server.on("POST", "/api/auth/update", ScriptedReply::json(json(R"({"data":{"id":3}})")));
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QTRY_COMPARE(state->name(), QStringLiteral("Jo Ann"));
    // Chosen for the form encoding: a space becomes "+", a real plus "%2B" and the ampersand
    // "%26". Without the last two the service would read a space, or the start of a new field.
    state->setAbout(QStringLiteral("Pipes & valves + more"));
    // The first letter is two bytes in UTF-8, C3 96, and so goes out as "%C3%96".
    state->setCountry(QStringLiteral("\u00d6sterreich"));
    state->setName(QString()); // a message shows, but nothing holds the update back
    QSignalSpy finished(state.get(), &ProfileScreenState::updateFinished);
    state->update();
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.constFirst().constFirst().toBool(), true);
    const QList<RecordedRequest> sent = fx.server.requests("POST", "/api/auth/update");
    QCOMPARE(sent.size(), 1);
    const RecordedRequest &r = sent.constFirst();
    // There is no "current_password" at the end, because neither the e-mail nor the password was
    // changed. The photo and cover are empty because nothing was picked.
    QCOMPARE(r.body,
             QByteArray("name=&username=jo&email=jo%40x.io&phone=49151&password=&confirm_password="
                        "&about=Pipes+%26+valves+%2B+more&latitude=52.5&longitude=13.4"
                        "&country=%C3%96sterreich&photo=&cover="));
    QCOMPARE(r.header("authorization"), QByteArray("tk"));
    QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    // Nothing on the screen changes after a successful update.
    QCOMPARE(state->name(), QString());
    QCOMPARE(fx.router()->history(), QStringList {"/profile"});
    QCOMPARE(fx.messenger()->count(), 0);
    // Still the one request from the mount: a successful update does not load the record again.
    QCOMPARE(fx.server.count("POST", "/api/auth/user"), 1);
}

// Covers both sides of the logging: the reply's data has to appear, while the token and the
// passwords must not.
void TestAccountsProfile::updateLogsTheReplyData()
{
    AppFixture fx;
    // The token and the password are unusual texts, so finding one of them inside a log line
    // cannot be a coincidence.
    fx.signIn(QStringLiteral("secret-token-9"));
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(kUser)));
    fx.server.on("POST", "/api/auth/update", ScriptedReply::json(json(R"({"data":{"id":3,"name":"Jo"}})")));
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QTRY_COMPARE(state->name(), QStringLiteral("Jo Ann"));
    state->setPassword(QStringLiteral("hunter2-pw"));
    state->setConfirmPassword(QStringLiteral("hunter2-pw"));
    // Created after the load and the typing, right before update(), so the lines examined below
    // belong to the update.
    LogCapture log;
    QSignalSpy finished(state.get(), &ProfileScreenState::updateFinished);
    state->update();
    QVERIFY(finished.wait(5000));
    // The log line holds the value of "data" as compact JSON, without the envelope around it. The
    // whole captured log is printed if the line is missing.
    QVERIFY2(log.lines.contains(QStringLiteral(R"(data success: {"id":3,"name":"Jo"})")),
             qPrintable(log.lines.join('\n')));
    for (const QString &line : std::as_const(log.lines)) {
        QVERIFY(!line.contains(QLatin1String("secret-token-9")));
        QVERIFY(!line.contains(QLatin1String("hunter2-pw")));
    }
}

// The current password is asked for when the e-mail differs from the stored one or a new password
// is typed. It is sent as the last field when it is asked for and not empty. "asked" and "tail"
// are separate columns because the two can differ, as in the row "new password, left empty", where
// the field is asked for but its key is absent from the body.
void TestAccountsProfile::currentPasswordIsAskedForAndSentOnlyWhenFilledIn_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QByteArray>("tail"); // the body after "&country=DE"
    QTest::newRow("nothing that needs it") << "jo@x.io"
                                           << ""
                                           << "" << false << QByteArray("&photo=&cover=");
    // The space, plus and ampersand in the current password check its encoding: "old pw+&" goes
    // out as "old+pw%2B%26".
    QTest::newRow("new e-mail, filled in")
        << "jo@new.io"
        << ""
        << "old pw+&" << true << QByteArray("&photo=&cover=&current_password=old+pw%2B%26");
    QTest::newRow("new password, filled in") << "jo@x.io"
                                             << "n3w"
                                             << "old" << true << QByteArray("&photo=&cover=&current_password=old");
    QTest::newRow("new password, left empty") << "jo@x.io"
                                              << "n3w"
                                              << "" << true << QByteArray("&photo=&cover=");
    QTest::newRow("e-mail back as stored") << "jo@x.io"
                                           << ""
                                           << "" << false << QByteArray("&photo=&cover=");
}

void TestAccountsProfile::currentPasswordIsAskedForAndSentOnlyWhenFilledIn()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, current);
    QFETCH(bool, asked);
    QFETCH(QByteArray, tail);
    AppFixture fx;
    fx.signIn();
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(kUser)));
    // The reply carries no e-mail. When the row with a new address ends with nothing left to ask
    // for, the stored address must have been taken from the form that was sent.
    fx.server.on("POST", "/api/auth/update", ScriptedReply::json(json(R"({"data":{"id":3}})")));
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QTRY_COMPARE(state->email(), QStringLiteral("jo@x.io"));
    QVERIFY(!state->needsCurrentPassword());
    // Moves the address away first in each row, so the rows that end on the stored address also
    // show that going back to it withdraws the question.
    state->setEmail(QStringLiteral("jo@elsewhere.io"));
    state->setEmail(email);
    state->setPassword(password);
    state->setConfirmPassword(password);
    state->setCurrentPassword(current);
    QCOMPARE(state->needsCurrentPassword(), asked);
    QSignalSpy finished(state.get(), &ProfileScreenState::updateFinished);
    state->update();
    QVERIFY(finished.wait(5000));
    const QByteArray body = fx.server.requests("POST", "/api/auth/update").constFirst().body;
    // Anchored at the end of the body, so a "current_password" that should not be there makes the
    // comparison fail. The country comes from the loaded record.
    QVERIFY2(body.endsWith("&country=DE" + tail), body.constData());
    QCOMPARE(state->currentPasswordMessage(), QString());
    // Once the service took the new address, it is the stored one.
    if (password.isEmpty())
        QVERIFY(!state->needsCurrentPassword());
}

// The text comes from the first entry under "current_password" in "errors", not from the general
// "message" beside it. An entry that is not text, like 42, is replaced by a fixed sentence, and an
// error about another field gives no text here.
void TestAccountsProfile::aRefusedCurrentPasswordIsSaidUnderItsField_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong") << QByteArray(R"({"message":"The given data was invalid.","errors":{
        "current_password":["The current password is not correct."]}})")
                           << "The current password is not correct.";
    QTest::newRow("missing") << QByteArray(R"({"errors":{"current_password":[
        "The current password is required to change the email or the password."]}})")
                             << "The current password is required to change the email or the password.";
    QTest::newRow("no words of its own") << QByteArray(R"({"errors":{"current_password":[42]}})")
                                         << "The current password is not correct.";
    QTest::newRow("about another field") << QByteArray(R"({"errors":{"email":["The email has already been taken."]}})")
                                         << "";
}

void TestAccountsProfile::aRefusedCurrentPasswordIsSaidUnderItsField()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, message);
    AppFixture fx;
    fx.signIn();
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(kUser)));
    fx.server.on("POST", "/api/auth/update", ScriptedReply::json(json(reply.constData()), 422));
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QTRY_COMPARE(state->email(), QStringLiteral("jo@x.io"));
    // A changed address makes the current password necessary. Without it the field would not be
    // asked for and the refusal would make no sense.
    state->setEmail(QStringLiteral("jo@new.io"));
    state->setCurrentPassword(QStringLiteral("guess"));
    QSignalSpy finished(state.get(), &ProfileScreenState::updateFinished);
    state->update();
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.constFirst().constFirst().toBool(), false);
    QCOMPARE(state->currentPasswordMessage(), message);
    // Still a failure like any other: signed in, the form as typed, nothing else said.
    QCOMPARE(fx.logged(), std::optional<bool>(true));
    QCOMPARE(state->email(), QStringLiteral("jo@new.io"));
    QCOMPARE(fx.messenger()->count(), 0);
    // The refused address has not become the stored one, so the form still differs from it and the
    // question stays.
    QVERIFY(state->needsCurrentPassword());
    // Typing again takes the message away.
    state->setCurrentPassword(QStringLiteral("guess again"));
    QCOMPARE(state->currentPasswordMessage(), QString());
}

// Base64 turns three bytes into four characters and pads the rest. One byte gives two characters
// and "==", and four bytes, as in the JPEG row, give one full group and a padded one. The last row
// has 300 zero bytes, so 100 groups of "AAAA" or 400 letters, long enough to show a line break if
// the encoder put any in.
void TestAccountsProfile::base64AlwaysNamesPng_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty file") << QByteArray() << "data:image/png;base64,";
    QTest::newRow("one byte pads twice") << QByteArray("a") << "data:image/png;base64,YQ==";
    // The length is passed explicitly and the prefix stays the same: it is fixed, not worked out
    // from the content.
    QTest::newRow("JPEG bytes still say png") << QByteArray("\xFF\xD8\xFF\xE0", 4) << "data:image/png;base64,/9j/4A==";
    // Long input: no line breaks.
    QTest::newRow("no line breaks") << QByteArray(300, '\0')
                                    << "data:image/png;base64," + QString(400, QLatin1Char('A'));
}

void TestAccountsProfile::base64AlwaysNamesPng()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QTemporaryDir dir;
    // The name has no suffix, so the media type cannot come from the file name either.
    QFile f(dir.filePath("pic"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closing writes out what QFile still buffers. The conversion opens the file by its path and
    // could otherwise read it short.
    f.close();
    QCOMPARE(ProfileScreenState::convertIntoBase64(f.fileName()), text);
    // A file that cannot be read is an error and not an empty picture, unlike the empty file in
    // the table, which gives the bare prefix.
    QVERIFY_THROWS_EXCEPTION(ApiError, ProfileScreenState::convertIntoBase64(dir.filePath("gone")));
}

// Takes one picker through cancel, photo, cancel and cover, and checks after each step that
// nothing but the chosen picture has moved.
void TestAccountsProfile::pickerPicksWithinLimitsAndCancelChangesNothing()
{
    AppFixture fx;
    auto picker = std::make_shared<FakePicker>();
    platform::PluginRegistry::instance().registrarForPlugin(QStringLiteral("test.image_picker"))->publish(picker);
    QVERIFY(ProfileScreenState::canPickImages());
    ProfileScreenState state;
    QSignalSpy files(&state, &ProfileScreenState::filesChanged);

    // One entry for each of the four calls below, in that order. An additional pick in between
    // would shift the answers.
    picker->answers = {std::nullopt, QStringLiteral("/pics/a.jpg"), std::nullopt, QStringLiteral("/pics/b.png")};
    state._getPhotoFromGallery(); // cancelled
    // The picked path gives nothing to wait for after a cancel, so the test waits for the request
    // to reach the picker.
    QTRY_COMPARE(picker->asked.size(), 1);
    // Lets the rest of the state's coroutine run, so that a wrong change after the cancel would
    // show in the comparisons.
    QCoreApplication::processEvents();
    QCOMPARE(state.photoFile(), QString());
    QCOMPARE(files.count(), 0);

    state._getPhotoFromGallery();
    QTRY_COMPARE(state.photoFile(), QStringLiteral("/pics/a.jpg"));
    QCOMPARE(state.photoUrl(), QUrl::fromLocalFile(QStringLiteral("/pics/a.jpg")));
    state._getPhotoFromGallery(); // cancelled: the picked photo stays
    QTRY_COMPARE(picker->asked.size(), 3);
    QCoreApplication::processEvents();
    QCOMPARE(state.photoFile(), QStringLiteral("/pics/a.jpg"));
    // Three picks so far but one signal: the cancelled ones do not announce a change.
    QCOMPARE(files.count(), 1);

    state._getCoverFromGallery();
    QTRY_COMPARE(state.coverFile(), QStringLiteral("/pics/b.png"));
    QCOMPARE(state.photoFile(), QStringLiteral("/pics/a.jpg"));
    // Photo and cover ask for the same limit, and so do the picks that were cancelled.
    for (const QSize &s : std::as_const(picker->asked))
        QCOMPARE(s, QSize(1800, 1800));
}

// Follows a picture from the picker to the request: the state keeps the path, and update() sends
// the content of the file as a data URL.
void TestAccountsProfile::pickedPicturesGoOutInTheBody()
{
    AppFixture fx;
    fx.signIn();
    auto picker = std::make_shared<FakePicker>();
    platform::PluginRegistry::instance().registrarForPlugin(QStringLiteral("test.image_picker"))->publish(picker);
    QTemporaryDir dir;
    QFile photo(dir.filePath("p.jpg"));
    QVERIFY(photo.open(QIODevice::WriteOnly));
    photo.write("abc");
    // Closed before update() reads it, so that the three bytes are really on the disk.
    photo.close();
    picker->answers = {photo.fileName()};
    fx.server.on("POST", "/api/auth/user",
                 ScriptedReply::json(json(R"({"data":{"name":"A","username":"b","email":"c"}})")));
    fx.server.on("POST", "/api/auth/update", ScriptedReply::json(json(R"({"data":"ok"})")));
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QTRY_COMPARE(state->name(), QStringLiteral("A"));
    state->_getPhotoFromGallery();
    QTRY_COMPARE(state->photoFile(), photo.fileName());
    QSignalSpy finished(state.get(), &ProfileScreenState::updateFinished);
    state->update();
    QVERIFY(finished.wait(5000));
    const QByteArray body = fx.server.requests("POST", "/api/auth/update").constFirst().body;
    // "abc" is "YWJj" in base64. The colon, slash, semicolon and comma of the data URL are
    // percent-encoded like in any other form value, and the prefix says png although the file is
    // named .jpg.
    QVERIFY2(body.endsWith("&photo=data%3Aimage%2Fpng%3Bbase64%2CYWJj&cover="), body.constData());
    // The picked files stay selected after the update.
    QCOMPARE(state->photoFile(), photo.fileName());
}

// The path is handed out by the picker but no file is ever created there. Picking succeeds because
// it merely stores the path, and the failure comes when update() needs the content.
void TestAccountsProfile::unreadablePictureEndsTheUpdateBeforeSending()
{
    AppFixture fx;
    fx.signIn();
    auto picker = std::make_shared<FakePicker>();
    platform::PluginRegistry::instance().registrarForPlugin(QStringLiteral("test.image_picker"))->publish(picker);
    QTemporaryDir dir;
    const QString path = dir.filePath("c.png");
    picker->answers = {path};
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(kUser)));
    fx.server.on("POST", "/api/auth/update", ScriptedReply::json(json(R"({"data":1})")));
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QTRY_COMPARE(state->name(), QStringLiteral("Jo Ann"));
    state->_getCoverFromGallery();
    QTRY_COMPARE(state->coverFile(), path); // picked, then gone before "Update"
    QSignalSpy finished(state.get(), &ProfileScreenState::updateFinished);
    state->update();
    // Polls the count instead of calling wait(), because without a request the signal can be sent
    // inside update() itself. wait() would then look for a second one and time out.
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.constFirst().constFirst().toBool(), false);
    // No partial update without the picture goes out: reading comes before sending, and its
    // failure ends the whole update.
    QCOMPARE(fx.server.count("POST", "/api/auth/update"), 0);
    QCOMPARE(fx.logged(), std::optional<bool>(true));
}

// Runs after tests that published a picker, so it also depends on none of those being found any
// more.
void TestAccountsProfile::withoutPickerNothingHappens()
{
    AppFixture fx; // the desktop: no image picker registered
    QVERIFY(!ProfileScreenState::canPickImages());
    ProfileScreenState state;
    QSignalSpy files(&state, &ProfileScreenState::filesChanged);
    // Without a picker both calls must return quietly, with no exception and no change to the
    // files.
    state._getPhotoFromGallery();
    state._getCoverFromGallery();
    QCoreApplication::processEvents();
    QCOMPARE(files.count(), 0);
    QCOMPARE(state.photoFile(), QString());
    QCOMPARE(state.coverFile(), QString());
}

// handleBack() returns false because the screen answers the back request itself, by opening "/".
// The history is compared without polling, so the route has to change within the call.
void TestAccountsProfile::backOpensTheDashboard()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(kUser)));
    auto state = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QVERIFY(!state->handleBack());
    QCOMPARE(fx.router()->history(), (QStringList {"/profile", "/"}));
}

// Supplies main() with an application object, whose event loop the waits and polls above depend
// on. The .moc file is included below because the class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestAccountsProfile)
#include "tst_accounts_profile.moc"
