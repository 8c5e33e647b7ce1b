#include "CategoryScreenState.h"

#include "navigation/routearguments.h"
#include "navigation/router.h"

namespace tolvana {

CategoryScreenState::CategoryScreenState(QObject *parent)
    : ScreenState(parent), m_model(new CategoryListingsModel(this))
{
    // Listings stay on display while they are asked for anew, and a failure shows at once.
    m_model->setKeepsRowsWhileLoading(true);
    m_model->setWaitsForFirstReply(false);
    connect(m_model, &CategoryListingsModel::categoryNameChanged, this, &CategoryScreenState::categoryNameChanged);
    connect(this, &ScreenState::topmostChanged, this, &CategoryScreenState::onTopmostChanged);
}

void CategoryScreenState::initState()
{
    // Asked for at once, without the sign-in step: the listings are public.
    m_complete = true;
    m_wasTop = topmost();
    startRequest();
}

void CategoryScreenState::onTopmostChanged()
{
    if (!m_complete)
        return;
    const bool top = topmost();
    if (top == m_wasTop)
        return;
    m_wasTop = top;
    // A screen opened over this one, or this one shown again: the listings are asked for anew.
    startRequest();
}

void CategoryScreenState::startRequest()
{
    // Gone back from: the route and its slug are gone, and nothing is asked for any more.
    if (hasLeft())
        return;
    m_model->setSlug(routeArguments().value<CategoryArguments>().slug);
    m_model->reload();
}

void CategoryScreenState::openProduct(const QString &slug) { Router::instance()->openListing(slug); }

void CategoryScreenState::searchHere()
{
    Router::instance()->openSearchInCategory(routeArguments().value<CategoryArguments>().slug, categoryName());
}

} // namespace tolvana
