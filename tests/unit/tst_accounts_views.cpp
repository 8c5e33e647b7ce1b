// Each accounts screen rendered offscreen: what it shows for the state it is in, which controls
// are there, that taps, long presses and keys reach the right operations, and that every control
// carries its label as its accessible name.

#include "shell/accessibility.h"
#include "accountscreen.h"
#include "testsupport.h"
#include "views.h"

#include "navigation/routearguments.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStyleHints>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

using Screen = AccountScreen;

} // namespace

// Each test builds an AppFixture, scripts the replies the screen needs while loading, and only
// then constructs the Screen from its QML component name and route, so the first request meets a
// prepared answer. The checks read visible texts, accessible names and QML properties; clicks and
// key events drive the screen, and their effect is read back from the router, the messenger or the
// requests the scripted server recorded. Plain QVERIFY and QCOMPARE look at the state of that
// moment, while the QTRY_ forms run the event loop until a reply or binding has caught up.
class TestAccountsViews : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs each private slot as a test of its own, in the order declared here, so a helper
    // must not be placed among them.
    void registerScreen();
    void profileScreen();
    void profileAsksForTheCurrentPassword();
    void myProductsScreen();
    void turnedDownListingReadsRejected();
    void myOrdersScreen();
    void newProductScreen();
    void faqScreen();
    void termsScreen();
};

void TestAccountsViews::registerScreen()
{
    AppFixture fx;
    // Set before the screen is built, so that whatever reads the preference while loading already
    // finds the user signed out.
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    Screen s(QStringLiteral("RegisterScreen"), QStringLiteral("/register"));
    const QStringList texts = s.visibleTexts();
    // The label doubles as the failure message of QVERIFY2, so a failing run names the text that
    // is absent.
    for (const char *t : {"Sign Up", "Full Name", "Username", "Phone Number", "Email Address", "Password",
                          "Confirm Password", "Already have an account?"})
        QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
    checkNames(s, {"Full Name", "Username", "Phone Number", "Email Address", "Sign Up", "Sign In", "Show passwords"});
    // There are two password fields, each with its own eye, so the name has to occur twice; a
    // check that it merely occurs would also pass with one.
    QCOMPARE(s.controlNames().count(QStringLiteral("Show passwords")), 2);

    QQuickItem *password = s.fieldOf(QStringLiteral("passwordField"));
    QQuickItem *confirm = s.fieldOf(QStringLiteral("confirmPasswordField"));
    QVERIFY(password && confirm);
    // The mode is read as a plain number through the property system, because the C++ class behind
    // a QML text input is not public Qt API.
    QCOMPARE(password->property("echoMode").toInt(), 2 /* Password */);
    QCOMPARE(confirm->property("echoMode").toInt(), 2);
    // The eye of the confirmation shows both.
    QList<QQuickItem *> eyes;
    // Both eyes carry the same name, so a lookup by name could not say which one it returned. They
    // are gathered in the order of controls(), where index 1 is the eye of the confirmation field;
    // the count of two checked above keeps that index in range.
    for (const auto &[item, name] : s.controls()) {
        if (name == QLatin1String("Show passwords"))
            eyes.append(item);
    }
    s.click(eyes.at(1));
    // Only the first comparison waits. The second reads at once, so both fields have to switch in
    // the same step.
    QTRY_COMPARE(password->property("echoMode").toInt(), 0 /* Normal */);
    QCOMPARE(confirm->property("echoMode").toInt(), 0);
    // The name of the eye follows its state: once the passwords are readable it offers to hide
    // them.
    QVERIFY(s.control(QStringLiteral("Hide passwords")));

    // "Sign In" opens the login screen over this one.
    s.click(s.control(QStringLiteral("Sign In")));
    // "/register" stays in the history beneath "/login", which shows that the login screen is
    // pushed and does not replace this one.
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/register", "/login"}));
}

