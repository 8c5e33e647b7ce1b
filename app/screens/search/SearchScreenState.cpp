#include "SearchScreenState.h"

#include "navigation/routearguments.h"
#include "navigation/router.h"

namespace tolvana {

SearchScreenState::SearchScreenState(QObject *parent) : ScreenState(parent), m_model(new SearchModel(this)) { }

void SearchScreenState::initState()
{
    m_history = new SearchHistory(this);
    connect(m_history, &SearchHistory::entriesChanged, this, &SearchScreenState::historyChanged);
    if (!m_history->entries().isEmpty())
        emit historyChanged(); // read at once: the store was loaded already
    const QString words = routeArguments().value<SearchArguments>().words;
    if (!words.trimmed().isEmpty()) {
        m_model->setWords(words);
        // The words were typed on the screen before: no second pause before they are searched.
        m_model->searchNow();
    }
}

void SearchScreenState::submit(const QString &words)
{
    m_model->setWords(words);
    m_model->searchNow();
    remember(words);
}

void SearchScreenState::remember(const QString &words)
{
    if (m_history)
        m_history->remember(words);
}

void SearchScreenState::clearHistory()
{
    if (m_history)
        m_history->clear();
}

void SearchScreenState::openListing(const QString &slug)
{
    remember(m_model->words());
    Router::instance()->openListing(slug);
}

} // namespace tolvana
