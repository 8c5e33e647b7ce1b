#include "accessibility.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QVariant>

namespace tolvana::Accessibility {

namespace {

Q_LOGGING_CATEGORY(lcAccessibility, "tolvana.accessibility", QtInfoMsg)

const QString kDefaultMask = QStringLiteral("\u25CF");
// The property on a text field that holds its label for the accessibility tree.
constexpr const char *kLabelProperty = "accessibleLabel";

// Whether the field masks what is typed into it (TextInput.Password, NoEcho, PasswordEchoOnEdit).
bool masks(const QObject *field)
{
    if (!field)
        return true; // a field going away reads as nothing
    bool ok = false;
    const int mode = field->property("echoMode").toInt(&ok);
    return !ok || mode != 0; // 0: TextInput.Normal
}

QString maskCharacterOf(const QObject *field)
{
    const QString c = field ? field->property("passwordCharacter").toString() : QString();
    return c.isEmpty() ? kDefaultMask : c.left(1);
}

// The toolkit's own interface of a text field, with everything that reads its content replaced by
// the mask while the field masks. The toolkit's interface is kept (it knows the field's place in
// the tree, its states, caret and geometry) and released with this one.
class MaskedTextField : public QAccessibleInterface, public QAccessibleTextInterface {
public:
    MaskedTextField(QObject *field, QAccessibleInterface *inner)
        : m_field(field), m_inner(inner), m_innerId(QAccessible::uniqueId(inner))
    { }
    ~MaskedTextField() override
    {
        // The toolkit's interface sits in the accessibility cache under its own id; it goes with us.
        QAccessible::deleteAccessibleInterface(m_innerId);
    }

    bool masking() const { return masks(m_field); }
    QString mask(const QString &text) const { return masked(text, maskCharacterOf(m_field)); }

    // QAccessibleInterface: the toolkit's answers, the content masked.
    bool isValid() const override { return m_field && m_inner->isValid(); }
    QObject *object() const override { return m_field; }
    QWindow *window() const override { return m_inner->window(); }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return m_inner->relations(match);
    }
    QAccessibleInterface *focusChild() const override { return m_inner->focusChild(); }
    QAccessibleInterface *childAt(int x, int y) const override { return m_inner->childAt(x, y); }
    QAccessibleInterface *parent() const override { return m_inner->parent(); }
    QAccessibleInterface *child(int index) const override { return m_inner->child(index); }
    int childCount() const override { return m_inner->childCount(); }
    int indexOfChild(const QAccessibleInterface *child) const override { return m_inner->indexOfChild(child); }
    QString text(QAccessible::Text t) const override
    {
        const QString text = m_inner->text(t);
        // The toolkit (6.4) answers no name for a password field, whatever the page set: the
        // field's label, stated again on the field, names it, so a screen reader says what to type.
        if (t == QAccessible::Name && text.isEmpty() && m_field)
            return m_field->property(kLabelProperty).toString();
        // The value is the content; name, description and help are the field's labels.
        return t == QAccessible::Value && masking() ? mask(text) : text;
    }
    void setText(QAccessible::Text t, const QString &text) override { m_inner->setText(t, text); }
    QRect rect() const override { return m_inner->rect(); }
    QAccessible::Role role() const override { return m_inner->role(); }
    QAccessible::State state() const override { return m_inner->state(); }
    QColor foregroundColor() const override { return m_inner->foregroundColor(); }
    QColor backgroundColor() const override { return m_inner->backgroundColor(); }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return m_inner->textInterface() ? static_cast<QAccessibleTextInterface *>(this) : nullptr;
        if (type == QAccessible::ValueInterface && masking())
            return nullptr; // a value would be the content again
        return m_inner->interface_cast(type);
    }