void TestAccountsViews::profileScreen()
{
    AppFixture fx;
    fx.signIn();
    // unusedTokens stands beside "data" and not inside it, and three of the profile's values are
    // null, so the form has to cope with both.
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(R"({"data":{"name":"Jo","username":"jo",
        "email":"jo@x.io","phone":"49","about":null,"latitude":null,"longitude":null,"country":"DE"},"unusedTokens":5})")));
    Screen s(QStringLiteral("ProfileScreen"), QStringLiteral("/profile"));
    // Read without waiting, so this is the count shown before the reply is applied; the 5 from
    // unusedTokens is awaited a few lines below.
    QVERIFY(s.visibleTexts().contains(QStringLiteral("Tokens: 0")));
    QVERIFY(s.visibleTexts().contains(QStringLiteral("Update Personal Info:")));
    QQuickItem *name = s.textField(QStringLiteral("Name"));
    QVERIFY(name);
    // This wait is what makes the plain comparisons further down valid: once the name is there,
    // the rest of the profile has been filled in too.
    QTRY_COMPARE(name->property("text").toString(), QStringLiteral("Jo"));
    QTRY_VERIFY(s.visibleTexts().contains(QStringLiteral("Tokens: 5")));
    QCOMPARE(s.textField(QStringLiteral("Country"))->property("text").toString(), QStringLiteral("DE"));
    // A null "about" in the reply must become an empty field, not the word "null".
    QCOMPARE(s.textField(QStringLiteral("About Me"))->property("text").toString(), QString());
    // The hint repeats the label.
    QCOMPARE(name->property("placeholderText").toString(), QStringLiteral("Name"));
    checkNames(s,
               {"Name", "Username", "Phone Number", "About Me", "Latitude", "Longitude", "Country", "Email Address",
                "Update"});
    QCOMPARE(s.fieldOf(QStringLiteral("passwordField"))->property("echoMode").toInt(), 2);
    QCOMPARE(s.fieldOf(QStringLiteral("confirmPasswordField"))->property("echoMode").toInt(), 2);
    // The desktop has no gallery: no image row.
    QVERIFY(!s.item(QStringLiteral("imageRow"))->isVisible());
    // item() finds the row even when it is hidden, so its visibility can be asked; control() gives
    // null for the button in it, which shows that it does not count as a control either.
    QVERIFY(!s.control(QStringLiteral("Photo")));

    // Typing into the phone keeps the digits only.
    QQuickItem *phone = s.textField(QStringLiteral("Phone Number"));
    // The field holds "49", so position 2 is its end and the typed characters are appended. Of "+1
    // a2" only 1 and 2 are kept, which gives "4912".
    phone->setProperty("cursorPosition", 2);
    s.type(phone, QStringLiteral("+1 a2"));
    QTRY_COMPARE(phone->property("text").toString(), QStringLiteral("4912"));

    // Clearing the name shows its message under it; typing clears it again.
    QVERIFY(!s.visibleTexts().contains(QStringLiteral("Please enter your name.")));
    name->forceActiveFocus();
    // The name is "Jo", so exactly two backspaces empty it; after one, "J" would remain and no
    // message would be due.
    QTest::keyClick(s.window(), Qt::Key_Backspace);
    QTest::keyClick(s.window(), Qt::Key_Backspace);
    QTRY_VERIFY(s.visibleTexts().contains(QStringLiteral("Please enter your name.")));
    s.type(name, QStringLiteral("A"));
    QTRY_VERIFY(!s.visibleTexts().contains(QStringLiteral("Please enter your name.")));

    fx.server.on("POST", "/api/auth/update", ScriptedReply::json(json(R"({"data":{}})")));
    s.click(s.control(QStringLiteral("Update")));
    // The first request loaded the profile and the second is the update, so waiting for two
    // ensures that the last recorded request is the one to inspect.
    QVERIFY(fx.server.waitForRequests(2));
    // The body reflects the edits made above, the name "A" and the phone "4912", next to the
    // untouched username and e-mail, whose "@" is sent as %40. Only the beginning is compared; the
    // fields after the phone are left open here.
    QVERIFY(fx.server.requests().constLast().body.startsWith("name=A&username=jo&email=jo%40x.io&phone=4912&"));
}

