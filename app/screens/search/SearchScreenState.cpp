#include "SearchScreenState.h"

#include "arguments/routearguments.h"
#include "global/preferences.h"
#include "global/router.h"

#include <QPointer>

namespace tolvana {

SearchScreenState::SearchScreenState(QObject *parent) : ScreenState(parent), m_model(new SearchModel(this)) { }

void SearchScreenState::initState()
{
    loadHistory();
    const QString words = routeArguments().value<SearchArguments>().words;
    if (!words.trimmed().isEmpty()) {
        m_model->setWords(words);
        // The words were typed on the screen before: no second pause before they are searched.
        m_model->searchNow();
    }
}

QCoro::Task<> SearchScreenState::loadHistory()
{
    QPointer<SearchScreenState> self(this);
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (!self || !prefs)
        co_return;
    QStringList history = SearchHistory::decode(prefs->getString(kHistoryKey).value_or(QString()));
    // A search made while the store was being read comes first.
    const bool madeMeanwhile = !self->m_history.isEmpty();
    for (const QString &words : std::as_const(self->m_history)) {
        history.removeAll(words);
        history.prepend(words);
    }
    while (history.size() > kHistorySize)
        history.removeLast();
    self->m_history = history;
    emit self->historyChanged();
    if (madeMeanwhile)
        self->storeHistory();
}

void SearchScreenState::submit(const QString &words)
{
    m_model->setWords(words);
    m_model->searchNow();
    remember(words);
}

void SearchScreenState::remember(const QString &words)
{
    if (words.trimmed().isEmpty())
        return;
    m_history = SearchHistory::withFirst(m_history, words);
    emit historyChanged();
    storeHistory();
}

void SearchScreenState::clearHistory()
{
    if (m_history.isEmpty())
        return;
    m_history.clear();
    emit historyChanged();
    storeHistory();
}

void SearchScreenState::storeHistory()
{
    if (SharedPreferences *prefs = SharedPreferences::loadedInstance())
        prefs->setString(kHistoryKey, SearchHistory::encode(m_history));
}

void SearchScreenState::openListing(const QString &slug)
{
    remember(m_model->words());
    Router::instance()->openListing(slug);
}

} // namespace tolvana
