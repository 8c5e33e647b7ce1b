/*
 * Keeps the recent searches in memory and writes the whole list back as JSON after each change.
 * Reading takes one of two paths: at once when the preferences are loaded, otherwise through a
 * coroutine that waits for them and merges in what was searched meanwhile. The two paths and both
 * edits replace the list through setEntries, which tells QML.
 */
#include "searchhistory.h"

#include "shell/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace tolvana {

QStringList SearchHistory::decode(const QString &stored)
{
    // Text that is not a JSON array, including no text, gives an empty array and so an empty list.
    const QJsonArray array = QJsonDocument::fromJson(stored.toUtf8()).array();
    QStringList entries;
    for (const QJsonValue &v : array) {
        const QString words = v.toString().trimmed();
        if (!words.isEmpty() && !entries.contains(words) && entries.size() < kSize)
            entries.append(words);
    }
    return entries;
}

QString SearchHistory::encode(const QStringList &entries)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(entries)).toJson(QJsonDocument::Compact));
}

QStringList SearchHistory::withFirst(QStringList entries, const QString &words)
{
    const QString trimmed = words.trimmed();
    if (trimmed.isEmpty())
        return entries;
    entries.removeAll(trimmed);
    entries.prepend(trimmed);
    while (entries.size() > kSize)
        entries.removeLast();
    return entries;
}

SearchHistory::SearchHistory(QObject *parent) : QObject(parent) { reload(); }

void SearchHistory::reload()
{
    // Once the store is loaded it is read at once, so the offer is there as the field is entered.
    if (SharedPreferences *prefs = SharedPreferences::loadedInstance())
        setEntries(decode(prefs->getString(kKey).value_or(QString())));
    else
        load();
}

QCoro::Task<> SearchHistory::load()
{
    // The object may be destroyed while the coroutine is suspended, so it is checked before any
    // member is touched.
    QPointer<SearchHistory> self(this);
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (!self || !prefs)
        co_return;
    QStringList entries = decode(prefs->getString(kKey).value_or(QString()));
    // A search made while the store was being read comes first, and is kept.
    const QStringList made = self->m_entries;
    // Oldest first, because each call puts its words in front: made [b, a] over stored [a, c]
    // gives [a, c], then [b, a, c].
    for (auto words = made.crbegin(); words != made.crend(); ++words)
        entries = withFirst(entries, *words);
    self->setEntries(entries);
    if (!made.isEmpty())
        self->store();
}

void SearchHistory::remember(const QString &words)
{
    const QStringList entries = withFirst(m_entries, words);
    if (entries == m_entries)
        return;
    setEntries(entries);
    store();
}

void SearchHistory::clear()
{
    if (m_entries.isEmpty())
        return;
    setEntries({});
    store();
}

void SearchHistory::setEntries(const QStringList &entries)
{
    if (entries == m_entries)
        return;
    m_entries = entries;
    emit entriesChanged();
}

void SearchHistory::store()
{
    // Before the preferences are loaded nothing is written; load() stores the merged list later.
    if (SharedPreferences *prefs = SharedPreferences::loadedInstance())
        prefs->setString(kKey, encode(m_entries));
}

} // namespace tolvana