// The current password shows only while a new e-mail address or password is typed, reads on the
// accessibility tree by its label and as its mask, and says under it what the service said of it.
void TestAccountsViews::profileAsksForTheCurrentPassword()
{
    Accessibility::installPasswordMasking(); // as the App's start does
    AppFixture fx;
    fx.signIn();
    fx.server.on("POST", "/api/auth/user", ScriptedReply::json(json(R"({"data":{"name":"Jo","username":"jo",
        "email":"jo@x.io","phone":"49","about":null,"latitude":null,"longitude":null,"country":"DE"}})")));
    Screen s(QStringLiteral("ProfileScreen"), QStringLiteral("/profile"));
    QQuickItem *email = s.textField(QStringLiteral("Email Address"));
    QVERIFY(email);
    // Nothing is typed until the profile has arrived, so the hidden state checked below belongs to
    // the loaded address and not to a form that is still empty.
    QTRY_COMPARE(email->property("text").toString(), QStringLiteral("jo@x.io"));
    // item() gives the outer field, whose visibility is switched, while fieldOf() gives the input
    // inside it, which holds the text, the echo mode and the focus.
    QQuickItem *box = s.item(QStringLiteral("currentPasswordField"));
    QQuickItem *current = s.fieldOf(QStringLiteral("currentPasswordField"));
    QVERIFY(box && current);
    QVERIFY(!box->isVisible());

    // A new password brings it; taking the password away again hides it.
    s.type(s.fieldOf(QStringLiteral("passwordField")), QStringLiteral("n3w"));
    QTRY_VERIFY(box->isVisible());
    // One backspace for each character of "n3w". The keys go to the window and reach the password
    // field only because typing left the focus there.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(s.window(), Qt::Key_Backspace);
    QTRY_VERIFY(!box->isVisible());
    // So does a new e-mail address.
    email->forceActiveFocus();
    QTest::keyClick(s.window(), Qt::Key_End);
    s.typeKeys(QStringLiteral("m"));
    QTRY_VERIFY(box->isVisible());
    QVERIFY(s.visibleTexts().contains(QStringLiteral("Current password")));

    QCOMPARE(current->property("echoMode").toInt(), 2 /* Password */);
    s.type(current, QStringLiteral("old"));
    QTRY_COMPARE(current->property("text").toString(), QStringLiteral("old"));
    // Qt keeps ownership of the returned interface, so it must not be deleted here. It is null for
    // an object that has no accessible interface, hence the check before its use.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(current);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Current password"));
    // This state is how assistive tools learn that the field holds a password and should not be
    // read out like ordinary text.
    QVERIFY(iface->state().passwordEdit);
    QVERIFY(iface->textInterface());
    // The full range of the text interface yields one filled circle for each typed character:
    // "old" reads as three circles, so the length is told but not the letters.
    QCOMPARE(iface->textInterface()->text(0, iface->textInterface()->characterCount()),
             QStringLiteral("\u25CF\u25CF\u25CF"));

    // The service refuses it: the words show under the field, and go when the user types again.
    fx.server.on(
        "POST", "/api/auth/update",
        ScriptedReply::json(json(R"({"errors":{"current_password":["The current password is not correct."]}})"), 422));
    s.click(s.control(QStringLiteral("Update")));
    QTRY_VERIFY(s.visibleTexts().contains(QStringLiteral("The current password is not correct.")));
    // No wait is needed, since the refusal shown above is the answer to this very request. The
    // current password comes last in the body, with the value as typed.
    QVERIFY(fx.server.requests().constLast().body.endsWith("&current_password=old"));
    s.type(current, QStringLiteral("x"));
    QTRY_VERIFY(!s.visibleTexts().contains(QStringLiteral("The current password is not correct.")));
}

