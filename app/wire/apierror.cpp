#include "apierror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tolvana {

namespace {

// The longest message of the service that is shown as it is.
constexpr qsizetype kMaxMessageLength = 300;

// `value` as a message a screen may show: text, trimmed, not blank, of a sensible length and
// without control characters (a line break or an escape sequence has no place under a field).
QString shownText(const QJsonValue &value)
{
    if (!value.isString())
        return {};
    const QString text = value.toString().trimmed();
    if (text.size() > kMaxMessageLength)
        return {};
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            return {};
    }
    return text;
}

} // namespace

ApiError ApiError::fromReply(int status, const QByteArray &contentType, const QByteArray &body)
{
    Q_UNUSED(contentType) // JSON is UTF-8; a body that does not read so carries no message
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue errors = object.value(QLatin1String("errors"));
    const bool validation = status == 422 && errors.isObject();
    ApiError error(validation ? Kind::Validation : Kind::Status, kFailureText, status);
    error.m_serverMessage = shownText(object.value(QLatin1String("message")));
    if (validation) {
        const QJsonObject fields = errors.toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            QStringList messages;
            const QJsonArray list = it.value().isArray() ? it.value().toArray() : QJsonArray {it.value()};
            for (const QJsonValue &entry : list) {
                const QString text = shownText(entry);
                if (!text.isEmpty())
                    messages.append(text);
            }
            error.m_fieldErrors.insert(it.key(), messages);
        }
    }
    return error;
}

} // namespace tolvana