    // QAccessibleTextInterface: offsets, caret and selection as they are; characters masked.
    void selection(int index, int *start, int *end) const override { textOf()->selection(index, start, end); }
    int selectionCount() const override { return textOf()->selectionCount(); }
    void addSelection(int start, int end) override { textOf()->addSelection(start, end); }
    void removeSelection(int index) override { textOf()->removeSelection(index); }
    void setSelection(int index, int start, int end) override { textOf()->setSelection(index, start, end); }
    int cursorPosition() const override { return textOf()->cursorPosition(); }
    void setCursorPosition(int position) override { textOf()->setCursorPosition(position); }
    QString text(int start, int end) const override
    {
        const QString text = textOf()->text(start, end);
        return masking() ? mask(text) : text;
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        if (masking())
            return QAccessibleTextInterface::textBeforeOffset(offset, type, start, end);
        return textOf()->textBeforeOffset(offset, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        if (masking())
            return QAccessibleTextInterface::textAfterOffset(offset, type, start, end);
        return textOf()->textAfterOffset(offset, type, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        if (masking())
            return QAccessibleTextInterface::textAtOffset(offset, type, start, end);
        return textOf()->textAtOffset(offset, type, start, end);
    }
    int characterCount() const override { return textOf()->characterCount(); }
    QRect characterRect(int offset) const override { return textOf()->characterRect(offset); }
    int offsetAtPoint(const QPoint &point) const override { return textOf()->offsetAtPoint(point); }
    void scrollToSubstring(int start, int end) override { textOf()->scrollToSubstring(start, end); }
    QString attributes(int offset, int *start, int *end) const override
    {
        return textOf()->attributes(offset, start, end);
    }

private:
    QAccessibleTextInterface *textOf() const { return m_inner->textInterface(); }

    QPointer<QObject> m_field;
    QAccessibleInterface *m_inner;
    QAccessible::Id m_innerId;
};

bool g_creatingInner = false;
QAccessible::UpdateHandler g_previousHandler = nullptr;

QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (g_creatingInner || !object || !object->inherits("QQuickTextInput"))
        return nullptr;
    // Every text field gets the layer, not only those that mask now: a field's echo mode can
    // change after its interface was made (the "show password" toggle), and the interface stays.
    g_creatingInner = true;
    QAccessibleInterface *inner = QAccessible::queryAccessibleInterface(object);
    g_creatingInner = false;
    if (!inner || !inner->textInterface())
        return nullptr;
    return new MaskedTextField(object, inner);
}

void forward(QAccessibleEvent *event)
{
    if (g_previousHandler) {
        g_previousHandler(event);
        return;
    }
    // Back to the platform's bridge: without a handler of our own, the event goes straight there.
    const QAccessible::UpdateHandler ours = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(ours);
}

// Text events carry what was typed or removed; for a masking field they carry the mask instead.
void updateHandler(QAccessibleEvent *event)
{
    auto *field = dynamic_cast<MaskedTextField *>(event->accessibleInterface());
    if (!field || !field->masking()) {
        forward(event);
        return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        QAccessibleTextInsertEvent safe(field, e->changePosition(), field->mask(e->textInserted()));
        safe.setCursorPosition(e->cursorPosition());
        forward(&safe);
        return;
    }
    case QAccessible::TextRemoved: {
        auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        QAccessibleTextRemoveEvent safe(field, e->changePosition(), field->mask(e->textRemoved()));
        safe.setCursorPosition(e->cursorPosition());
        forward(&safe);
        return;
    }
    case QAccessible::TextUpdated: {
        auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        QAccessibleTextUpdateEvent safe(field, e->changePosition(), field->mask(e->textRemoved()),
                                        field->mask(e->textInserted()));
        safe.setCursorPosition(e->cursorPosition());
        forward(&safe);
        return;
    }
    case QAccessible::ValueChanged: {
        auto *e = static_cast<QAccessibleValueChangeEvent *>(event);
        QAccessibleValueChangeEvent safe(field, field->mask(e->value().toString()));
        forward(&safe);
        return;
    }
    default:
        forward(event);
        return;
    }
}

// Enter and Return on a focused control that answers Space: the key goes to the control (and its
// own handlers) first; when nothing took it, the control gets Space instead, press and release,
// so it acts exactly as it does for Space.
class KeyboardActivation : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if (m_delivering || !activatesOnSpace(watched))
            return false;
        const bool press = event->type() == QEvent::KeyPress;
        if (!press) {
            if (m_pressed != watched)
                return false;
            m_pressed = nullptr;
            sendSpace(watched, QEvent::KeyRelease, key);
            event->accept(); // taken here: it goes to no item further up
            return true;
        }
        if (key->isAutoRepeat() && m_pressed == watched) {
            event->accept(); // held down: one activation, as with Space
            return true;
        }
        if (isOpenDropDown(watched))
            return false; // Enter chooses the highlighted entry
        if (!watched->inherits("QQuickComboBox")) {
            // Its own handlers first (a list entry that acts on Enter, a card that clicks itself).
            // A closed drop-down list takes Enter and does nothing with it: it opens as on Space.
            m_delivering = true;
            event->setAccepted(true);
            const bool handled = QCoreApplication::sendEvent(watched, event) && event->isAccepted();
            m_delivering = false;
            if (handled)
                return true;
        }
        m_pressed = watched;
        sendSpace(watched, QEvent::KeyPress, key);
        event->accept();
        return true;
    }

private:
    static bool activatesOnSpace(const QObject *object)
    {
        return object && (object->inherits("QQuickAbstractButton") || object->inherits("QQuickComboBox"))
            && object->property("enabled").toBool();
    }

    static bool isOpenDropDown(const QObject *object)
    {
        if (!object->inherits("QQuickComboBox"))
            return false;
        const QObject *popup = object->property("popup").value<QObject *>();
        return popup && popup->property("visible").toBool();
    }

    static void sendSpace(QObject *target, QEvent::Type type, const QKeyEvent *original)
    {
        QKeyEvent space(type, Qt::Key_Space, original->modifiers() & ~Qt::KeypadModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(target, &space);
    }

    bool m_delivering = false;
    QPointer<QObject> m_pressed;
};

} // namespace

void installKeyboardActivation()
{
    static bool installed = false;
    if (installed || !QCoreApplication::instance())
        return;
    installed = true;
    QCoreApplication::instance()->installEventFilter(new KeyboardActivation(QCoreApplication::instance()));
}

QString masked(const QString &text, const QString &maskCharacter)
{
    // One mask character per character of the text, as the field draws it; offsets, caret and
    // selection keep their meaning.
    return maskCharacter.repeated(text.size());
}

void installPasswordMasking()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Installed after the toolkit's own factories, so this one is asked first.
    QAccessible::installFactory(factory);
    g_previousHandler = QAccessible::installUpdateHandler(updateHandler);
    qCDebug(lcAccessibility) << "password fields read as their mask on the accessibility tree";
}

} // namespace tolvana::Accessibility
