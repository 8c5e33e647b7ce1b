#pragma once

#include "global/screenstate.h"

#include <QVariantList>

namespace tolvana {

// The user's own listings with their approval state. Published ones open on the listing screen.
class MyProductsScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::PendingResult *purchases READ purchases NOTIFY purchasesChanged)
    Q_PROPERTY(Body body READ body NOTIFY bodyChanged)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY bodyChanged)
public:
    // What the area under the title bar shows.
    enum class Body { Spinner, LoadingText, Entries, Empty, Error };
    Q_ENUM(Body)

    explicit MyProductsScreenState(QObject *parent = nullptr);

    PendingResult *purchases() const { return m_purchases; }
    Body body() const;
    // One map per listing: name, kind ("Sell"/"Buy"), kindColor, currency, price, published, slug.
    QVariantList entries() const;

    QCoro::Task<QJsonValue> getMyProducts();

    // A long press, an icon press or Enter on entry `index`: a published listing opens, any other
    // explains why it cannot.
    Q_INVOKABLE void activate(int index);
    // "Publish now".
    Q_INVOKABLE void publishNow();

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
