#include "ProductScreenState.h"

#include "api/session.h"
#include "navigation/routearguments.h"
#include "navigation/router.h"
#include "shell/appconfig.h"
#include "shell/applinks.h"
#include "shell/messenger.h"
#include "shell/preferences.h"
#include "shell/theme.h"
#include "shell/urllauncher.h"
#include "shell/windowreturn.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include "api/formstate.h"
#include "models/listingmedia.h"

#include <memory>

namespace tolvana {

namespace {
// The QtInfoMsg threshold keeps the qCDebug lines below silent unless a logging rule turns them
// on.
Q_LOGGING_CATEGORY(lcProduct, "tolvana.product", QtInfoMsg)

} // namespace

const QColor ProductScreenState::kRedAccent = QColor(0xFF, 0x52, 0x52);

ProductScreenState::ProductScreenState(QObject *parent)
    : ScreenState(parent), m_banner(new BannerSlotState(this)), m_sheet(new ContactSheetState(this))
{
    // A currency chosen while the sheet is up renders the sheet again.
    connect(m_sheet, &ContactSheetState::selectedCurrencyChanged, this, [this] {
        if (m_sheet->isOpen())
            refreshSheet();
    });
    connect(this, &ScreenState::topmostChanged, this, &ProductScreenState::onCoverChanged);
    connect(this, &ScreenState::loadedChanged, this, &ProductScreenState::bodyChanged);
    connect(WindowReturn::instance(), &WindowReturn::returned, this, &ProductScreenState::onWindowReturned);
    refreshSheet();
}

ProductScreenState::~ProductScreenState() = default;

void ProductScreenState::initState()
{
    m_complete = true;
    m_wasTop = effectiveTopmost();
    // A payment settled outside the App (its link came back from the checkout): the listing and
    // the balance are asked for again, the open sheet with them.
    if (Session *s = session()) {
        connect(s, &Session::refreshRequested, this, [this] {
            if (mounted())
                dependenciesChanged();
        });
    }
    ScreenState::initState();
}

// Back from the checkout page in the browser: the tokens may have been bought meanwhile. The
// listing is asked for again as on return from another screen, and the open sheet follows the
// reply.
void ProductScreenState::onWindowReturned()
{
    if (m_checkoutOpened && m_complete && mounted())
        dependenciesChanged();
}

// Being covered (by a screen opened from here or by the contact sheet) and being shown again
// both ask for the product anew: the balance and the purchase flag may have changed meanwhile.
void ProductScreenState::onCoverChanged()
{
    if (!m_complete)
        return;
    const bool top = effectiveTopmost();
    if (top == m_wasTop)
        return;
    m_wasTop = top;
    // Covered by the login screen: the sign-in state has just been reset, and asking again would
    // only send the empty token and stack a second login screen.
    if (!top && !m_sheet->isOpen()
        && Router::instance()->history().value(Router::instance()->depth() - 1) == Routes::kLogin)
        return;
    dependenciesChanged();
}

void ProductScreenState::startRequest()
{
    const QString slug = routeArguments().value<ProductArguments>().slug;
    if (slug != m_slug) {
        m_slug = slug;
        emit slugChanged();
    }
    auto *result = new PendingResult(this);
    // A newer request deletes this result; the pointer is then null and the late reply has nothing
    // left to complete.
    QPointer<PendingResult> target(result);
    // The lambda captures nothing on purpose: it is a temporary that dies with this statement,
    // while its parameters are copied into the coroutine and last until it ends.
    [](QPointer<ProductScreenState> self, QPointer<PendingResult> target) -> QCoro::Task<> {
        try {
            const QJsonValue data = co_await self->productsApi();
            if (target)
                target->complete(data);
        } catch (const std::exception &e) {
            if (target)
                target->fail(QString::fromUtf8(e.what()));
        }
    }(QPointer<ProductScreenState>(this), target);
    // Deleted later, not at once, so a handler still running on the old result can finish.
    if (m_products)
        m_products->deleteLater();
    m_products = result;
    connect(result, &PendingResult::changed, this, [this] {
        // The owner's details are updated first, so they are current when bodyChanged makes the
        // view read again.
        updateOwner();
        emit bodyChanged();
    });
    emit productsChanged();
    emit bodyChanged();
}

QCoro::Task<QJsonValue> ProductScreenState::productsApi()
{
    QPointer<ProductScreenState> self(this);
    const api::ListingPage page = co_await api::listing(askingSession(), m_slug, token(), caller());
    if (!self)
        co_return page.data;
    self->m_productName = page.listing.name;
    self->m_unUsedTokens = page.unusedTokens;
    self->m_hasPurchased = page.purchased;
    self->setLoaded();
    emit self->productStateChanged();
    self->updateOwner();
    self->followProductReply(page.listing);
    co_return page.data;
}

ProductScreenState::Body ProductScreenState::body() const
{
    // The tests run in order, and json() is read only in the last state, when the result is
    // neither pending nor failed.
    if (!loaded() || !m_products)
        return Body::Spinner;
    if (m_products->isPending())
        return Body::Loading;
    if (m_products->isFailed())
        return Body::Error;
    return Body::Details;
}

std::optional<Listing> ProductScreenState::shownProduct() const
{
    if (body() != Body::Details)
        return std::nullopt;
    return Listing::fromJson(m_products->json());
}

QVariantMap ProductScreenState::details() const
{
    const auto product = shownProduct();
    if (!product)
        return {};
    const bool buy = product->isBuyRequest();
    return {
        {QStringLiteral("id"), product->id},
        {QStringLiteral("slug"), product->slug},
        {QStringLiteral("name"), product->name},
        {QStringLiteral("photo"), Theme::thumbnailSource(product->photo)},
        {QStringLiteral("cover"), Theme::coverSource(product->cover)},
        {QStringLiteral("buy"), buy},
        {QStringLiteral("kind"), Listing::kindLabel(buy)},
        {QStringLiteral("kindColor"), Theme::kindColor(buy)},
        {QStringLiteral("priceLine"), product->priceLine()},
        {QStringLiteral("market"), product->market},
        {QStringLiteral("origin"), product->origin},
        {QStringLiteral("body"), product->body},
        {QStringLiteral("requiredTokens"), product->requiredTokens},
        {QStringLiteral("active"), product->active},
        {QStringLiteral("infoLabel"), buy ? QStringLiteral("Buyer Info") : QStringLiteral("Seller Info")},
        {QStringLiteral("pictures"), galleryOf(*product)},
        {QStringLiteral("documents"), documentsOf(*product)},
    };
}

QVariantList ProductScreenState::galleryOf(const Listing &listing)
{
    // The display size where the gallery shows one, the thumbnail under it; a listing without
    // pictures of its own shows its cover as today.
    QVariantList pictures;
    for (const ListingPicture &p : listing.pictures) {
        if (p.url.isEmpty() && p.thumb.isEmpty())
            continue;
        pictures.append(QVariantMap {{QStringLiteral("url"), p.url.isEmpty() ? p.thumb : p.url},
                                     {QStringLiteral("thumb"), p.thumb.isEmpty() ? p.url : p.thumb}});
    }
    return pictures;
}

QVariantList ProductScreenState::documentsOf(const Listing &listing)
{
    QVariantList documents;
    for (const ListingDocument &d : listing.documents) {
        documents.append(QVariantMap {{QStringLiteral("id"), d.id},
                                      {QStringLiteral("name"), d.name},
                                      {QStringLiteral("size"), ListingMediaModel::sizeText(d.bytes)},
                                      {QStringLiteral("openable"), !d.url.isEmpty()}});
    }
    return documents;
}

QString ProductScreenState::documentFileName(const QString &name)
{
    // The service's name is shown to the user, never trusted with the path: only plain letters,
    // digits and a few signs are kept, no leading dot, and it always ends in ".pdf".
    QString safe;
    for (const QChar c : name) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(' ')
            || c == QLatin1Char('.'))
            safe.append(c);
        else
            safe.append(QLatin1Char('_'));
    }
    while (safe.startsWith(QLatin1Char('.')) || safe.startsWith(QLatin1Char(' ')))
        safe.remove(0, 1);
    if (safe.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        safe.chop(4);
    safe = safe.left(80).trimmed();
    if (safe.isEmpty())
        safe = QStringLiteral("document");
    return safe + QStringLiteral(".pdf");
}

