#pragma once

#include "models/cataloguemodels.h"
#include "navigation/screenstate.h"

namespace tolvana {

// The listings of one category as a grid. The screen needs no sign-in: it sends no token and
// never leads to "/login".
class CategoryScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString categoryName READ categoryName NOTIFY categoryNameChanged)
    Q_PROPERTY(tolvana::CategoryListingsModel *model READ model CONSTANT)
public:
    explicit CategoryScreenState(QObject *parent = nullptr);

    QString categoryName() const { return m_model->categoryName(); }
    // The listings; while a new request runs, what the previous one brought stays.
    CategoryListingsModel *model() const { return m_model; }

    Q_INVOKABLE void openProduct(const QString &slug);
    // Opens the search kept to this category.
    Q_INVOKABLE void searchHere();

signals:
    void categoryNameChanged();

protected:
    void initState() override;
    void startRequest() override;

private:
    void onTopmostChanged();

    CategoryListingsModel *m_model;
    bool m_complete = false;
    bool m_wasTop = false;
};

} // namespace tolvana
