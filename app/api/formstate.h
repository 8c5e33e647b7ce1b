#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace tolvana {

class ApiError;

// A form that sends what was typed and shows what the service said about it: busy while the
// request runs, the service's message under each field it refused (by the field's name in the
// request), and one general message for everything else (a failure that names no field of this
// form, no connection, the service's own failure). A screen's state holds one, says which fields
// the form shows and what a submit sends; QML binds to the rest.
class FormState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by screen states")
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Field name to the message shown under it; fields without a message are absent.
    Q_PROPERTY(QVariantMap fieldErrors READ fieldErrorMap NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
public:
    // Sends the form; hands back the reply's "data" or throws (ApiError).
    using Send = std::function<QCoro::Task<QJsonValue>()>;

    // What a failure without the service's own words says.
    static inline const QString kNoConnectionText =
        QStringLiteral("The service cannot be reached. Please check the connection and try again.");
    static inline const QString kFailedText = QStringLiteral("Something went wrong! please try again.");
    // What a refused field without the service's words about it says.
    static inline const QString kFieldRefusedText = QStringLiteral("Please check this field.");

    explicit FormState(QObject *parent = nullptr) : QObject(parent) { }

    // The fields this form shows, by their names in the request; a message about any other field
    // is shown as the general message.
    void setFields(QStringList names) { m_fields = std::move(names); }
    void setSend(Send send) { m_send = std::move(send); }

    bool busy() const { return m_busy; }
    QVariantMap fieldErrorMap() const { return m_fieldErrors; }
    Q_INVOKABLE QString fieldError(const QString &name) const { return m_fieldErrors.value(name).toString(); }
    QString message() const { return m_message; }

    // Sends the form unless it is already on its way; the messages of the previous try go.
    Q_INVOKABLE void submit();
    // The user changed a field: its message goes.
    Q_INVOKABLE void edited(const QString &name);

    // Shows what a failed request says (the messages of the previous try go).
    void showFailure(const ApiError &error);
    // Shows a failure of anything other than the request.
    void showFailure(const QString &text);

signals:
    void changed();
    // The service accepted the form; `data` is its reply's "data".
    void submitted(const QJsonValue &data);
    void failed();

private:
    QCoro::Task<> run();
    void clear();

    QStringList m_fields;
    Send m_send;
    bool m_busy = false;
    QVariantMap m_fieldErrors;
    QString m_message;
};

} // namespace tolvana