void TestAccountsViews::myProductsScreen()
{
    AppFixture fx;
    fx.signIn();
    // The reply is held back for 300 ms to keep the screen in its loading state while the spinner
    // is checked without waiting; an immediate answer could remove it first.
    fx.server.enqueue("GET", "/api/products/my-products",
                      ScriptedReply::json(json(R"({"data":[
        {"name":"Rebar","slug":"rebar","selling":1,"currency":"USD","price":450,"active":true},
        {"name":"Copper","slug":"copper","selling":0,"currency":"EUR","price":12,"active":false}]})"))
                          .withDelay(300));
    Screen s(QStringLiteral("MyProductsScreen"), QStringLiteral("/myProducts"));
    QVERIFY(s.item(QStringLiteral("spinner"))->isVisible());
    QVERIFY(s.visibleTexts().contains(QStringLiteral("My Products")));
    QTRY_VERIFY(s.item(QStringLiteral("entries"))->isVisible());
    QVERIFY(!s.item(QStringLiteral("spinner"))->isVisible());
    // entry1 is the second of the two rows, so once it exists the texts of both can be collected
    // in one go.
    QTRY_VERIFY(s.item(QStringLiteral("entry1")));
    const QStringList texts = s.visibleTexts();
    // The words are derived from the reply: selling 1 reads "Sell" and 0 reads "Buy"; active true
    // reads "Published", and false, with no state given, "Waiting approval".
    for (const char *t : {"Rebar", "Sell", "USD", "450", "Published", "Copper", "Buy", "EUR", "12", "Waiting approval"})
        QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
    checkNames(s, {"Rebar", "Copper", "View product", "Not published yet"});

    // A plain tap does nothing.
    QQuickItem *rebar = s.item(QStringLiteral("entry0"));
    QQuickItem *copper = s.item(QStringLiteral("entry1"));
    s.click(rebar);
    QTest::qWait(50); // give a wrong push the chance to show
    // A depth of 1 means that only the list itself is on the stack; the message count shows that
    // the tap was not answered with a notice either.
    QCOMPARE(fx.router()->depth(), 1);
    QCOMPARE(fx.messenger()->count(), 0);

    // Long press on the waiting one: the message.
    QTest::mousePress(s.window(), Qt::LeftButton, {}, s.center(copper));
    QTRY_COMPARE_WITH_TIMEOUT(fx.messenger()->count(), 1,
                              QGuiApplication::styleHints()->mousePressAndHoldInterval() + 3000);
    // Without the release the window would still consider the button down when the eye icon is
    // clicked later.
    QTest::mouseRelease(s.window(), Qt::LeftButton, {}, s.center(copper));
    QCOMPARE(fx.messenger()->lastText(), QStringLiteral("You can see your product after its published."));
    QCOMPARE(fx.router()->depth(), 1);

    // Enter on the focused published one opens it.
    rebar->forceActiveFocus();
    QTest::keyClick(s.window(), Qt::Key_Return);
    // The press and the wait above left the history alone, so the one "/product" in it comes from
    // the Return key.
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/myProducts", "/product"}));

    // Its eye icon does the same.
    QQuickItem *eye = nullptr;
    for (const auto &[item, name] : s.controls()) {
        if (name == QLatin1String("View product"))
            eye = item;
    }
    QVERIFY(eye);
    s.click(eye);
    // The product opened with Return is still on the stack, so the eye adds a third entry: list,
    // product, product.
    QTRY_COMPARE(fx.router()->depth(), 3);
    // The route carries the slug and not the displayed name, so the lower-case "rebar" is expected
    // where the row reads "Rebar".
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug, QStringLiteral("rebar"));
}

void TestAccountsViews::turnedDownListingReadsRejected()
{
    AppFixture fx;
    fx.signIn();
    // Both listings are inactive, so "active" cannot tell them apart; the difference comes from
    // "state", where taken_down is shown as rejected and waiting as still to be approved.
    fx.server.on("GET", "/api/products/my-products", ScriptedReply::json(json(R"({"data":[
        {"name":"Rebar","slug":"rebar","selling":1,"currency":"USD","price":450,"active":false,
         "state":"taken_down","review_note":"Prohibited item."},
        {"name":"Copper","slug":"copper","selling":0,"currency":"EUR","price":12,"active":false,
         "state":"waiting","review_note":null}]})")));
    Screen s(QStringLiteral("MyProductsScreen"), QStringLiteral("/myProducts"));
    QTRY_VERIFY(s.item(QStringLiteral("entry1")));
    QTRY_VERIFY(s.item(QStringLiteral("entries"))->isVisible());

    // The badges as the accessibility tree reads them, in order.
    QStringList badges;
    // The badges share one object name and are collected in item order, skipping hidden ones.
    // Comparing the whole list also notices two rows with exchanged badges, which a search for
    // each text would miss.
    for (QQuickItem *i : s.items()) {
        if (i->objectName() == QLatin1String("entryBadgeText") && i->isVisible())
            badges.append(accessibleName(i));
    }
    QCOMPARE(badges, (QStringList {"Rejected", "Waiting approval"}));
    // The row is named by its product alone; the badge is read as an item of its own.
    QVERIFY(accessibleName(s.item(QStringLiteral("entry0"))) == QLatin1String("Rebar"));
    checkNames(s, {"Rebar", "Copper", "Why it was rejected", "Not published yet"});

    // Its icon button shows the reason.
    s.click(s.control(QStringLiteral("Why it was rejected")));
    QTRY_COMPARE(fx.messenger()->count(), 1);
    // The message is the review_note from the reply, word for word, and showing it leaves the user
    // on the list.
    QCOMPARE(fx.messenger()->lastText(), QStringLiteral("Prohibited item."));
    QCOMPARE(fx.router()->depth(), 1);
}

