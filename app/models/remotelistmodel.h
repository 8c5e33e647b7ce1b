#pragma once

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <functional>

namespace tolvana {

class Session;

// A list that comes from the service: what it shows while the request runs, when it failed, when
// it came back empty, and its rows once they are there. Subclasses say how to fetch and hold
// their rows; this class runs the request and keeps the status. Subclasses name it with its
// namespace (tolvana::RemoteListModel) so that QML tools see them as one.
class RemoteListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are created by screen states")
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY statusChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY statusChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY statusChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    // Loading: a request runs, its reply held no list yet, or (for a list that waits for its
    // first reply) no request has been answered yet. Ready: rows to show. Empty: the service sent
    // an empty list. Error: the request failed or its list could not be read.
    enum Status { Loading, Ready, Empty, Error };
    Q_ENUM(Status)

    explicit RemoteListModel(QObject *parent = nullptr);

    Status status() const { return m_status; }
    // A request is on its way.
    bool busy() const { return m_busy; }
    // The service has answered a request with 200 at least once; never goes back.
    bool loaded() const { return m_loaded; }
    // A later request runs after the first reply, and nothing is shown meanwhile.
    bool waiting() const { return m_status == Loading && m_busy && m_loaded; }
    // The failure's own text (the service's, the connection's or the reader's); empty otherwise.
    QString errorText() const { return m_errorText; }

    // Asks the service again; a reply to an earlier request is no longer shown.
    Q_INVOKABLE void reload();

    // The session the list asks with: its screen's.
    void setSession(Session *session);

    // Whether the rows shown stay (with their status) while a new request runs; otherwise the
    // list goes back to Loading at once.
    void setKeepsRowsWhileLoading(bool keeps) { m_keepsRows = keeps; }
    // Whether a 200 reply whose body is JSON but not an object counts as a reply that failed to
    // be read (Error, and `replied` is emitted), or like any failed request.
    void setNotAnObjectIsAReply(bool counts) { m_notAnObjectIsAReply = counts; }
    // Whether a failure before the first reply keeps the list Loading (the screen shows its
    // spinner until the service has answered once); otherwise it shows as Error at once.
    void setWaitsForFirstReply(bool waits) { m_waitsForFirstReply = waits; }

signals:
    void statusChanged();
    void countChanged();
    // The service answered with 200 and its body was read (the list inside may still be unusable).
    void replied();

protected:
    // What one fetch brings: nothing yet (the reply held no list), a list to install, or a list
    // that could not be read.
    enum class Outcome { Missing, Installed, Malformed };
    // Fetches and, for a current request, installs the rows (through `isCurrent`). Called by
    // reload(); the rows must be installed only while `generation` is still current.
    virtual QCoro::Task<Outcome> fetch(int generation) = 0;
    // Clears the rows (nothing to show).
    virtual void clearRows() = 0;

    bool isCurrent(int generation) const { return generation == m_generation; }
    // The session to ask with; a list that has none fails its request.
    Session &session() const;
    // Call around a change of every row.
    void resetRows(const std::function<void()> &change);

    // Installs a decoded list for a current request through `set` (which takes the records) and
    // says what the list brought.
    template <typename List, typename Set> Outcome install(int generation, List list, Set set)
    {
        if (!isCurrent(generation))
            return Outcome::Missing;
        switch (list.shape) {
        case List::Shape::Missing:
            return Outcome::Missing;
        case List::Shape::Malformed:
            return Outcome::Malformed;
        case List::Shape::List:
            break;
        }
        resetRows([&] { set(std::move(list.items)); });
        return Outcome::Installed;
    }

private:
    QCoro::Task<> run(int generation);
    void settle(Status status, const QString &errorText = QString());

    Status m_status = Loading;
    bool m_busy = false;
    QString m_errorText;
    int m_generation = 0;
    bool m_keepsRows = false;
    bool m_notAnObjectIsAReply = false;
    bool m_loaded = false;
    bool m_waitsForFirstReply = true;
    QPointer<Session> m_session;
};

} // namespace tolvana
