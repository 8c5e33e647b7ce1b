#pragma once

#include "api/api.h"
#include "api/pendingresult.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariant>

#include <optional>

namespace tolvana {

// Base of every screen's state: where the screen stands in the route history, the session it asks
// with, the stored token,
// the Loaded flag, the deferred sign-in step and the screen's back guard. Screen states name it
// with its namespace (tolvana::ScreenState): Qt 6.4's type registrar finds the base of a QML type
// only by its full name, and QML tools would not know a state's inherited members otherwise.
class ScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    // Known to QML (and its tools) as the base of every screen's state, never created there.
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int routeId READ routeId WRITE setRouteId NOTIFY routeIdChanged)
    Q_PROPERTY(QVariant routeArguments READ routeArguments NOTIFY routeIdChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QString token READ tokenText NOTIFY tokenChanged)
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY tokenChanged)
    Q_PROPERTY(bool mounted READ mounted NOTIFY mountedChanged)
    Q_PROPERTY(bool topmost READ topmost NOTIFY topmostChanged)
public:
    explicit ScreenState(QObject *parent = nullptr);
    ~ScreenState() override;

    int routeId() const { return m_routeId; }
    void setRouteId(int id);
    QVariant routeArguments() const;

    bool loaded() const { return m_loaded; }
    std::optional<QString> token() const { return m_token; }
    QString tokenText() const { return m_token.value_or(QString()); }
    bool hasToken() const { return m_token.has_value(); }
    // Whether the screen's route is still in the history.
    bool mounted() const;
    bool topmost() const;

    // The screen's back guard; true lets the route go.
    Q_INVOKABLE virtual bool handleBack() { return true; }

    // Something the screen renders with changed (the theme; for some screens, being topmost):
    // the deferred sign-in step runs again, request included.
    Q_INVOKABLE void dependenciesChanged();

    // The App's session, which the screen and its lists ask with: the one the shell handed to the
    // engine that runs the page, unless one was given before (tests).
    Session *session() const { return m_session; }
    void setSession(Session *session);

    void classBegin() override;
    void componentComplete() override;

    // Pushes a route unless this screen has left the history meanwhile.
    void pushIfMounted(const QString &route, const QVariant &arguments = QVariant());

signals:
    void routeIdChanged();
    void loadedChanged();
    void tokenChanged();
    void mountedChanged();
    void topmostChanged();

protected:
    // Run once the state is complete (the page is about to show for the first time).
    virtual void initState();

    // Deferred sign-in step configuration: whether this screen uses it, whether its request needs
    // the token, and the request it starts.
    virtual bool usesDeferredSignIn() const { return false; }
    virtual bool requestNeedsToken() const { return true; }
    virtual bool keepsToken() const { return true; }
    virtual void startRequest() { }

    void scheduleDeferredSignIn();
    QCoro::Task<> deferredSignInStep();

    void setLoaded();
    void setToken(const QString &token);

    // This screen as the asker of a service call: its requests end with it, and a sign-out opens
    // the login screen over it only while it is shown.
    api::Caller caller() { return this; }
    // The session to ask with; a screen that has none fails its request.
    Session &askingSession() const;
    // Whether the screen once stood in the route history and has left it: such a screen sends
    // nothing more.
    bool hasLeft() const { return m_routeId != 0 && !mounted(); }

private:
    int m_routeId = 0;
    bool m_loaded = false;
    bool m_wasMounted = false;
    bool m_wasTop = false;
    std::optional<QString> m_token;
    QPointer<Session> m_session;
};

} // namespace tolvana
