#pragma once

#include "models/cataloguemodels.h"
#include "navigation/screenstate.h"

namespace tolvana {

class HomeScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::CategoryListModel *categories READ categories CONSTANT)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY balanceChanged)
public:
    explicit HomeScreenState(QObject *parent = nullptr);

    // The category strip's tiles.
    CategoryListModel *categories() const { return m_categories; }

    QCoro::Task<QJsonValue> logout();

    // "Logout": started and not waited for; its failure shows nothing.
    Q_INVOKABLE void startLogout();
    Q_INVOKABLE void openCategory(const QString &slug);
    Q_INVOKABLE void open(const QString &route);

    // The title bar's balance ("12 tokens"); empty while it is not known.
    QString balanceText() const;

    bool handleBack() override;

signals:
    void balanceChanged();

protected:
    bool usesDeferredSignIn() const override { return true; }
    bool requestNeedsToken() const override { return false; }
    void initState() override;
    void startRequest() override;

private:
    // Asks for the balance (with the token, when there is one) once the strip's request has
    // settled; a failure leaves it as it was.
    void refreshBalance();

    CategoryListModel *m_categories;
    bool m_balanceWanted = false;
};

} // namespace tolvana
