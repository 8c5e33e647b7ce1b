// Password fields on the accessibility tree: while a field masks its input, nothing a screen
// reader can read (Text interface, Value, text-changed events) holds what was typed; caret and
// length stay; a field shown in clear, and every ordinary field, reads as it shows.
// Offscreen there is no accessibility bridge, so the toolkit hands no event to the update handler
// by itself: the events it sends when a field's text changes are handed to it here, and what would
// reach the bridge is recorded. Through AT-SPI, with the real application:
// tests/e2e/test_hardening_secrets.py.

#include "testsupport.h"

#include "shell/accessibility.h"

#include <QAccessible>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

using namespace tolvana;

namespace {

const QString kSecret = QStringLiteral("s3cret! p\u00e4ss");

struct SeenEvent {
    QAccessible::Event type;
    QString text;
};
QList<SeenEvent> g_events;

// Stands for the platform's bridge: records what it would be told.
void recordingHandler(QAccessibleEvent *event)
{
    QString text;
    switch (event->type()) {
    case QAccessible::TextInserted:
        text = static_cast<QAccessibleTextInsertEvent *>(event)->textInserted();
        break;
    case QAccessible::TextRemoved:
        text = static_cast<QAccessibleTextRemoveEvent *>(event)->textRemoved();
        break;
    case QAccessible::TextUpdated: {
        auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        text = e->textRemoved() + QLatin1Char('|') + e->textInserted();
        break;
    }
    case QAccessible::ValueChanged:
        text = static_cast<QAccessibleValueChangeEvent *>(event)->value().toString();
        break;
    default:
        text = QStringLiteral("<other>");
        break;
    }
    g_events.append({event->type(), text});
}

// What QAccessible::updateAccessibility() does with an event while a bridge is active.
void announce(QAccessibleEvent *event)
{
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(current);
    current(event);
}

// Types each character as a key press carrying its text, into whatever has focus in the window.
void typeInto(QWindow *window, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window, &press);
        QCoreApplication::sendEvent(window, &release);
    }
}

QString allText(QObject *field)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(field);
    if (!iface || !iface->textInterface())
        return QStringLiteral("<no text interface>");
    return iface->textInterface()->text(0, iface->textInterface()->characterCount());
}

} // namespace

class TestHardeningAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void maskedFieldReadsAsItsMask();
    void textEventsCarryTheMask();
    void fieldShownInClearReadsAsItShows();
    void ordinaryFieldIsUntouched();
    void maskRule_data();
    void maskRule();

private:
    QQuickView m_view;
    std::unique_ptr<QQuickItem> m_root;
    QQuickItem *m_password = nullptr;
    QQuickItem *m_email = nullptr;
};

void TestHardeningAccessibility::initTestCase()
{
    QAccessible::installUpdateHandler(recordingHandler);
    Accessibility::installPasswordMasking();
    QQmlComponent component(m_view.engine());
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        Column {
            width: 300; height: 200
            TextField { objectName: "email"; width: 300; Accessible.name: "Email Address" }
            TextField {
                objectName: "password"; width: 300
                echoMode: TextInput.Password
                Accessible.name: "Password"
                Accessible.passwordEdit: true
            }
        })",
                      QUrl());
    auto *root = qobject_cast<QQuickItem *>(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    m_root.reset(root);
    root->setParentItem(m_view.contentItem());
    m_view.resize(300, 200);
    m_view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_view));
    m_password = root->findChild<QQuickItem *>(QStringLiteral("password"));
    m_email = root->findChild<QQuickItem *>(QStringLiteral("email"));
    QVERIFY(m_password && m_email);
}

void TestHardeningAccessibility::cleanupTestCase()
{
    // The fields go first; their accessible interfaces go with them.
    m_root.reset();
}

