#pragma once

#include "models/accountmodels.h"
#include "navigation/screenstate.h"

namespace tolvana {

// The user's own listings with their approval state. Published ones open on the listing screen.
class MyProductsScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::MyListingsModel *purchases READ purchases CONSTANT)
public:
    explicit MyProductsScreenState(QObject *parent = nullptr);

    // The user's listings ("products/my-products").
    MyListingsModel *purchases() const { return m_listings; }

    // A long press, an icon press or Enter on entry `index`: a published listing opens, a turned-down
    // one shows the moderators' reason, a waiting one explains why it cannot open.
    Q_INVOKABLE void activate(int index);
    // The entry's "Edit" button: the listing's editor opens.
    Q_INVOKABLE void edit(int index);
    // "Publish now".
    Q_INVOKABLE void publishNow();

protected:
    bool usesDeferredSignIn() const override { return true; }
    void startRequest() override;

private:
    MyListingsModel *m_listings;
    bool m_followsEdits = false;
};

} // namespace tolvana
