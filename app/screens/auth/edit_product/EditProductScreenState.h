#pragma once

#include "api/formstate.h"
#include "models/listingmedia.h"
#include "records/listing.h"
#include "screens/auth/new_product/NewProductScreenState.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QUrl>

namespace tolvana {

// The owner's editor of one listing: the new listing's form filled in from the listing, its
// pictures and documents (uploads with their progress, cancelled on request), and closing,
// reopening, renewing and deleting it. The route's argument names the listing by its slug.
class EditProductScreenState : public tolvana::NewProductScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString slug READ slug NOTIFY listingChanged)
    // The listing's name as the service holds it (the field may be edited meanwhile).
    Q_PROPERTY(QString listingName READ listingName NOTIFY listingChanged)
    // "published", "waiting", "rejected", "closed", "expired", "taken_down"; empty before the
    // listing has arrived.
    Q_PROPERTY(QString listingState READ listingState NOTIFY listingChanged)
    // What the state reads as ("Published", "Waiting approval", ...).
    Q_PROPERTY(QString stateText READ stateText NOTIFY listingChanged)
    Q_PROPERTY(bool canClose READ canClose NOTIFY listingChanged)
    Q_PROPERTY(bool canReopen READ canReopen NOTIFY listingChanged)
    Q_PROPERTY(bool canRenew READ canRenew NOTIFY listingChanged)
    // "Expires on 2027-04-04" ("Expired on ..." once past); empty when the service gives no date.
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY listingChanged)
    // "Save": busy, the service's messages under the fields it refused, and one for the rest.
    Q_PROPERTY(tolvana::FormState *form READ form CONSTANT)
    // Close, reopen, renew, delete: busy, and what went wrong.
    Q_PROPERTY(tolvana::FormState *actions READ actions CONSTANT)
    Q_PROPERTY(tolvana::ListingMediaModel *pictures READ pictures CONSTANT)
    Q_PROPERTY(tolvana::ListingMediaModel *documents READ documents CONSTANT)
    // What went wrong with the latest picture or document, in the user's words; empty otherwise.
    Q_PROPERTY(QString picturesMessage READ picturesMessage NOTIFY mediaMessageChanged)
    Q_PROPERTY(QString documentsMessage READ documentsMessage NOTIFY mediaMessageChanged)
    // Where the file dialogs open: the user's pictures and documents folders.
    Q_PROPERTY(QUrl picturesFolder READ picturesFolder CONSTANT)
    Q_PROPERTY(QUrl documentsFolder READ documentsFolder CONSTANT)
public:
    static inline const QString kBackToWaitingText = QStringLiteral("Saved. It is shown again once approved.");
    static inline const QString kSavedText = QStringLiteral("Saved.");

    explicit EditProductScreenState(QObject *parent = nullptr);
    ~EditProductScreenState() override;

    QString slug() const { return m_slug; }
    QString listingName() const { return m_listing ? m_listing->name : QString(); }
    QString listingState() const;
    QString stateText() const;
    bool canClose() const;
    bool canReopen() const;
    bool canRenew() const;
    QString expiryText() const;
    FormState *form() const { return m_form; }
    FormState *actions() const { return m_actions; }
    ListingMediaModel *pictures() const { return m_pictures; }
    ListingMediaModel *documents() const { return m_documents; }
    QString picturesMessage() const { return m_picturesMessage; }
    QString documentsMessage() const { return m_documentsMessage; }
    static QUrl picturesFolder();
    static QUrl documentsFolder();

    // "Save": the form goes to "products/SLUG/update".
    Q_INVOKABLE void save() override;

    // Pictures: chosen in the file dialog or dropped (local files), or pasted. They go up one
    // after another, in the order given.
    Q_INVOKABLE void addPictures(const QList<QUrl> &files);
    // The clipboard's picture (or picture files); false when it holds none.
    Q_INVOKABLE bool pastePicture();
    Q_INVOKABLE void addPictureImage(const QImage &image);
    // Stops an upload (the row goes) or removes a picture the service holds.
    Q_INVOKABLE void removePicture(int row);
    // Moves a picture the service holds to another place; the service is told the new order.
    Q_INVOKABLE void movePicture(int from, int to);

    // A PDF chosen in the file dialog.
    Q_INVOKABLE void addDocument(const QUrl &file);
    Q_INVOKABLE void removeDocument(int row);

    Q_INVOKABLE void closeListing() { act(QStringLiteral("close")); }
    Q_INVOKABLE void reopen() { act(QStringLiteral("reopen")); }
    Q_INVOKABLE void renew() { act(QStringLiteral("renew")); }
    // After the confirmation: the listing goes for good and the editor closes.
    Q_INVOKABLE void deleteListing() { act(QStringLiteral("delete")); }

    bool handleBack() override { return true; }

signals:
    void listingChanged();
    void mediaMessageChanged();
    // The listing was deleted (the editor closes).
    void deleted();

protected:
    void startRequest() override;
    void categoriesArrived() override;

private:
    QCoro::Task<> load();
    void apply(const Listing &listing, bool fillForm);
    // A reply's "data" that is the listing as it now is: applied; anything else: the listing is
    // asked for again.
    void applyReply(const QJsonValue &data);
    void act(const QString &action);
    QCoro::Task<QJsonValue> runAction(QString action);
    QObject *newJob();
    void pumpPictures();
    QCoro::Task<> uploadPicture(QPointer<QObject> job, QString path);
    QCoro::Task<> uploadDocument(QPointer<QObject> job, QString path);
    QCoro::Task<> sendOrder(QStringList ids, int from, int to);
    QCoro::Task<> removeStored(ListingMediaModel *model, QString id, bool picture);
    void setMediaMessage(bool picture, const QString &text);
    static QString failureText(const std::exception &e);

    QString m_slug;
    std::optional<Listing> m_listing;
    bool m_formFilled = false;
    FormState *m_form;
    FormState *m_actions;
    ListingMediaModel *m_pictures;
    ListingMediaModel *m_documents;
    QString m_picturesMessage;
    QString m_documentsMessage;
    // Pictures waiting for their turn: the job of their row and the file they come from (none
    // for a picture from the clipboard).
    struct Waiting {
        QPointer<QObject> job;
        QString path;
    };
    QList<Waiting> m_waiting;
    // Pictures from the clipboard, by the job of their row, until their turn.
    QHash<QObject *, QImage> m_pastedImages;
    bool m_sending = false;
};

} // namespace tolvana
