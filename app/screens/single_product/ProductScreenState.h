#pragma once

#include "BannerSlotState.h"
#include "ContactSheetState.h"
#include "navigation/screenstate.h"
#include "records/listing.h"

#include <QColor>
#include <QQuickItem>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

namespace tolvana {

// One listing: its details, the owner's contact actions once bought, the contact sheet in which
// tokens unlock the contact or are bought, and the banner slot.
class ProductScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString slug READ slug NOTIFY slugChanged)
    Q_PROPERTY(QString unUsedTokens READ unUsedTokens NOTIFY productStateChanged)
    Q_PROPERTY(bool hasPurchased READ hasPurchased NOTIFY productStateChanged)
    Q_PROPERTY(bool purchaseCompleted READ purchaseCompleted NOTIFY purchaseCompletedChanged)
    Q_PROPERTY(QString productName READ productName NOTIFY productStateChanged)
    Q_PROPERTY(QString ownerPhone READ ownerPhone NOTIFY ownerChanged)
    Q_PROPERTY(QString ownerEmail READ ownerEmail NOTIFY ownerChanged)
    Q_PROPERTY(tolvana::PendingResult *products READ products NOTIFY productsChanged)
    Q_PROPERTY(Body body READ body NOTIFY bodyChanged)
    Q_PROPERTY(QVariantMap details READ details NOTIFY bodyChanged)
    Q_PROPERTY(tolvana::BannerSlotState *banner READ banner CONSTANT)
    Q_PROPERTY(tolvana::ContactSheetState *sheet READ sheet CONSTANT)
    // The document being downloaded (its place in "documents"; -1 while none is) and how far.
    Q_PROPERTY(int downloadingDocument READ downloadingDocument NOTIFY documentDownloadChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY documentDownloadChanged)
    // Why the latest document did not open; empty otherwise.
    Q_PROPERTY(QString documentMessage READ documentMessage NOTIFY documentDownloadChanged)
public:
    // What the body shows.
    enum class Body { Spinner, Loading, Error, Details };
    Q_ENUM(Body)

    static const QColor kRedAccent; // 0xFFFF5252

    explicit ProductScreenState(QObject *parent = nullptr);
    ~ProductScreenState() override;

    QString slug() const { return m_slug; }
    QString unUsedTokens() const { return m_unUsedTokens; }
    bool hasPurchased() const { return m_hasPurchased; }
    bool purchaseCompleted() const { return m_purchaseCompleted; }
    QString productName() const { return m_productName; }
    QString ownerPhone() const { return m_ownerPhone; }
    QString ownerEmail() const { return m_ownerEmail; }
    PendingResult *products() const { return m_products; }
    Body body() const;
    QVariantMap details() const;
    BannerSlotState *banner() const { return m_banner; }
    // The contact sheet: up or not, what it shows, what was chosen in it.
    ContactSheetState *sheet() const { return m_sheet; }

    // Service operations.
    QCoro::Task<QJsonValue> productsApi();
    QCoro::Task<QJsonValue> purchaseInfo(qint64 productId);
    // The checkout token, or the text "Error: 500".
    QCoro::Task<QJsonValue> buyTokenRequest(QString currency, QString tokens, QString title);

    // The checkout page for a checkout token: null gives the bare "token" parameter; a value that
    // is neither text nor null gives nothing.
    static std::optional<QUrl> checkoutUrl(const QJsonValue &checkoutToken);

    int downloadingDocument() const { return m_downloading; }
    double downloadProgress() const { return m_downloadProgress; }
    QString documentMessage() const { return m_documentMessage; }
    // A document of the listing: downloaded into the cache (with its progress), then opened with
    // the desktop's viewer.
    Q_INVOKABLE void openDocument(int index);
    // The name a downloaded document is saved under: the service's name made safe for a path.
    static QString documentFileName(const QString &name);
    // The gallery's pictures ({url, thumb}) and the documents ({id, name, size, openable}).
    static QVariantList galleryOf(const Listing &listing);
    static QVariantList documentsOf(const Listing &listing);

    // Taps.
    Q_INVOKABLE void raiseSheet();
    Q_INVOKABLE void closeSheet();
    Q_INVOKABLE void purchase();
    Q_INVOKABLE void topUp();
    // A back request with the sheet up closes the sheet and keeps the screen.
    bool handleBack() override;
    // Title bar menu: 0 "Call", 1 "Send Email".
    Q_INVOKABLE void menuAction(int value);
    // "Copy link": the listing's tolvana:// link to the clipboard, which opens it in Tolvana.
    Q_INVOKABLE void copyLink();
    // The link "Copy link" copies.
    QString link() const;

signals:
    void slugChanged();
    void productStateChanged();
    void purchaseCompletedChanged();
    void ownerChanged();
    void productsChanged();
    void bodyChanged();
    void documentDownloadChanged();

protected:
    bool usesDeferredSignIn() const override { return true; }
    void initState() override;
    void startRequest() override;

private:
    bool effectiveTopmost() const { return topmost() && !m_sheet->isOpen(); }
    void onCoverChanged();
    void setSheetOpen(bool open);
    // `fromReply`: a product reply while the sheet is up, which keeps the thanks as it says.
    void refreshSheet(bool fromReply = false);
    void followProductReply(const Listing &listing);
    void onWindowReturned();
    void updateOwner();
    std::optional<Listing> shownProduct() const;

    QString m_slug;
    QString m_unUsedTokens;
    bool m_hasPurchased = false;
    bool m_purchaseCompleted = false;
    QString m_productName = QStringLiteral("Product");
    QString m_ownerPhone;
    QString m_ownerEmail;
    QPointer<PendingResult> m_products;
    BannerSlotState *m_banner;
    ContactSheetState *m_sheet;
    // The listing the sheet was raised for.
    std::optional<Listing> m_sheetProduct;

    int m_downloading = -1;
    double m_downloadProgress = 0;
    QString m_documentMessage;

    bool m_complete = false;
    bool m_wasTop = false;
    // A checkout page was opened from here: when the window comes back, the balance may have grown.
    bool m_checkoutOpened = false;
};

} // namespace tolvana
