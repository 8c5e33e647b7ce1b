#pragma once

#include "models/savedsearchmodel.h"
#include "navigation/screenstate.h"

#include <QStringList>

namespace tolvana {

// The user's saved searches: each with its filters in words and a badge of new listings. Opening
// one shows its results and counts its new listings as seen; each can be renamed, have its alert
// changed, or be deleted.
class SavedSearchesScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::SavedSearchModel *searches READ searches CONSTANT)
    Q_PROPERTY(QStringList alertChoices READ alertChoices CONSTANT)
public:
    explicit SavedSearchesScreenState(QObject *parent = nullptr);

    SavedSearchModel *searches() const { return m_searches; }
    QStringList alertChoices() const { return SavedSearchModel::alertLabels(); }

    // Opens the search's results; its new listings count as seen from then on.
    Q_INVOKABLE void open(int index);
    Q_INVOKABLE void rename(int index, const QString &name);
    // `choice` indexes alertChoices.
    Q_INVOKABLE void setAlert(int index, int choice);
    Q_INVOKABLE void remove(int index);

signals:
    // A change was refused: the service's text.
    void failed(const QString &message);

protected:
    bool usesDeferredSignIn() const override { return true; }
    void startRequest() override;

private:
    // Sends one change of search `index`, then reads the list again.
    void change(int index, const QString &what, FormFields fields);

    SavedSearchModel *m_searches;
};

} // namespace tolvana