void TestAccountsViews::myOrdersScreen()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/purchases", ScriptedReply::json(json(R"({"data":[
        {"product":{"name":"Rebar","slug":"rebar"},"expire_date":"2021-01-31 23:59:59"}]})")));
    Screen s(QStringLiteral("MyOrdersScreen"), QStringLiteral("/myOrders"));
    QTRY_VERIFY(s.item(QStringLiteral("entry0")));
    // The date is shown exactly as the service sent it, with no conversion of format or time zone.
    QVERIFY(s.visibleTexts().contains(QStringLiteral("Expire On: 2021-01-31 23:59:59")));
    QVERIFY(s.visibleTexts().contains(QStringLiteral("My Orders")));
    checkNames(s, {"Rebar", "View product"});
    s.click(s.control(QStringLiteral("View product")));
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/myOrders", "/product"}));

    // A second fixture with a server and router of its own, so the history starts afresh. The
    // first pair stays alive until the function ends, so the checks from here on must go through
    // "empty" and "e".
    AppFixture empty;
    empty.signIn();
    empty.server.on("GET", "/api/purchases", ScriptedReply::json(json(R"({"data":[]})")));
    Screen e(QStringLiteral("MyOrdersScreen"), QStringLiteral("/myOrders"));
    QTRY_VERIFY(e.item(QStringLiteral("emptyState"))->isVisible());
    QVERIFY(e.visibleTexts().contains(QStringLiteral("You have no previous order.")));
    e.click(e.control(QStringLiteral("Browse categories")));
    QTRY_COMPARE(empty.router()->history(), (QStringList {"/myOrders", "/categories"}));
}

