#pragma once

#include "global/screenstate.h"

#include <QVariantList>

namespace tolvana {

// The contacts the user has bought, each with its expiry; each opens its listing.
class MyOrdersScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::PendingResult *purchases READ purchases NOTIFY purchasesChanged)
    Q_PROPERTY(Body body READ body NOTIFY bodyChanged)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY bodyChanged)
public:
    // What the area under the title bar shows.
    enum class Body { Spinner, LoadingText, Entries, Empty, Error };
    Q_ENUM(Body)

    explicit MyOrdersScreenState(QObject *parent = nullptr);

    PendingResult *purchases() const { return m_purchases; }
    Body body() const;
    // One map per purchase: name, slug, subtitle.
    QVariantList entries() const;

    QCoro::Task<QJsonValue> getPurchases();

    // A long press, an icon press or Enter on entry `index` opens the bought listing, expired or not.
    Q_INVOKABLE void activate(int index);
    // "Browse categories".
    Q_INVOKABLE void browseCategories();

signals:
    void purchasesChanged();
    void bodyChanged();

protected:
    bool usesDeferredSignIn() const override { return true; }
    void startRequest() override;

private:
    QPointer<PendingResult> m_purchases;
};

} // namespace tolvana
