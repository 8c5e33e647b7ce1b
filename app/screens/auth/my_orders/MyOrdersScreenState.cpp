/*
 * Loads the purchases model on request, marks the screen loaded once the model has replied, and
 * turns a chosen entry into its listing's route.
 */
#include "MyOrdersScreenState.h"

#include "navigation/router.h"

namespace tolvana {

MyOrdersScreenState::MyOrdersScreenState(QObject *parent) : ScreenState(parent), m_purchases(new PurchasesModel(this))
{
    connect(m_purchases, &RemoteListModel::replied, this, [this] { setLoaded(); });
}

void MyOrdersScreenState::startRequest()
{
    // No sign-out here: a refused token leaves the spinner.
    m_purchases->reload();
}

void MyOrdersScreenState::activate(int index)
{
    // Presses count only while the list is Ready; an index without a purchase gives null and opens
    // nothing.
    if (m_purchases->status() != RemoteListModel::Ready)
        return;
    if (const Purchase *p = m_purchases->at(index))
        Router::instance()->openListing(p->productSlug);
}

void MyOrdersScreenState::browseCategories() { Router::instance()->push(Routes::kCategories); }

} // namespace tolvana