void TestHardeningAccessibility::maskedFieldReadsAsItsMask()
{
    m_password->forceActiveFocus();
    QTRY_VERIFY(m_password->hasActiveFocus());
    typeInto(&m_view, kSecret);
    QTRY_COMPARE(m_password->property("text").toString(), kSecret);
    QTest::keyClick(&m_view, Qt::Key_Backspace);
    QCOMPARE(m_password->property("text").toString(), kSecret.chopped(1));

    const QString maskChar = m_password->property("passwordCharacter").toString();
    QCOMPARE(maskChar.size(), 1);
    const QString mask = maskChar.repeated(kSecret.size() - 1);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_password);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().passwordEdit);
    QCOMPARE(allText(m_password), mask);
    QCOMPARE(iface->textInterface()->characterCount(), kSecret.size() - 1);
    QCOMPARE(iface->textInterface()->cursorPosition(), kSecret.size() - 1);
    QVERIFY(!iface->text(QAccessible::Value).contains(QLatin1Char('s')));
    int start = 0, end = 0;
    const QString word = iface->textInterface()->textAtOffset(2, QAccessible::WordBoundary, &start, &end);
    QVERIFY(!word.isEmpty());
    QCOMPARE(word.count(maskChar), word.size());
    QCOMPARE(iface->valueInterface(), nullptr);
}

void TestHardeningAccessibility::textEventsCarryTheMask()
{
    // What the toolkit announces when a field's text is inserted, removed or replaced, and a value.
    const QString mask = m_password->property("passwordCharacter").toString();
    const QString n = mask.repeated(kSecret.size());
    g_events.clear();
    QAccessibleTextInsertEvent insert(m_password, 0, kSecret);
    announce(&insert);
    QAccessibleTextRemoveEvent remove(m_password, 1, kSecret.mid(1, 3));
    announce(&remove);
    QAccessibleTextUpdateEvent update(m_password, 0, kSecret, kSecret + QStringLiteral("!"));
    announce(&update);
    QAccessibleValueChangeEvent value(m_password, kSecret);
    announce(&value);
    QAccessibleTextCursorEvent cursor(m_password, 4);
    announce(&cursor);
    QCOMPARE(g_events.size(), 5);
    QCOMPARE(g_events[0].text, n);
    QCOMPARE(g_events[1].text, mask.repeated(3));
    QCOMPARE(g_events[2].text, n + QLatin1Char('|') + mask.repeated(kSecret.size() + 1));
    QCOMPARE(g_events[3].text, n);
    QCOMPARE(g_events[4].type, QAccessible::TextCaretMoved);

    // Shown in clear, and on an ordinary field, the same events go through as they are.
    g_events.clear();
    m_password->setProperty("echoMode", 0);
    QAccessibleTextInsertEvent clear(m_password, 0, kSecret);
    announce(&clear);
    m_password->setProperty("echoMode", 2);
    QAccessibleTextInsertEvent email(m_email, 0, QStringLiteral("jo@"));
    announce(&email);
    QCOMPARE(g_events.size(), 2);
    QCOMPARE(g_events[0].text, kSecret);
    QCOMPARE(g_events[1].text, QStringLiteral("jo@"));
}

void TestHardeningAccessibility::fieldShownInClearReadsAsItShows()
{
    // The "show password" toggle: the same interface, now reading in clear; masked again after.
    m_password->setProperty("echoMode", 0);
    QCOMPARE(allText(m_password), kSecret.chopped(1));
    m_password->setProperty("echoMode", 2);
    QCOMPARE(allText(m_password), m_password->property("passwordCharacter").toString().repeated(kSecret.size() - 1));
}

void TestHardeningAccessibility::ordinaryFieldIsUntouched()
{
    m_email->forceActiveFocus();
    QTRY_VERIFY(m_email->hasActiveFocus());
    typeInto(&m_view, QStringLiteral("jo@example.com"));
    QCOMPARE(allText(m_email), QStringLiteral("jo@example.com"));
    QCOMPARE(QAccessible::queryAccessibleInterface(m_email)->text(QAccessible::Value),
             QStringLiteral("jo@example.com"));
}

void TestHardeningAccessibility::maskRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mask");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("ascii") << QStringLiteral("abc") << QStringLiteral("***");
    QTest::newRow("one per UTF-16 unit, like the field") << QStringLiteral("\U0001F600a") << QStringLiteral("***");
}

void TestHardeningAccessibility::maskRule()
{
    QFETCH(QString, text);
    QFETCH(QString, mask);
    QCOMPARE(Accessibility::masked(text, QStringLiteral("*")), mask);
}

QTEST_MAIN(TestHardeningAccessibility)
#include "tst_hardening_accessibility.moc"
