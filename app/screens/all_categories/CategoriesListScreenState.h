#pragma once

#include "global/screenstate.h"

#include <QVariantList>

namespace tolvana {

// Every category, one line each; a tap opens that category's listings.
class CategoriesListScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::PendingResult *cats READ cats NOTIFY catsChanged)
    Q_PROPERTY(Body body READ body NOTIFY bodyChanged)
    Q_PROPERTY(QVariantList categories READ categories NOTIFY bodyChanged)
public:
    enum class Body { Spinner, Error, List };
    Q_ENUM(Body)

    explicit CategoriesListScreenState(QObject *parent = nullptr);

    PendingResult *cats() const { return m_cats; }
    Body body() const;
    QVariantList categories() const;

    QCoro::Task<QJsonValue> categoriesApi();
    Q_INVOKABLE void openCategory(const QString &slug);

signals:
    void catsChanged();
    void bodyChanged();

protected:
    bool usesDeferredSignIn() const override { return true; }
    bool requestNeedsToken() const override { return false; }
    // The list needs no token, so the token is only read, never kept.
    bool keepsToken() const override { return false; }
    void startRequest() override;

private:
    QPointer<PendingResult> m_cats;
};

} // namespace tolvana
