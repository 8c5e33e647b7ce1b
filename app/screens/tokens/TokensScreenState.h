#pragma once

#include "models/accountmodels.h"
#include "navigation/screenstate.h"
#include "screens/single_product/TopUpChoice.h"

namespace tolvana {

// The token wallet: the balance, buying tokens (the currency and amount form of the contact
// sheet; the checkout is titled "Tokens") and the history of what moved the balance. Coming back
// to the App after a checkout page was opened, or back from another screen, asks again, so a
// payment or a purchase made meanwhile shows.
class TokensScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::TokenHistoryModel *history READ history CONSTANT)
    Q_PROPERTY(tolvana::TopUpChoice *choice READ choice CONSTANT)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY balanceChanged)
public:
    static inline const QString kCheckoutTitle = QStringLiteral("Tokens");

    explicit TokensScreenState(QObject *parent = nullptr);

    TokenHistoryModel *history() const { return m_history; }
    TopUpChoice *choice() const { return m_choice; }
    // "12 tokens"; empty while the balance is not known.
    QString balanceText() const;

    // "Purchase": starts a checkout for the chosen currency and amount and opens its page.
    Q_INVOKABLE void buyTokens();
    // An entry of a bought contact opens its listing.
    Q_INVOKABLE void activate(int index);

signals:
    void balanceChanged();

protected:
    bool usesDeferredSignIn() const override { return true; }
    void initState() override;
    void startRequest() override;

private:
    TokenHistoryModel *m_history;
    TopUpChoice *m_choice;
    bool m_checkoutOpened = false;
    bool m_covered = false; // another screen stands over this one
};

} // namespace tolvana
