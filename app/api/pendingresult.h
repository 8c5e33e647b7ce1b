/*
 * Lets QML follow one request from waiting to done or failed. All properties share one change
 * signal, so bindings on any of them are read again after complete() or fail().
 */
#pragma once

#include <QJsonValue>
#include <QObject>
#include <QQmlEngine>
#include <QVariant>

namespace tolvana {

// The pending result of one service request, as a screen's body follows it: waiting, failed, or
// holding the reply's "data" member.
class PendingResult : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by screen states")
    Q_PROPERTY(Status status READ status NOTIFY changed)
    Q_PROPERTY(bool pending READ isPending NOTIFY changed)
    Q_PROPERTY(bool failed READ isFailed NOTIFY changed)
    Q_PROPERTY(bool done READ isDone NOTIFY changed)
    Q_PROPERTY(QVariant data READ data NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
public:
    enum Status { Pending, Done, Failed };
    Q_ENUM(Status)

    explicit PendingResult(QObject *parent = nullptr) : QObject(parent) { }

    Status status() const { return m_status; }
    bool isPending() const { return m_status == Pending; }
    bool isFailed() const { return m_status == Failed; }
    bool isDone() const { return m_status == Done; }
    // Gives null both before complete() and after a reply whose data is null; only the status
    // tells the two apart.
    QVariant data() const { return m_json.toVariant(); }
    QJsonValue json() const { return m_json; }
    QString error() const { return m_error; }

    // Neither call clears what the other stored, so read the data or the error only under the
    // matching status.
    void complete(const QJsonValue &data);
    void fail(const QString &error);

signals:
    void changed();

private:
    Status m_status = Pending;
    QJsonValue m_json;
    QString m_error;
};

} // namespace tolvana