void ProductScreenState::openDocument(int index)
{
    const auto product = shownProduct();
    if (!product || index < 0 || index >= product->documents.size() || m_downloading >= 0)
        return;
    const ListingDocument document = product->documents.at(index);
    if (document.url.isEmpty())
        return;
    m_downloading = index;
    m_downloadProgress = 0;
    m_documentMessage.clear();
    emit documentDownloadChanged();
    [](QPointer<ProductScreenState> self, ListingDocument document) -> QCoro::Task<> {
        // Each document in a folder of its own in the cache, named by its address: two documents
        // of the same name never overwrite one another.
        const QByteArray key =
            QCryptographicHash::hash(document.url.toEncoded(), QCryptographicHash::Sha256).toHex().left(24);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
            + QStringLiteral("/documents/") + QString::fromLatin1(key);
        const QString path = folder + QLatin1Char('/') + documentFileName(document.name);
        QString failure;
        if (!QDir().mkpath(folder))
            failure = QStringLiteral("The document cannot be saved on this computer.");
        QSaveFile file(path);
        if (failure.isEmpty() && !file.open(QIODevice::WriteOnly))
            failure = QStringLiteral("The document cannot be saved on this computer.");
        if (failure.isEmpty()) {
            // Made before the wait: the compiler keeps an awaited expression's temporaries alive
            // only badly.
            std::function<void(qint64, qint64)> progress = [self](qint64 received, qint64 total) {
                if (self && total > 0) {
                    self->m_downloadProgress = double(received) / double(total);
                    emit self->documentDownloadChanged();
                }
            };
            try {
                co_await api::fetchDocument(self->askingSession(), document.url, &file, progress, self.data());
                if (!file.commit())
                    failure = QStringLiteral("The document cannot be saved on this computer.");
            } catch (const ApiError &e) {
                failure = e.kind() == ApiError::Kind::Network ? FormState::kNoConnectionText
                                                              : QStringLiteral("The document cannot be downloaded.");
            }
        }
        if (!self)
            co_return;
        self->m_downloading = -1;
        self->m_documentMessage = failure;
        emit self->documentDownloadChanged();
        if (!failure.isEmpty())
            co_return;
        // The desktop's own viewer opens it.
        try {
            co_await UrlLaunch::launchInBrowser(QUrl::fromLocalFile(path));
        } catch (const std::exception &e) {
            qCWarning(lcProduct) << "no viewer opened the document:" << e.what();
            if (self) {
                self->m_documentMessage = QStringLiteral("No application on this computer opens PDF documents.");
                emit self->documentDownloadChanged();
            }
        }
    }(QPointer<ProductScreenState>(this), document);
}

