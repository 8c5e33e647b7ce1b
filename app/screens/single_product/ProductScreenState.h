#pragma once

#include "global/product.h"
#include "global/screenstate.h"

#include <QColor>
#include <QQuickItem>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

namespace tolvana {

// The URL launcher could not open a URL ("Could not launch " and the URL).
class LaunchFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One listing: its details, the owner's contact actions once bought, the contact sheet in which
// tokens unlock the contact or are bought, and the banner slot.
class ProductScreenState : public ScreenState {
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
    Q_PROPERTY(bool bannerLoaded READ bannerLoaded NOTIFY bannerChanged)
    Q_PROPERTY(int bannerAd READ bannerAd NOTIFY bannerChanged)
    Q_PROPERTY(AdsStatus adsStatus READ adsStatus NOTIFY bannerChanged)
    Q_PROPERTY(QString tokenAmount READ tokenAmount WRITE setTokenAmount NOTIFY tokenAmountChanged)
    Q_PROPERTY(QString selectedCurrency READ selectedCurrency WRITE setSelectedCurrency NOTIFY selectedCurrencyChanged)
    Q_PROPERTY(QStringList currencies READ currencies CONSTANT)
    Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY sheetOpenChanged)
    Q_PROPERTY(SheetFace sheetFace READ sheetFace NOTIFY sheetChanged)
    Q_PROPERTY(QVariantMap sheet READ sheet NOTIFY sheetChanged)
public:
    // What the body shows.
    enum class Body { Spinner, Loading, Error, Details };
    Q_ENUM(Body)
    // The contact sheet's faces.
    enum class SheetFace { Contact, Purchase, Thanks, TopUp };
    Q_ENUM(SheetFace)
    // The ad service's start-up, as the banner slot follows it.
    enum class AdsStatus { AdsPending, AdsFailed, AdsReady };
    Q_ENUM(AdsStatus)

    static const QColor kRedAccent;  // 0xFFFF5252
    static inline const QString kThanksText =
        QStringLiteral("Thanks for your purchase.\n\nReopen this modal to see your info.");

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
    bool bannerLoaded() const { return m_bannerLoaded; }
    int bannerAd() const { return m_bannerAd; }
    AdsStatus adsStatus() const { return m_adsStatus; }
    QString tokenAmount() const { return m_tokenAmount; }
    // Keeps only the digits 0-9 of what was typed or pasted.
    void setTokenAmount(const QString &text);
    QString selectedCurrency() const { return m_selectedCurrency; }
    void setSelectedCurrency(const QString &currency);
    QStringList currencies() const { return m_currencies; }
    bool sheetOpen() const { return m_sheetOpen; }
    SheetFace sheetFace() const { return m_sheetFace; }
    // What the sheet shows: face, required, balance, heading (bool), purchaseLabel, and the
    // contact lines name, email, phone, country, about.
    QVariantMap sheet() const { return m_sheet; }

    // Service operations.
    QCoro::Task<QJsonValue> productsApi();
    QCoro::Task<QJsonValue> purchaseInfo(qint64 productId);
    // The checkout token, or the text "Error: 500".
    QCoro::Task<QJsonValue> buyTokenRequest(QString currency, QString tokens, QString title);

    // Launchers.
    QCoro::Task<> _makePhoneCall(QString phone);
    QCoro::Task<> _launchEmail(QString email);
    QCoro::Task<> _launchInBrowser(QUrl url);

    // Each key and value encoded as a URL component (space as %20), "key=value" joined by "&".
    static QString encodeQueryParameters(const QList<QPair<QString, QString>> &parameters);
    // The checkout page for a checkout token: null gives the bare "token" parameter; a value that
    // is neither text nor null gives nothing.
    static std::optional<QUrl> checkoutUrl(const QJsonValue &checkoutToken);
    // The message under the amount field for its text ("" when none).
    Q_INVOKABLE static QString amountMessage(const QString &text);

    // Taps.
    Q_INVOKABLE void raiseSheet();
    Q_INVOKABLE void closeSheet();
    Q_INVOKABLE void purchase();
    Q_INVOKABLE void topUp();
    // A back request with the sheet up closes the sheet and keeps the screen.
    bool handleBack() override;
    // Title bar menu: 0 "Call", 1 "Send Email".
    Q_INVOKABLE void menuAction(int value);

    // After the first frame: the banner for this platform; on the desktop this ends at once
    // with "Unsupported platform" in the log.
    Q_INVOKABLE void prepareBanner();
    // Runs prepareBanner() once the page's window has drawn its next frame.
    Q_INVOKABLE void prepareBannerAfterFirstFrame(QQuickItem *page);
    // Creates and loads the banner of the given ad unit through the banner service.
    void loadBanner(const QString &adUnitId);

signals:
    void slugChanged();
    void productStateChanged();
    void purchaseCompletedChanged();
    void ownerChanged();
    void productsChanged();
    void bodyChanged();
    void bannerChanged();
    void tokenAmountChanged();
    void selectedCurrencyChanged();
    void sheetOpenChanged();
    void sheetChanged();

protected:
    bool usesDeferredSignIn() const override { return true; }
    void initState() override;
    void startRequest() override;

private:
    bool effectiveTopmost() const { return topmost() && !m_sheetOpen; }
    void onCoverChanged();
    void setSheetOpen(bool open);
    void refreshSheet();
    void updateOwner();
    std::optional<Product> shownProduct() const;
    QCoro::Task<> signOutOn401();

    QString m_slug;
    QString m_unUsedTokens;
    bool m_hasPurchased = false;
    bool m_purchaseCompleted = false;
    QString m_productName = QStringLiteral("Product");
    QString m_ownerPhone;
    QString m_ownerEmail;
    QPointer<PendingResult> m_products;
    bool m_bannerLoaded = false;
    int m_bannerAd = -1;
    AdsStatus m_adsStatus = AdsStatus::AdsPending;
    bool m_bannerPrepared = false;
    QString m_tokenAmount;
    QString m_selectedCurrency = QStringLiteral("USD");
    const QStringList m_currencies = {QStringLiteral("USD"), QStringLiteral("EUR"), QStringLiteral("GBP"),
                                      QStringLiteral("CHF")};

    bool m_sheetOpen = false;
    std::optional<Product> m_sheetProduct;
    SheetFace m_sheetFace = SheetFace::TopUp;
    QVariantMap m_sheet;

    bool m_complete = false;
    bool m_wasTop = false;
};

} // namespace tolvana
