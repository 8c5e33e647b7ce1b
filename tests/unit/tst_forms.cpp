// Forms that show what the service said: the message under each refused field, one general
// message for the rest, busy while sending; and the failure as the wire reads it.

#include "testsupport.h"

#include "api/api.h"
#include "api/formstate.h"

#include <QCoroTask>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

const QStringList kFields = {QStringLiteral("name"), QStringLiteral("email"), QStringLiteral("password")};

// A registration form sent through the service's call, on the App's session.
struct Form {
    AppFixture &fx;
    FormState form;
    explicit Form(AppFixture &fx) : fx(fx)
    {
        form.setFields(kFields);
        form.setSend([this]() -> QCoro::Task<QJsonValue> {
            const FormFields fields = {{QStringLiteral("email"), QStringLiteral("jo@x.io")}};
            const api::SignInReply reply = co_await api::registerAccount(*this->fx.session(), fields, &form);
            co_return reply.data;
        });
    }
    // Submits and waits until the form has settled.
    void submitAndWait()
    {
        QSignalSpy failed(&form, &FormState::failed);
        QSignalSpy submitted(&form, &FormState::submitted);
        form.submit();
        QVERIFY(form.busy());
        QTRY_VERIFY(failed.count() + submitted.count() == 1);
        QVERIFY(!form.busy());
    }
};

} // namespace

class TestForms : public QObject {
    Q_OBJECT
private slots:
    void whatTheServiceSaysIsShownWhereItBelongs_data();
    void whatTheServiceSaysIsShownWhereItBelongs();
    void aConnectionThatDropsSaysSo();
    void sendingIsOnceAtATimeAndEditingClearsAField();
    void errorBodyIsReadOnceAtTheWire();
};

void TestForms::whatTheServiceSaysIsShownWhereItBelongs_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QVariantMap>("fieldErrors");
    QTest::addColumn<QString>("message");
    QTest::newRow("fields of the form") << 422 << QByteArray(R"({"message":"The given data was invalid.","errors":{
            "email":["The email has already been taken.","The email must be valid."],
            "password":["The password must be at least 8 characters."]}})")
                                        << QVariantMap {{"email", "The email has already been taken."},
                                                        {"password", "The password must be at least 8 characters."}}
                                        << QString();
    QTest::newRow("a field the form does not show")
        << 422 << QByteArray(R"({"message":"The given data was invalid.","errors":{"quota":["Too many listings."]}})")
        << QVariantMap {} << "Too many listings.";
    QTest::newRow("a field without words of the service")
        << 422 << QByteArray(R"({"errors":{"name":[42],"email":"Not an address."}})")
        << QVariantMap {{"name", FormState::kFieldRefusedText}, {"email", "Not an address."}} << QString();
    QTest::newRow("a 422 that names no field")
        << 422 << QByteArray(R"({"message":"Too short."})") << QVariantMap {} << "Too short.";
    QTest::newRow("the service's own failure")
        << 500 << QByteArray(R"({"message":"Server Error"})") << QVariantMap {} << "Server Error";
    QTest::newRow("a body that is not JSON")
        << 503 << QByteArray("<html>busy</html>") << QVariantMap {} << FormState::kFailedText;
    QTest::newRow("words that cannot be shown as they are")
        << 422 << QByteArray(R"({"message":"line\nbreak","errors":{"name":["\u001b[31mred"],"email":["x\u2028y"]}})")
        << QVariantMap {{"name", FormState::kFieldRefusedText}, {"email", FormState::kFieldRefusedText}} << QString();
    QTest::newRow("a message too long to show") << 400 << QByteArray(R"({"message":")" + QByteArray(301, 'a') + "\"}")
                                                << QVariantMap {} << FormState::kFailedText;
}

void TestForms::whatTheServiceSaysIsShownWhereItBelongs()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QVariantMap, fieldErrors);
    QFETCH(QString, message);
    AppFixture fx;
    fx.server.on("POST", "/api/auth/register", ScriptedReply::text(body, "application/json", status));
    Form f(fx);
    f.submitAndWait();
    QCOMPARE(f.form.fieldErrorMap(), fieldErrors);
    QCOMPARE(f.form.message(), message);
    for (const QString &name : kFields)
        QCOMPARE(f.form.fieldError(name), fieldErrors.value(name).toString());
}

void TestForms::aConnectionThatDropsSaysSo()
{
    AppFixture fx;
    fx.server.on("POST", "/api/auth/register", ScriptedReply::drop());
    Form f(fx);
    f.submitAndWait();
    QCOMPARE(f.form.message(), FormState::kNoConnectionText);
    QVERIFY(f.form.fieldErrorMap().isEmpty());
    QCOMPARE(fx.server.count("POST", "/api/auth/register"), 1);
}

void TestForms::sendingIsOnceAtATimeAndEditingClearsAField()
{
    AppFixture fx;
    fx.server.enqueue(
        "POST", "/api/auth/register",
        ScriptedReply::json(json(R"({"errors":{"email":["Taken."],"name":["Required."]}})"), 422).withDelay(300));
    fx.server.enqueue("POST", "/api/auth/register", ScriptedReply::json(json(R"({"data":{"id":1},"token":"t"})")));
    Form f(fx);
    QSignalSpy failed(&f.form, &FormState::failed);
    f.form.submit();
    f.form.submit(); // while the first is on its way: nothing more is sent
    QVERIFY(f.form.busy());
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(fx.server.count("POST", "/api/auth/register"), 1);
    QCOMPARE(f.form.fieldError(QStringLiteral("email")), QStringLiteral("Taken."));
    // The user types into one field: its message goes, the other stays.
    f.form.edited(QStringLiteral("email"));
    QCOMPARE(f.form.fieldError(QStringLiteral("email")), QString());
    QCOMPARE(f.form.fieldError(QStringLiteral("name")), QStringLiteral("Required."));
    // Accepted: every message goes and the reply's data is handed on.
    QSignalSpy submitted(&f.form, &FormState::submitted);
    f.form.submit();
    QTRY_COMPARE(submitted.count(), 1);
    QCOMPARE(submitted.constFirst().constFirst().value<QJsonValue>().toObject().value("id").toInt(), 1);
    QVERIFY(f.form.fieldErrorMap().isEmpty());
    QVERIFY(f.form.message().isEmpty());
}

void TestForms::errorBodyIsReadOnceAtTheWire()
{
    // The failure a call throws carries the status, the service's message and every field's
    // messages; the screens of today still see only the failure text.
    AppFixture fx;
    fx.server.on("POST", "/api/auth/register",
                 ScriptedReply::json(json(R"({"message":"Invalid.","errors":{"email":["Taken."]}})"), 422));
    std::optional<ApiError> caught;
    bool done = false;
    [](AppFixture *fx, std::optional<ApiError> *caught, bool *done) -> QCoro::Task<> {
        try {
            const FormFields none;
            co_await api::registerAccount(*fx->session(), none, nullptr);
        } catch (const ApiError &e) {
            *caught = e;
        }
        *done = true;
    }(&fx, &caught, &done);
    QTRY_VERIFY(done);
    QVERIFY(caught);
    QCOMPARE(caught->kind(), ApiError::Kind::Validation);
    QCOMPARE(caught->statusCode(), 422);
    QCOMPARE(caught->message(), QStringLiteral("Failed to store data to API"));
    QCOMPARE(caught->serverMessage(), QStringLiteral("Invalid."));
    QCOMPARE(caught->fieldErrors(), (ApiError::FieldErrors {{QStringLiteral("email"), {QStringLiteral("Taken.")}}}));
}

QTEST_MAIN(TestForms)
#include "tst_forms.moc"