void ProductScreenState::updateOwner()
{
    // The details view in front of the user decides; while a new request is pending the last
    // values stay.
    const auto product = shownProduct();
    if (!product)
        return;
    const QString phone = m_hasPurchased ? product->owner.phone.value_or(QString()) : QString();
    const QString email = m_hasPurchased ? product->owner.email.value_or(QString()) : QString();
    if (phone == m_ownerPhone && email == m_ownerEmail)
        return;
    m_ownerPhone = phone;
    m_ownerEmail = email;
    emit ownerChanged();
}

// ---- contact sheet ----

void ProductScreenState::raiseSheet()
{
    // The sheet is for the listing on display; there is none while it loads.
    auto product = shownProduct();
    if (!product || m_sheet->isOpen())
        return;
    // Taken before the sheet opens: opening counts as being covered and asks for the product anew,
    // after which shownProduct() can be empty.
    m_sheetProduct = std::move(product);
    setSheetOpen(true);
    refreshSheet();
}

void ProductScreenState::closeSheet() { setSheetOpen(false); }

void ProductScreenState::setSheetOpen(bool open)
{
    if (open == m_sheet->isOpen())
        return;
    // Must come before onCoverChanged(), which looks at whether the sheet is open.
    m_sheet->setOpen(open);
    onCoverChanged();
}

