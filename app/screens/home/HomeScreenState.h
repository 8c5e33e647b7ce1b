#pragma once

#include "models/cataloguemodels.h"
#include "navigation/screenstate.h"

namespace tolvana {

class HomeScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::CategoryListModel *categories READ categories CONSTANT)
public:
    explicit HomeScreenState(QObject *parent = nullptr);

    // The category strip's tiles.
    CategoryListModel *categories() const { return m_categories; }

    QCoro::Task<QJsonValue> logout();

    // "Logout": started and not waited for; its failure shows nothing.
    Q_INVOKABLE void startLogout();
    Q_INVOKABLE void openCategory(const QString &slug);
    Q_INVOKABLE void open(const QString &route);

    bool handleBack() override;

protected:
    bool usesDeferredSignIn() const override { return true; }
    bool requestNeedsToken() const override { return false; }
    void startRequest() override;

private:
    CategoryListModel *m_categories;
};

} // namespace tolvana
