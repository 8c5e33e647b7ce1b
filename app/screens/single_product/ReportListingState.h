#pragma once

#include "api/formstate.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>

namespace tolvana {

class Session;

// Telling the moderators what is wrong with a listing: one of a few reasons and, if the user
// wants, a few words more. The service takes each user's reports of one listing once.
class ReportListingState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString slug READ slug WRITE setSlug NOTIFY slugChanged)
    // The reason as the service names it ("spam", "category", "prohibited", "contact", "other").
    Q_PROPERTY(QString reason READ reason WRITE setReason NOTIFY reasonChanged)
    Q_PROPERTY(QString details READ details WRITE setDetails NOTIFY detailsChanged)
    Q_PROPERTY(QStringList reasons READ reasons CONSTANT)
    Q_PROPERTY(QStringList reasonLabels READ reasonLabels CONSTANT)
    Q_PROPERTY(int maxDetails READ maxDetails CONSTANT)
    Q_PROPERTY(tolvana::FormState *form READ form CONSTANT)
public:
    static constexpr int kMaxDetails = 1000;
    static inline const QString kThanksText = QStringLiteral("Thank you. Our moderators will look at it.");

    explicit ReportListingState(QObject *parent = nullptr);

    QString slug() const { return m_slug; }
    void setSlug(const QString &v);
    QString reason() const { return m_reason; }
    void setReason(const QString &v);
    QString details() const { return m_details; }
    void setDetails(const QString &v);
    static QStringList reasons();
    static QStringList reasonLabels();
    static int maxDetails() { return kMaxDetails; }
    FormState *form() const { return m_form; }

    // "Send": the report goes unless one is on its way or no reason is chosen.
    Q_INVOKABLE void send();
    // The dialog opens afresh: no reason chosen, no details, no messages.
    Q_INVOKABLE void reset();

    void setSession(Session *session) { m_session = session; }
    void classBegin() override { }
    void componentComplete() override;

signals:
    void slugChanged();
    void reasonChanged();
    void detailsChanged();
    // The service took the report; the thanks are shown.
    void sent();

private:
    QCoro::Task<QJsonValue> sendReport();

    QPointer<Session> m_session;
    QString m_slug;
    QString m_reason;
    QString m_details;
    FormState *m_form;
};

} // namespace tolvana