// The open sheet follows each reply about its listing: the balance, the face it gives, and the
// owner's details once they are held (a later press then shows the whole contact, never an empty
// one). The price stays the one the sheet was raised with.
void ProductScreenState::followProductReply(const Listing &listing)
{
    if (!m_sheet->isOpen() || !m_sheetProduct)
        return;
    if (listing.id == m_sheetProduct->id && !listing.id.isEmpty())
        m_sheetProduct->owner = listing.owner;
    refreshSheet(true);
}

void ProductScreenState::refreshSheet(bool fromReply)
{
    const Listing product = m_sheetProduct.value_or(Listing {});
    const std::optional<qint64> required = product.requiredTokenCount;
    const std::optional<qint64> balance = parseDecimalInteger(m_unUsedTokens);
    // Spending is offered when the balance covers the price; an unreadable price or balance
    // offers buying tokens instead.
    const bool affordable = required && balance && *balance >= *required;

    using Face = ContactSheetState::Face;
    Face face = Face::TopUp;
    if (m_hasPurchased)
        face = Face::Contact;
    else if (affordable)
        face = m_purchaseCompleted ? Face::Thanks : Face::Purchase;
    // The open sheet keeps its thanks, as its text says, until it is raised again or pressed.
    if (fromReply && face == Face::Contact && m_sheet->face() == Face::Thanks)
        face = Face::Thanks;

    const ListingOwner &owner = product.owner;
    const QString dash = QStringLiteral("-");
    m_sheet->setContent({
        face,
        product.requiredTokens,
        m_unUsedTokens,
        face == Face::TopUp,
        m_purchaseCompleted ? ContactSheetState::kThanksText : QStringLiteral("Purchase"),
        owner.name.value_or(QString()),
        owner.email.value_or(QString()),
        owner.phone.value_or(QString()),
        owner.country.value_or(dash),
        owner.about.value_or(dash),
    });
}

void ProductScreenState::purchase()
{
    if (!m_sheetProduct)
        return;
    const std::optional<qint64> id = m_sheetProduct->decimalId;
    if (!id) {
        qCDebug(lcProduct) << "listing id is not a whole number; nothing bought";
        return;
    }
    [](QPointer<ProductScreenState> self, qint64 id) -> QCoro::Task<> {
        try {
            co_await self->purchaseInfo(id);
        } catch (const std::exception &) {
            // Not bought: nothing is shown (a rejected token has already led to "/login").
        }
    }(QPointer<ProductScreenState>(this), *id);
}

QCoro::Task<QJsonValue> ProductScreenState::purchaseInfo(qint64 productId)
{
    QPointer<ProductScreenState> self(this);
    const QJsonValue data = co_await api::buyInfo(askingSession(), productId, token(), caller());
    if (self) {
        // The contact and the call and e-mail actions come with the next product reply; the
        // details on display stay as they are meanwhile.
        [](QPointer<ProductScreenState> self) -> QCoro::Task<> {
            try {
                co_await self->productsApi();
            } catch (const std::exception &) { }
        }(self);
        if (!self->m_purchaseCompleted) {
            self->m_purchaseCompleted = true;
            emit self->purchaseCompletedChanged();
        }
        if (self->m_sheet->isOpen())
            self->refreshSheet();
    }
    co_return data;
}

namespace {
// The service's own failure of the checkout (a 500), which the user is told about.
bool isServerFailure(const ApiError &e) { return e.kind() == ApiError::Kind::Status && e.statusCode() == 500; }
} // namespace

