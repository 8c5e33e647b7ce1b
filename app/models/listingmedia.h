#pragma once

#include "records/listing.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>

namespace tolvana {

// The pictures or the documents of a listing in its editor: the ones the service holds, in
// their order, then the ones on their way up, each with how far it has got. The editor's state
// changes the rows; views only read them.
class ListingMediaModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the listing editor")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(int storedCount READ storedCount NOTIFY countChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        ThumbRole,
        UrlRole,
        SizeRole, // a document's size as read ("1.2 MB")
        UploadingRole,
        ProgressRole, // 0..1 while uploading
        LabelRole     // what a screen reader says for the row
    };

    struct Row {
        QString id; // empty while on its way
        QString name;
        QUrl thumb;
        QUrl url;
        std::optional<qint64> bytes;
        bool uploading = false;
        double progress = 0;
        // The upload of this row: it ends when this goes.
        QPointer<QObject> job;
    };

    // `noun` names a row for screen readers ("Picture", "Document").
    explicit ListingMediaModel(QString noun, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE QVariantMap get(int row) const;

    const Row *at(int row) const { return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr; }
    int rowOfJob(const QObject *job) const;
    // The rows the service holds come first; uploads after them.
    int storedCount() const;
    bool uploading() const { return storedCount() < m_rows.size(); }
    QStringList storedIds() const;

    // The service's list replaces the stored rows; uploads stay behind them.
    void setStored(const QList<ListingPicture> &pictures);
    void setStored(const QList<ListingDocument> &documents);
    int appendUpload(const QString &name, const QUrl &preview, QObject *job);
    void setProgress(int row, double progress);
    // An upload arrived: the row becomes the picture or document the service now holds.
    void settle(int row, Row stored);
    void removeAt(int row);
    bool move(int from, int to);

    static Row rowOf(const ListingPicture &p);
    static Row rowOf(const ListingDocument &d);
    static QString sizeText(std::optional<qint64> bytes);

signals:
    void countChanged();

private:
    void replaceStored(QList<Row> stored);
    QString labelOf(int row) const;

    QString m_noun;
    QList<Row> m_rows;
};

} // namespace tolvana
