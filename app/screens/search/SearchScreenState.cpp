/*
 * Runs searches and keeps their history. Words arrive with the route, from the field or from an
 * earlier search; each way puts them on the model and calls searchNow(). submit() and
 * openListing() also remember them, so a search that came with the route is not recorded here
 * until a listing is opened or the words are submitted. saveSearch() sends a copy of the model's
 * query and reports the outcome by message and signal.
 */
#include "SearchScreenState.h"

#include "navigation/routearguments.h"
#include "models/savedsearchmodel.h"
#include "navigation/router.h"
#include "shell/messenger.h"
#include "wire/apierror.h"

#include <QPointer>

namespace tolvana {

SearchScreenState::SearchScreenState(QObject *parent) : ScreenState(parent), m_model(new SearchModel(this)) { }

void SearchScreenState::initState()
{
    // Null until this point, which is why history(), remember() and clearHistory() test the
    // pointer.
    m_history = new SearchHistory(this);
    connect(m_history, &SearchHistory::entriesChanged, this, &SearchScreenState::historyChanged);
    if (!m_history->entries().isEmpty())
        emit historyChanged(); // read at once: the store was loaded already
    const auto arguments = routeArguments().value<SearchArguments>();
    const QString &words = arguments.words;
    // The category goes in before the words, so that the search started below already runs within
    // it.
    if (!arguments.category.isEmpty())
        m_model->setCategory(arguments.category, arguments.categoryName);
    if (!words.trimmed().isEmpty()) {
        m_model->setWords(words);
        // The words were typed on the screen before: no second pause before they are searched.
        m_model->searchNow();
    }
}

void SearchScreenState::submit(const QString &words)
{
    // searchNow() is given no words and works from the model, so they must be set first.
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
    // Takes the words from the model, not from the field, as those are the ones behind the
    // results.
    remember(m_model->words());
    Router::instance()->openListing(slug);
}

QString SearchScreenState::suggestedName() const
{
    // Cut to at most 100 characters: a text of 130 loses its last 30, and a shorter one stays
    // whole.
    return SavedSearchModel::filtersInWords(m_model->query()).left(100);
}

QStringList SearchScreenState::alertChoices() const { return SavedSearchModel::alertLabels(); }

void SearchScreenState::saveSearch(const QString &name, int alertChoice)
{
    // A copy, so clearing parts of it leaves the results on screen alone. Order, cursor and limit
    // are dropped because they concern one reading of the results, not what is searched for.
    api::SearchQuery query = m_model->query();
    query.sort.clear();
    query.cursor.clear();
    query.limit = 0;
    // A choice outside the list falls back to "app", so the search is still saved.
    const QString alert = SavedSearchModel::alertKeys().value(alertChoice, QStringLiteral("app"));
    // Name, query and alert are parameters so that they live in the coroutine's frame; the user
    // can alter the filters during the save without changing what is sent.
    [](QPointer<SearchScreenState> self, QString name, api::SearchQuery query, QString alert) -> QCoro::Task<> {
        try {
            co_await api::saveSearch(self->askingSession(), name.trimmed(), query, alert, self.data());
            // If the screen was closed meanwhile, the search stays saved but neither the message
            // nor the signal appears.
            if (self) {
                Messenger::instance()->show(QStringLiteral("Search saved."), 2000);
                emit self->searchSaved();
            }
        } catch (const ApiError &e) {
            if (self) {
                // What the service said about it (the limit of saved searches, say), or the failure text.
                const QString text = !e.fieldErrors().isEmpty() ? e.fieldErrors().first().value(0)
                    : !e.serverMessage().isEmpty()              ? e.serverMessage()
                                                                : e.message();
                Messenger::instance()->show(text.isEmpty() ? e.message() : text, 3000, Messenger::kRed);
                emit self->saveFailed(text.isEmpty() ? e.message() : text);
            }
        }
    }(QPointer<SearchScreenState>(this), name, std::move(query), alert);
}

} // namespace tolvana
