#pragma once

#include "models/cataloguemodels.h"
#include "navigation/screenstate.h"

namespace tolvana {

// Every category, one line each; a tap opens that category's listings.
class CategoriesListScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::CategoryListModel *categories READ categories CONSTANT)
public:
    explicit CategoriesListScreenState(QObject *parent = nullptr);

    CategoryListModel *categories() const { return m_categories; }

    Q_INVOKABLE void openCategory(const QString &slug);

protected:
    bool usesDeferredSignIn() const override { return true; }
    bool requestNeedsToken() const override { return false; }
    // The list needs no token, so the token is only read, never kept.
    bool keepsToken() const override { return false; }
    void startRequest() override;

private:
    CategoryListModel *m_categories;
    bool m_requested = false;
};

} // namespace tolvana
