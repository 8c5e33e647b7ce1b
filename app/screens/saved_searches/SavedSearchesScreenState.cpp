/*
 * Shows the saved searches and sends changes to them. The four actions end in change(), which
 * picks the service call by a word, runs it without making the screen wait, and reads the list
 * again after a success or a refusal. A row index is turned into the search's id before the
 * request starts, so rows that move meanwhile do not redirect the change.
 */
#include "SavedSearchesScreenState.h"

#include "navigation/router.h"
#include "shell/messenger.h"
#include "wire/apierror.h"

#include <QPointer>

namespace tolvana {

SavedSearchesScreenState::SavedSearchesScreenState(QObject *parent)
    : ScreenState(parent), m_searches(new SavedSearchModel(this))
{
    connect(m_searches, &RemoteListModel::replied, this, [this] { setLoaded(); });
}

void SavedSearchesScreenState::startRequest()
{
    m_searches->setSession(session());
    m_searches->reload();
}

void SavedSearchesScreenState::open(int index)
{
    const api::SavedSearch *s = m_searches->at(index);
    if (!s)
        return;
    // Copied out first: s points into the model, and change() leads to a reload that may replace
    // its rows.
    const QString words = s->query.words;
    change(index, QStringLiteral("seen"), {});
    Router::instance()->openSearch(words);
}

void SavedSearchesScreenState::rename(int index, const QString &name)
{
    // A name of blanks alone is ignored; otherwise the outer blanks are dropped, so "  Pumps " is
    // sent as "Pumps".
    if (name.trimmed().isEmpty())
        return;
    change(index, QStringLiteral("update"), {{QStringLiteral("name"), name.trimmed()}});
}

void SavedSearchesScreenState::setAlert(int index, int choice)
{
    // value() gives an empty string for a choice with no key, such as -1, and then nothing is
    // sent.
    const QString key = SavedSearchModel::alertKeys().value(choice);
    if (!key.isEmpty())
        change(index, QStringLiteral("update"), {{QStringLiteral("alert"), key}});
}

void SavedSearchesScreenState::remove(int index) { change(index, QStringLiteral("delete"), {}); }

void SavedSearchesScreenState::change(int index, const QString &what, FormFields fields)
{
    const api::SavedSearch *s = m_searches->at(index);
    if (!s || hasLeft())
        return;
    // The values are passed as parameters, not captured: a coroutine keeps its parameters in its
    // own frame, while captures would vanish with this temporary lambda at the end of the
    // statement, before the reply.
    [](QPointer<SavedSearchesScreenState> self, qint64 id, QString what, FormFields fields) -> QCoro::Task<> {
        try {
            Session &session = self->askingSession();
            if (what == QStringLiteral("seen"))
                co_await api::markSavedSearchSeen(session, id, self.data());
            else if (what == QStringLiteral("delete"))
                co_await api::deleteSavedSearch(session, id, self.data());
            else
                co_await api::updateSavedSearch(session, id, std::move(fields), self.data());
        } catch (const ApiError &e) {
            if (self) {
                // What the service said about it (the limit of saved searches, say), or the failure text.
                const QString text = !e.fieldErrors().isEmpty() ? e.fieldErrors().first().value(0)
                    : !e.serverMessage().isEmpty()              ? e.serverMessage()
                                                                : e.message();
                // The text is still empty when the first field error holds no message, hence the
                // second fallback.
                Messenger::instance()->show(text.isEmpty() ? e.message() : text, 3000, Messenger::kRed);
                emit self->failed(text.isEmpty() ? e.message() : text);
            }
        }
        // Tested anew because the screen may have closed during the wait. The reload follows a
        // refusal too, so the rows show what the service holds.
        if (self && !self->hasLeft())
            self->m_searches->reload();
    }(QPointer<SavedSearchesScreenState>(this), s->id, what, std::move(fields));
}

} // namespace tolvana
