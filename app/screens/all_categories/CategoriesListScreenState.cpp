#include "CategoriesListScreenState.h"

#include "navigation/router.h"

namespace tolvana {

CategoriesListScreenState::CategoriesListScreenState(QObject *parent)
    : ScreenState(parent), m_categories(new CategoryListModel(this))
{
    connect(m_categories, &RemoteListModel::replied, this, [this] { setLoaded(); });
}

void CategoriesListScreenState::startRequest()
{
    // The list is asked for once per screen: coming back from a category keeps what is shown.
    if (m_requested)
        return;
    m_requested = true;
    m_categories->reload();
}

void CategoriesListScreenState::openCategory(const QString &slug) { Router::instance()->openCategory(slug); }

} // namespace tolvana
