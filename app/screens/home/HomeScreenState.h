#pragma once

#include "global/screenstate.h"

#include <QVariantList>

namespace tolvana {

class HomeScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::PendingResult *cats READ cats NOTIFY catsChanged)
    Q_PROPERTY(Body stripBody READ stripBody NOTIFY stripChanged)
    Q_PROPERTY(QVariantList categories READ categories NOTIFY stripChanged)
public:
    // What the category strip shows.
    enum class Body { Spinner, Error, Tiles };
    Q_ENUM(Body)

    explicit HomeScreenState(QObject *parent = nullptr);

    PendingResult *cats() const { return m_cats; }
    Body stripBody() const;
    QVariantList categories() const;

    QCoro::Task<QJsonValue> categoriesApi();
    QCoro::Task<QJsonValue> logout();

    // "Logout": started and not waited for; its failure shows nothing.
    Q_INVOKABLE void startLogout();
    Q_INVOKABLE void openCategory(const QString &slug);
    Q_INVOKABLE void open(const QString &route);

    bool handleBack() override;

signals:
    void catsChanged();
    void stripChanged();

protected:
    bool usesDeferredSignIn() const override { return true; }
    bool requestNeedsToken() const override { return false; }
    void startRequest() override;

private:
    QPointer<PendingResult> m_cats;
};

} // namespace tolvana
