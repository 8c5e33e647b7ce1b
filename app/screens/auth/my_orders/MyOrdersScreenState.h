#pragma once

#include "models/accountmodels.h"
#include "navigation/screenstate.h"

namespace tolvana {

// The contacts the user has bought, each with its expiry; each opens its listing.
class MyOrdersScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::PurchasesModel *purchases READ purchases CONSTANT)
public:
    explicit MyOrdersScreenState(QObject *parent = nullptr);

    PurchasesModel *purchases() const { return m_purchases; }

    // A long press, an icon press or Enter on entry `index` opens the bought listing, expired or not.
    Q_INVOKABLE void activate(int index);
    // "Browse categories".
    Q_INVOKABLE void browseCategories();

protected:
    bool usesDeferredSignIn() const override { return true; }
    void startRequest() override;

private:
    PurchasesModel *m_purchases;
};

} // namespace tolvana
