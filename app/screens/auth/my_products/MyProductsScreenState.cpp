#include "MyProductsScreenState.h"

#include "navigation/router.h"
#include "shell/messenger.h"

namespace tolvana {

MyProductsScreenState::MyProductsScreenState(QObject *parent)
    : ScreenState(parent), m_listings(new MyListingsModel(this))
{
    connect(m_listings, &RemoteListModel::replied, this, [this] { setLoaded(); });
}

void MyProductsScreenState::startRequest()
{
    // No sign-out here: a refused token leaves the spinner.
    m_listings->reload();
    // A listing changed in its editor reads here as it now is (once the list has been asked for).
    if (Session *s = session(); s && !m_followsEdits) {
        m_followsEdits = true;
        connect(s, &Session::ownListingsChanged, this, [this] {
            if (!hasLeft())
                m_listings->reload();
        });
    }
}

void MyProductsScreenState::edit(int index)
{
    if (m_listings->status() != RemoteListModel::Ready)
        return;
    if (const Listing *p = m_listings->at(index))
        Router::instance()->openListingEditor(p->slug);
}

void MyProductsScreenState::activate(int index)
{
    if (m_listings->status() != RemoteListModel::Ready)
        return;
    const Listing *p = m_listings->at(index);
    if (!p)
        return;
    if (MyListingsModel::isPublished(*p))
        Router::instance()->openListing(p->slug);
    else if (p->isRejected())
        // The moderators' note can run to a few sentences: long enough to read it.
        Messenger::instance()->show(MyListingsModel::rejectionReason(*p), 5000, Messenger::kRed);
    else
        Messenger::instance()->show(QStringLiteral("You can see your product after its published."), 2000,
                                    Messenger::kRed);
}

void MyProductsScreenState::publishNow() { Router::instance()->push(Routes::kNewListing); }

} // namespace tolvana