void ProductScreenState::topUp()
{
    if (!m_sheetProduct)
        return;
    [](QPointer<ProductScreenState> self, QString currency, QString tokens, QString title) -> QCoro::Task<> {
        std::optional<QJsonValue> checkout;
        bool serverFailed = false;
        try {
            checkout = co_await api::checkoutToken(self->askingSession(), currency, tokens, title, self->token(),
                                                   self->caller());
        } catch (const ApiError &e) {
            serverFailed = isServerFailure(e);
            qCDebug(lcProduct) << "top-up not started:" << e.what();
        } catch (const std::exception &e) {
            qCDebug(lcProduct) << "top-up not started:" << e.what();
        }
        if (!self)
            co_return;
        if (serverFailed) {
            self->closeSheet();
            Messenger::instance()->show(QStringLiteral("Something went wrong! please try again."), 2000, kRedAccent);
            co_return;
        }
        if (!checkout)
            co_return;
        const std::optional<QUrl> url = checkoutUrl(*checkout);
        if (!url) {
            qCDebug(lcProduct) << "checkout token is neither text nor null; nothing opened";
            co_return;
        }
        try {
            co_await UrlLaunch::launchInBrowser(*url);
            if (self)
                self->m_checkoutOpened = true;
        } catch (const std::exception &e) {
            qCDebug(lcProduct) << "top-up not started:" << e.what();
        }
    }(QPointer<ProductScreenState>(this), m_sheet->selectedCurrency(), m_sheet->tokenAmount(), m_sheetProduct->name);
}

QCoro::Task<QJsonValue> ProductScreenState::buyTokenRequest(QString currency, QString tokens, QString title)
{
    // The service's own failure is a result of its own ("Error: 500"); every other one throws.
    try {
        co_return co_await api::checkoutToken(askingSession(), currency, tokens, title, token(), caller());
    } catch (const ApiError &e) {
        if (!isServerFailure(e))
            throw;
    }
    co_return QJsonValue(QStringLiteral("Error: 500"));
}

std::optional<QUrl> ProductScreenState::checkoutUrl(const QJsonValue &checkoutToken)
{
    // A text token "AB1" ends the address in "?token=AB1", and a null or absent one leaves a bare
    // "?token". Any other type, such as a number, gives no address.
    QByteArray url = AppConfig::checkoutOrigin().toUtf8() + "/checkoutnow?token";
    if (checkoutToken.isString())
        url += '=' + Backend::encodeFormComponent(checkoutToken.toString());
    else if (!checkoutToken.isNull() && !checkoutToken.isUndefined())
        return std::nullopt;
    // The token is already encoded, so the bytes are parsed as they stand; StrictMode yields an
    // invalid QUrl instead of repairing bad input.
    return QUrl::fromEncoded(url, QUrl::StrictMode);
}

bool ProductScreenState::handleBack()
{
    // An open sheet uses up the back press; only with the sheet closed is true returned.
    if (m_sheet->isOpen()) {
        closeSheet();
        return false;
    }
    return true;
}

QString ProductScreenState::link() const { return AppLink::forListing(m_slug); }

void ProductScreenState::copyLink()
{
    const QString text = link();
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (text.isEmpty() || !app || !app->clipboard()) {
        qCInfo(lcProduct) << "this listing has no link to copy";
        return;
    }
    app->clipboard()->setText(text);
    Messenger::instance()->show(QStringLiteral("Link copied."), 2000);
}

void ProductScreenState::menuAction(int value)
{
    // 0 calls the owner and 1 writes an e-mail; other values do nothing.
    if (value == 0) {
        if (m_ownerPhone.isEmpty())
            Messenger::instance()->show(QStringLiteral("No phone number was provided."), 2000);
        else
            UrlLaunch::makePhoneCall(m_ownerPhone);
    } else if (value == 1) {
        if (m_ownerEmail.isEmpty())
            Messenger::instance()->show(QStringLiteral("No Email address was provided."), 2000);
        else
            UrlLaunch::launchEmail(m_ownerEmail);
    }
}

} // namespace tolvana
