#pragma once

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tolvana {

// The user's recent searches as the preferences keep them: newest first, each once, at most ten.
// Every place that offers them reads them from there, so a search remembered on the results
// screen is offered in the title bar the next time its field is entered.
class SearchHistory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList entries READ entries NOTIFY entriesChanged)
public:
    // The preferences entry that holds the recent searches (a JSON list of texts).
    static inline const QString kKey = QStringLiteral("searchHistory");
    static constexpr int kSize = 10;

    // The stored text read as a list: blank and repeated entries dropped, at most ten kept.
    static QStringList decode(const QString &stored);
    static QString encode(const QStringList &entries);
    // The list with these words first (trimmed); blank words leave it as it is.
    static QStringList withFirst(QStringList entries, const QString &words);

    explicit SearchHistory(QObject *parent = nullptr);

    QStringList entries() const { return m_entries; }

    // Reads the preferences again: another screen may have remembered a search meanwhile.
    Q_INVOKABLE void reload();
    // A search made again: its words go first.
    Q_INVOKABLE void remember(const QString &words);
    Q_INVOKABLE void clear();

signals:
    void entriesChanged();

private:
    QCoro::Task<> load();
    void setEntries(const QStringList &entries);
    void store();

    QStringList m_entries;
};

} // namespace tolvana
