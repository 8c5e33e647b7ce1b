#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

namespace tolvana {

class AlertWatch;
class AppLinks;
class Session;

// The entry of the application logic, run once by the toolkit when the App module is loaded,
// and the few application-wide helpers the screens call from QML.
class AppShell : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Shell)
    QML_SINGLETON
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY pageTitleChanged)
    Q_PROPERTY(QColor pageColor READ pageColor NOTIFY pageTitleChanged)
    Q_PROPERTY(bool desktop READ desktop CONSTANT)
public:
    static AppShell *instance();
    static AppShell *create(QQmlEngine *engine, QJSEngine *);

    // The App's session, made at start-up for the engine that runs the App (owned by it), handed
    // to it (every screen the engine creates asks with it) and followed by the router.
    static Session *startSession(QQmlEngine *engine);
    // The router follows the session: it opens the login screen over the screen that found the
    // user signed out.
    static void followSignOut(Session *session);

    // `main`: binding, Firebase options of the running platform, Firebase initialised and awaited,
    // then `MyApp` is mounted into `root` (a Loader). A failure ends here, reported on stderr, and
    // leaves the window empty.
    Q_INVOKABLE void main(QQuickItem *root);

    // Names the running application in the task switcher: on the desktop, the window's title.
    Q_INVOKABLE void setPageTitle(const QString &title, QQuickItem *screen);

    // Picture URLs from the service are loaded only over https (http on loopback); anything else
    // gives the empty URL, which shows the screen's placeholder picture.
    Q_INVOKABLE static QUrl pictureUrl(const QVariant &url);
    // What an image element loads for a picture address: a network picture through the session's
    // client and its disk cache; the App's own assets as they are.
    Q_INVOKABLE static QUrl pictureSource(const QUrl &picture);

    QString pageTitle() const { return m_title; }
    QColor pageColor() const { return m_color; }
    static bool desktop();

signals:
    void pageTitleChanged();
    void started();
    void startFailed(const QString &error);

private:
    explicit AppShell(QObject *parent = nullptr) : QObject(parent) { }
    QString m_title;
    QColor m_color;
    AppLinks *m_links = nullptr;
    AlertWatch *m_alerts = nullptr;
};

} // namespace tolvana
