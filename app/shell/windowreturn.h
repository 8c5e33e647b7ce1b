#pragma once

#include <QObject>

namespace tolvana {

// Tells when the user comes back to the App from another program (the browser, after a checkout
// page): the application was not active, and now is. Screens whose data may have changed
// meanwhile ask again then.
class WindowReturn : public QObject {
    Q_OBJECT
public:
    static WindowReturn *instance();

    // The application's state as the desktop reports it; the application's own signal leads here.
    void noteState(Qt::ApplicationState state);

signals:
    void returned();

private:
    explicit WindowReturn(QObject *parent);
    bool m_away = false;
};

} // namespace tolvana
