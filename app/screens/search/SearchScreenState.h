#pragma once

#include "models/searchmodel.h"
#include "navigation/screenstate.h"
#include "shell/searchhistory.h"

#include <QStringList>

namespace tolvana {

// The search results: the words, the filters and the order on the model, the listings it finds,
// and the last searches the user made (kept in the preferences, newest first). Needs no sign-in.
class SearchScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::SearchModel *model READ model CONSTANT)
    Q_PROPERTY(QStringList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QStringList alertChoices READ alertChoices CONSTANT)
public:
    static inline const QString kHistoryKey = SearchHistory::kKey;
    static constexpr int kHistorySize = SearchHistory::kSize;

    explicit SearchScreenState(QObject *parent = nullptr);

    SearchModel *model() const { return m_model; }
    QStringList history() const { return m_history ? m_history->entries() : QStringList(); }

    // Enter in the field: the words are searched at once and remembered.
    Q_INVOKABLE void submit(const QString &words);
    // A recent search chosen again.
    Q_INVOKABLE void useHistory(const QString &words) { submit(words); }
    Q_INVOKABLE void clearHistory();
    // Opens a listing of the results; the words that found it are remembered.
    Q_INVOKABLE void openListing(const QString &slug);

    // "Save search": the name it suggests (the words and filters in words), and saving the words
    // and filters now on the model under `name` with the alert `alertChoice` (of alertChoices).
    Q_INVOKABLE QString suggestedName() const;
    QStringList alertChoices() const;
    Q_INVOKABLE void saveSearch(const QString &name, int alertChoice);

signals:
    void historyChanged();
    // The search was saved, or the service refused it (its text).
    void searchSaved();
    void saveFailed(const QString &message);

protected:
    void initState() override;

private:
    void remember(const QString &words);

    SearchModel *m_model;
    SearchHistory *m_history = nullptr; // from the screen's start
};

} // namespace tolvana
