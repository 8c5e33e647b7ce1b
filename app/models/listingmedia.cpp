/*
 * Keeps one row list in two parts, stored rows first and uploads behind them, and reports its
 * changes to the views. appendUpload() adds at the end, setProgress() updates, and settle() turns
 * an upload into a stored row. Labels and move() rely on that order, so a change of rows has to
 * keep it. Row numbers shift as rows come and go; rowOfJob() finds an upload again by its job.
 */
#include "listingmedia.h"

#include <QLocale>

namespace tolvana {

ListingMediaModel::ListingMediaModel(QString noun, QObject *parent)
    : QAbstractListModel(parent), m_noun(std::move(noun))
{
    // These signals fire once m_rows has changed, so the count properties read the new values.
    // move() changes no count and needs no signal here.
    connect(this, &QAbstractItemModel::rowsInserted, this, &ListingMediaModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ListingMediaModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ListingMediaModel::countChanged);
}

QString ListingMediaModel::sizeText(std::optional<qint64> bytes)
{
    if (!bytes || *bytes < 0)
        return {};
    // The C locale keeps the decimal point whatever the user's language: 1200000 bytes give "1.2
    // MB".
    return QLocale::c().formattedDataSize(*bytes, 1, QLocale::DataSizeSIFormat);
}

QString ListingMediaModel::labelOf(int row) const
{
    const Row &r = m_rows.at(row);
    if (r.uploading)
        return QStringLiteral("Uploading %1, %2 %").arg(r.name).arg(qRound(r.progress * 100));
    // row + 1 is the position because stored rows come first: row 1 of 5 stored rows with the noun
    // "Picture" reads "Picture 2 of 5".
    const QString place = QStringLiteral("%1 %2 of %3").arg(m_noun).arg(row + 1).arg(storedCount());
    return r.name.isEmpty() ? place : place + QStringLiteral(": ") + r.name;
}

QVariantMap ListingMediaModel::get(int row) const
{
    const Row *r = at(row);
    if (!r)
        return {};
    return {{QStringLiteral("id"), r->id},
            {QStringLiteral("name"), r->name},
            {QStringLiteral("thumb"), r->thumb},
            {QStringLiteral("url"), r->url},
            {QStringLiteral("size"), sizeText(r->bytes)},
            {QStringLiteral("uploading"), r->uploading},
            {QStringLiteral("progress"), r->progress},
            {QStringLiteral("label"), labelOf(row)}};
}

QVariant ListingMediaModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !at(index.row()))
        return {};
    // Going through get() gives views and QML callers the same values, at the price of building
    // the whole map for one role.
    const QByteArray name = roleNames().value(role);
    return name.isEmpty() ? QVariant() : get(index.row()).value(QString::fromLatin1(name));
}

QHash<int, QByteArray> ListingMediaModel::roleNames() const
{
    return {{IdRole, "id"},     {NameRole, "name"},           {ThumbRole, "thumb"},       {UrlRole, "url"},
            {SizeRole, "size"}, {UploadingRole, "uploading"}, {ProgressRole, "progress"}, {LabelRole, "label"}};
}

int ListingMediaModel::rowOfJob(const QObject *job) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        // Rows made by rowOf() have no job, so without the null test a null argument would match
        // the first of them.
        if (job && m_rows.at(i).job == job)
            return i;
    }
    return -1;
}

int ListingMediaModel::storedCount() const
{
    int n = 0;
    for (const Row &r : m_rows)
        n += r.uploading ? 0 : 1;
    return n;
}

QStringList ListingMediaModel::storedIds() const
{
    QStringList ids;
    for (const Row &r : m_rows) {
        if (!r.uploading)
            ids.append(r.id);
    }
    return ids;
}

ListingMediaModel::Row ListingMediaModel::rowOf(const ListingPicture &p)
{
    Row r;
    r.id = p.id;
    r.thumb = p.thumb.isEmpty() ? p.url : p.thumb;
    r.url = p.url;
    return r;
}

ListingMediaModel::Row ListingMediaModel::rowOf(const ListingDocument &d)
{
    Row r;
    r.id = d.id;
    r.name = d.name;
    r.url = d.url;
    r.bytes = d.bytes;
    return r;
}

void ListingMediaModel::replaceStored(QList<Row> stored)
{
    beginResetModel();
    QList<Row> uploads;
    // Uploads are moved out, with their jobs and progress, before m_rows is replaced. With 3
    // stored rows the first upload sits at row 3; a new list of 5 puts it at row 5.
    for (Row &r : m_rows) {
        if (r.uploading)
            uploads.append(std::move(r));
    }
    m_rows = std::move(stored);
    m_rows.append(std::move(uploads));
    endResetModel();
}

void ListingMediaModel::setStored(const QList<ListingPicture> &pictures)
{
    QList<Row> rows;
    for (const ListingPicture &p : pictures)
        rows.append(rowOf(p));
    replaceStored(std::move(rows));
}

void ListingMediaModel::setStored(const QList<ListingDocument> &documents)
{
    QList<Row> rows;
    for (const ListingDocument &d : documents)
        rows.append(rowOf(d));
    replaceStored(std::move(rows));
}

int ListingMediaModel::appendUpload(const QString &name, const QUrl &preview, QObject *job)
{
    const int row = int(m_rows.size());
    beginInsertRows({}, row, row);
    Row r;
    r.name = name;
    r.thumb = preview;
    r.uploading = true;
    r.job = job;
    m_rows.append(std::move(r));
    endInsertRows();
    return row;
}

void ListingMediaModel::setProgress(int row, double progress)
{
    if (!at(row))
        return;
    m_rows[row].progress = qBound(0.0, progress, 1.0);
    emit dataChanged(index(row), index(row), {ProgressRole, LabelRole});
}

void ListingMediaModel::settle(int row, Row stored)
{
    if (!at(row))
        return;
    // It joins the service's rows, after those already there.
    removeAt(row);
    // Counted after the removal: with 3 stored rows and uploads at 3 and 4, settling row 4 inserts
    // at 3 and the other upload moves to 4.
    const int place = storedCount();
    beginInsertRows({}, place, place);
    m_rows.insert(place, std::move(stored));
    endInsertRows();
    // Every stored row's "N of M" changed.
    emit dataChanged(index(0), index(int(m_rows.size()) - 1), {LabelRole});
}

void ListingMediaModel::removeAt(int row)
{
    if (!at(row))
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {LabelRole});
}

bool ListingMediaModel::move(int from, int to)
{
    const int stored = storedCount();
    // An upload can be neither moved nor a target, which keeps uploads behind the stored rows.
    if (from == to || from < 0 || to < 0 || from >= stored || to >= stored)
        return false;
    // Qt counts the destination before the row is taken out, QList::move() after it: moving row 0
    // to 2 passes 3 here and 2 below.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    m_rows.move(from, to);
    endMoveRows();
    emit dataChanged(index(0), index(int(m_rows.size()) - 1), {LabelRole});
    return true;
}

} // namespace tolvana