void TestAccountsViews::newProductScreen()
{
    AppFixture fx;
    fx.signIn();
    // Delayed for the same reason as the product list: the form has to be seen while its
    // categories are still on their way.
    fx.server.enqueue("GET", "/api/categories",
                      ScriptedReply::json(json(R"({"data":[
        {"id":7,"name":"Steel","slug":"steel"},{"id":8,"name":"Pumps","slug":"pumps"}]})"))
                          .withDelay(300));
    fx.server.on("POST", "/api/products/new", ScriptedReply::json(json(R"({"data":{}})")));
    Screen s(QStringLiteral("NewProductScreen"), QStringLiteral("/newProduct"));
    QVERIFY(s.visibleTexts().contains(QStringLiteral("Add New Product")));
    // No Category control until the categories are there; no Origin while selling.
    QVERIFY(!s.item(QStringLiteral("categoryChoice"))->isVisible());
    QVERIFY(!s.item(QStringLiteral("originField"))->isVisible());
    QTRY_VERIFY(s.item(QStringLiteral("categoryChoice"))->isVisible());
    checkNames(s,
               {"Product Name", "Currency", "Market (Your primary market)", "Price", "Unit", "Description", "I want to",
                "Category", "Save"});
    QCOMPARE(s.textField(QStringLiteral("Unit"))->property("placeholderText").toString(),
             QStringLiteral("Unit (Box, PCS, Tons)"));
    // The wait for categoryChoice has to come first, because control() may give null for a control
    // that is not shown and the pointer is used without a check.
    QQuickItem *category = s.control(QStringLiteral("Category"));
    // The first category of the reply is chosen from the start, so a form that is never touched
    // still has one.
    QCOMPARE(category->property("currentText").toString(), QStringLiteral("Steel"));
    QQuickItem *currency = s.control(QStringLiteral("Currency"));
    QCOMPARE(currency->property("currentText").toString(), QStringLiteral("USD"));

    // Choosing "Buy" brings the Origin field.
    QQuickItem *kind = s.control(QStringLiteral("I want to"));
    // Emits the combo box's signal by name with index 1, as a user's pick would, without opening
    // the popup. The returned flag says only that the call was made, so the effect is checked
    // separately by the Origin field.
    QVERIFY(QMetaObject::invokeMethod(kind, "activated", Q_ARG(int, 1)));
    QTRY_VERIFY(s.item(QStringLiteral("originField"))->isVisible());
    s.type(s.textField(QStringLiteral("Origin")), QStringLiteral("Chile"));
    s.type(s.textField(QStringLiteral("Product Name")), QStringLiteral("Rebar"));
    QVERIFY(QMetaObject::invokeMethod(currency, "activated", Q_ARG(int, 1)));
    // Index 1 is "Pumps" with id 8, and in the currency box above it is "EUR"; both differ from
    // the preselected entries, so the body below shows that the choices were taken over.
    QVERIFY(QMetaObject::invokeMethod(category, "activated", Q_ARG(int, 1)));
    QQuickItem *description = s.control(QStringLiteral("Description"));
    description->forceActiveFocus();
    s.typeKeys(QStringLiteral("Cut"));

    s.click(s.control(QStringLiteral("Save")));
    // Loading the categories was the first request, so the save is the second.
    QVERIFY(fx.server.waitForRequests(2));
    // Comparing the whole body fixes the order of the fields as well as their values. Fields left
    // blank are sent empty and not dropped, the category goes by its id and the kind by its word,
    // "Buy".
    QCOMPARE(fx.server.requests("POST", "/api/products/new").constFirst().body,
             QByteArray("name=Rebar&currency=EUR&market=&price=&unit=&body=Cut&selling=Buy&origin=Chile&category=8"));
    // The form comes back to its start values.
    QTRY_COMPARE(s.textField(QStringLiteral("Product Name"))->property("text").toString(), QString());
    QCOMPARE(currency->property("currentText").toString(), QStringLiteral("USD"));
    QCOMPARE(category->property("currentText").toString(), QStringLiteral("Steel"));
    QCOMPARE(kind->property("currentText").toString(), QStringLiteral("Sell"));
    QCOMPARE(description->property("text").toString(), QString());
    // Going back to "Sell" also has to hide the Origin field again.
    QVERIFY(!s.item(QStringLiteral("originField"))->isVisible());
}

