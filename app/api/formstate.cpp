/*
 * Carries one form through a send: submit() guards the start, run() awaits the sender, and the
 * outcome ends in either submitted() or failed(). Each try starts by clearing the old messages.
 * State is always settled before changed() goes out, so bindings never read a half-made result.
 */
#include "formstate.h"

#include "wire/apierror.h"

#include <QPointer>

namespace tolvana {

void FormState::submit()
{
    if (m_busy || !m_send)
        return;
    // A QCoro task runs at once up to its first wait, so m_busy is already true when this returns
    // and a second click is dropped above.
    run();
}

QCoro::Task<> FormState::run()
{
    QPointer<FormState> self(this);
    clear();
    m_busy = true;
    emit changed();
    // The sender is kept here: a new one may be set while this one is on its way.
    const Send send = m_send;
    QJsonValue data;
    std::optional<ApiError> error;
    QString other;
    try {
        data = co_await send();
    } catch (const ApiError &e) {
        error = e;
    } catch (const std::exception &e) {
        other = QString::fromUtf8(e.what());
    }
    // The form may have been destroyed during the wait; from here on members are reached through
    // self.
    if (!self)
        co_return;
    self->m_busy = false;
    if (error)
        self->showFailure(*error);
    else if (!other.isNull())
        self->showFailure(kFailedText);
    else
        emit self->changed();
    if (error || !other.isNull())
        emit self->failed();
    else
        emit self->submitted(data);
}

void FormState::edited(const QString &name)
{
    if (m_fieldErrors.remove(name) > 0)
        emit changed();
}

void FormState::showFailure(const ApiError &error)
{
    clear();
    QStringList elsewhere;
    for (auto it = error.fieldErrors().begin(); it != error.fieldErrors().end(); ++it) {
        // With only "email" shown, an empty text for "email" becomes kFieldRefusedText, while
        // "Taken" for "phone" goes to the general message.
        const QString said = it.value().value(0);
        if (m_fields.contains(it.key()))
            m_fieldErrors.insert(it.key(), said.isEmpty() ? kFieldRefusedText : said);
        else if (!said.isEmpty())
            elsewhere.append(said);
    }
    if (!elsewhere.isEmpty())
        m_message = elsewhere.join(QLatin1Char('\n'));
    else if (m_fieldErrors.isEmpty()) {
        switch (error.kind()) {
        case ApiError::Kind::Network:
            m_message = kNoConnectionText;
            break;
        case ApiError::Kind::Status:
        case ApiError::Kind::Validation:
            m_message = error.serverMessage().isEmpty() ? kFailedText : error.serverMessage();
            break;
        case ApiError::Kind::Decoding:
        case ApiError::Kind::Refused:
            m_message = kFailedText;
            break;
        }
    }
    emit changed();
}

void FormState::showFailure(const QString &text)
{
    clear();
    m_message = text;
    emit changed();
}

void FormState::clear()
{
    m_fieldErrors.clear();
    m_message.clear();
}

} // namespace tolvana