void TestAccountsViews::faqScreen()
{
    AppFixture fx;
    const QStringList questions = {"What is Tolvana?",
                                   "How does Tolvana work?",
                                   "How do I create an account on Tolvana?",
                                   "Is my information safe on Tolvana?",
                                   "How do I buy a product on Tolvana?",
                                   "How do I sell a product on Tolvana?",
                                   "Can I report a seller or buyer on Tolvana?",
                                   "How do I delete my account on Tolvana?",
                                   "What should I do if I have a problem with a transaction on Tolvana?",
                                   "How often does Tolvana update its product listings?",
                                   "How to buy token?",
                                   "Is having PayPal account required?",
                                   "Can I pay with Credit Card/Visa Card?",
                                   "Do you collect my card info?"};
    {
        // This screen lives in a block of its own, so it is destroyed before the second one is
        // built below; otherwise the last check would not show whether open panels outlive a
        // screen.
        Screen s(QStringLiteral("FaqScreen"), QStringLiteral("/faq"));
        QStringList titles;
        // The search runs past the 14 questions on purpose: a surplus panel would lengthen the
        // list and a missing one shorten it, and either fails the comparison.
        for (int i = 0; i < 20; ++i) {
            if (QQuickItem *t = s.item(QStringLiteral("panelTitle%1").arg(i)))
                titles.append(accessibleNameSet(t));
        }
        QCOMPARE(titles, questions);
        QVERIFY(s.visibleTexts().contains(QStringLiteral("Frequently Asked Questions (FAQs):")));
        QVERIFY(s.visibleTexts().contains(QStringLiteral("FAQ")));
        // The answers exist while closed and are only hidden, so item() finds them all. The 14 is
        // the length of the question list; when that changes, this loop and the one at the end
        // must follow.
        for (int i = 0; i < 14; ++i)
            QVERIFY(!s.item(QStringLiteral("answer%1").arg(i))->isVisible());
        checkNames(s, questions);

        s.click(s.item(QStringLiteral("panelTitle0")));
        QTRY_VERIFY(s.item(QStringLiteral("answer0"))->isVisible());
        // Panel 0 is left open here to show that the panels are independent: opening one does not
        // close another, and closing panel 0 afterwards leaves panel 3 as it was.
        s.click(s.item(QStringLiteral("panelTitle3")));
        QTRY_VERIFY(s.item(QStringLiteral("answer3"))->isVisible());
        QVERIFY(s.item(QStringLiteral("answer0"))->isVisible());
        QVERIFY(!s.item(QStringLiteral("answer1"))->isVisible());
        s.click(s.item(QStringLiteral("panelTitle0")));
        QTRY_VERIFY(!s.item(QStringLiteral("answer0"))->isVisible());
        QVERIFY(s.item(QStringLiteral("answer3"))->isVisible());
        // The chevron points down again on the closed panel, up on the open one.
        auto chevron = [&](int i) {
            // All chevrons share one object name, so the right one is recognised by its
            // grandparent being the title of panel i. Another layer of nesting in the QML would
            // break this match.
            for (QQuickItem *c : s.items()) {
                if (c->objectName() == QLatin1String("chevron") && c->parentItem()
                    && c->parentItem()->parentItem() == s.item(QStringLiteral("panelTitle%1").arg(i)))
                    return c->property("source").toUrl().fileName();
            }
            // With no match the empty name makes the comparison fail, where a null item would
            // crash.
            return QString();
        };
        QCOMPARE(chevron(0), QStringLiteral("chevron_down.png"));
        QCOMPARE(chevron(3), QStringLiteral("chevron_up.png"));
    }
    // Opened again: every panel closed.
    Screen again(QStringLiteral("FaqScreen"), QStringLiteral("/faq"));
    // Panel 3 was still open when the first screen went away, so its answer is the one that would
    // give away a remembered state.
    for (int i = 0; i < 14; ++i)
        QVERIFY(!again.item(QStringLiteral("answer%1").arg(i))->isVisible());
}

void TestAccountsViews::termsScreen()
{
    AppFixture fx;
    Screen s(QStringLiteral("TermsScreen"), QStringLiteral("/terms"));
    QVERIFY(s.visibleTexts().contains(QStringLiteral("Terms & Conditions")));
    const QString body = s.item(QStringLiteral("sections"))->property("text").toString();
    const QStringList paragraphs = body.split(QStringLiteral("\n\n"));
    const QStringList headings = {
        "1. Introduction:", "2. App Use:",        "3. User Conduct:",          "4. User Information:",
        "5. Transactions:", "6. Payment:",        "7. Intellectual Property:", "8. Disclaimer:",
        "9. Termination:",  "10. Governing Law:", "11. Modification:"};
    // Checked before the loop because QCOMPARE leaves the function on failure, which keeps at(i)
    // within range below.
    QCOMPARE(paragraphs.size(), headings.size());
    // The space after the heading matters: the section's text has to follow on the same line,
    // since a blank line separates one section from the next.
    for (int i = 0; i < headings.size(); ++i)
        QVERIFY2(paragraphs.at(i).startsWith(headings.at(i) + QLatin1Char(' ')), qPrintable(paragraphs.at(i)));
    QVERIFY(s.item(QStringLiteral("opening"))->property("font").value<QFont>().bold());
    QVERIFY(s.item(QStringLiteral("closing"))->property("font").value<QFont>().italic());
    QVERIFY(s.item(QStringLiteral("opening"))->property("text").toString().contains(QLatin1String("Tolvana")));
}

// The moc output is included below because a Q_OBJECT class defined in a .cpp file needs its
// meta-object code in the same translation unit.
QTEST_MAIN(TestAccountsViews)
#include "tst_accounts_views.moc"
