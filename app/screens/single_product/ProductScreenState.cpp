#include "ProductScreenState.h"

#include "global/ad_helper.h"
#include "global/appconfig.h"
#include "global/messenger.h"
#include "global/preferences.h"
#include "global/router.h"
#include "arguments/routearguments.h"

#include "tolvana/platform/pluginregistry.h"

#include <QLoggingCategory>
#include <QQuickWindow>

#include <memory>

namespace tolvana {

namespace {
Q_LOGGING_CATEGORY(lcProduct, "tolvana.product", QtInfoMsg)

using platform::PluginRegistry;
using platform::UrlLauncher;

platform::BannerAds *bannerService()
{
    return PluginRegistry::instance().find<platform::BannerAds>();
}
} // namespace

const QColor ProductScreenState::kRedAccent = QColor(0xFF, 0x52, 0x52);

ProductScreenState::ProductScreenState(QObject *parent)
    : ScreenState(parent)
{
    connect(this, &ScreenState::topmostChanged, this, &ProductScreenState::onCoverChanged);
    connect(this, &ScreenState::loadedChanged, this, &ProductScreenState::bodyChanged);
    refreshSheet();
}

ProductScreenState::~ProductScreenState()
{
    // Leaving the screen releases its banner.
    if (m_bannerAd >= 0) {
        if (auto *ads = bannerService())
            ads->dispose(m_bannerAd);
    }
}

void ProductScreenState::initState()
{
    m_complete = true;
    m_wasTop = effectiveTopmost();
    ScreenState::initState();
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
    if (!top && !m_sheetOpen && Router::instance()->history().value(Router::instance()->depth() - 1)
            == QLatin1String("/login"))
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
    QPointer<PendingResult> target(result);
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
    if (m_products)
        m_products->deleteLater();
    m_products = result;
    connect(result, &PendingResult::changed, this, [this] {
        updateOwner();
        emit bodyChanged();
    });
    emit productsChanged();
    emit bodyChanged();
}

QCoro::Task<QJsonValue> ProductScreenState::productsApi()
{
    QPointer<ProductScreenState> self(this);
    ApiReply reply = co_await request(
        ApiRequest::get(QStringLiteral("products/") + Backend::pathSegment(m_slug), token()), true, false);
    const QJsonValue data = reply.data();
    const QJsonValue purchased = reply.object.value(QLatin1String("userHasPurchasedAlready"));
    if (!data.isObject() || !data.toObject().value(QLatin1String("name")).isString() || !purchased.isBool())
        throw ApiException(ApiException::Kind::Decode, QStringLiteral("The listing reply is incomplete"));
    if (!self)
        co_return data;
    self->m_productName = data.toObject().value(QLatin1String("name")).toString();
    self->m_unUsedTokens = Product::textOf(reply.object.value(QLatin1String("unusedTokens")));
    self->m_hasPurchased = purchased.toBool();
    self->setLoaded();
    emit self->productStateChanged();
    self->updateOwner();
    co_return data;
}

ProductScreenState::Body ProductScreenState::body() const
{
    if (!loaded() || !m_products)
        return Body::Spinner;
    if (m_products->isPending())
        return Body::Loading;
    if (m_products->isFailed())
        return Body::Error;
    return Body::Details;
}

std::optional<Product> ProductScreenState::shownProduct() const
{
    if (body() != Body::Details)
        return std::nullopt;
    return Product::fromJson(m_products->json());
}

QVariantMap ProductScreenState::details() const
{
    const auto product = shownProduct();
    if (!product)
        return {};
    QVariantMap map = product->toVariant();
    map.insert(QStringLiteral("infoLabel"), product->isBuyRequest() ? QStringLiteral("Buyer Info")
                                                                      : QStringLiteral("Seller Info"));
    return map;
}

void ProductScreenState::updateOwner()
{
    // The details view in front of the user decides; while a new request is pending the last
    // values stay.
    const auto product = shownProduct();
    if (!product)
        return;
    const QString phone = m_hasPurchased ? product->ownerText(QStringLiteral("phone")) : QString();
    const QString email = m_hasPurchased ? product->ownerText(QStringLiteral("email")) : QString();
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
    if (!product || m_sheetOpen)
        return;
    m_sheetProduct = std::move(product);
    setSheetOpen(true);
    refreshSheet();
}

void ProductScreenState::closeSheet()
{
    setSheetOpen(false);
}

void ProductScreenState::setSheetOpen(bool open)
{
    if (open == m_sheetOpen)
        return;
    m_sheetOpen = open;
    emit sheetOpenChanged();
    onCoverChanged();
}

void ProductScreenState::refreshSheet()
{
    const Product product = m_sheetProduct.value_or(Product{});
    const std::optional<qint64> required = product.requiredTokenCount();
    const std::optional<qint64> balance = parseDecimalInteger(m_unUsedTokens);
    // Spending is offered when the balance covers the price; an unreadable price or balance
    // offers buying tokens instead.
    const bool affordable = required && balance && *balance >= *required;

    SheetFace face = SheetFace::TopUp;
    if (m_hasPurchased)
        face = SheetFace::Contact;
    else if (affordable)
        face = m_purchaseCompleted ? SheetFace::Thanks : SheetFace::Purchase;

    auto orDash = [&product](const char *key) {
        const QJsonValue v = product.user.value(QLatin1String(key));
        return v.isNull() || v.isUndefined() ? QStringLiteral("-") : Product::textOf(v);
    };
    QVariantMap sheet = {
        {QStringLiteral("face"), QVariant::fromValue(face)},
        {QStringLiteral("required"), Product::textOf(product.requiredTokens)},
        {QStringLiteral("balance"), m_unUsedTokens},
        {QStringLiteral("heading"), face == SheetFace::TopUp},
        {QStringLiteral("purchaseLabel"), m_purchaseCompleted ? kThanksText : QStringLiteral("Purchase")},
        {QStringLiteral("name"), product.ownerText(QStringLiteral("name"))},
        {QStringLiteral("email"), product.ownerText(QStringLiteral("email"))},
        {QStringLiteral("phone"), product.ownerText(QStringLiteral("phone"))},
        {QStringLiteral("country"), orDash("country")},
        {QStringLiteral("about"), orDash("about")},
    };
    m_sheetFace = face;
    m_sheet = sheet;
    emit sheetChanged();
}

void ProductScreenState::setTokenAmount(const QString &text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    if (digits == m_tokenAmount) {
        // The field may still hold the dropped characters; it reads the value back.
        if (digits != text)
            emit tokenAmountChanged();
        return;
    }
    m_tokenAmount = digits;
    emit tokenAmountChanged();
}

void ProductScreenState::setSelectedCurrency(const QString &currency)
{
    if (currency == m_selectedCurrency || !m_currencies.contains(currency))
        return;
    m_selectedCurrency = currency;
    emit selectedCurrencyChanged();
    if (m_sheetOpen)
        refreshSheet();
}

QString ProductScreenState::amountMessage(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("Please enter your token amount.");
    // Digits only reach here. Without its leading zeros, a number of two or more digits is at
    // least 10, however long (beyond 64 bits too).
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    const qsizetype significant = text.size() - i;
    if (significant >= 2)
        return {};
    const int value = significant == 0 ? 0 : text.at(i).unicode() - '0';
    return value < 5 ? QStringLiteral("Minimum amount is 5") : QString();
}

void ProductScreenState::purchase()
{
    if (!m_sheetProduct)
        return;
    const std::optional<qint64> id = m_sheetProduct->decimalId();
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
    const FormFields fields = {{QStringLiteral("product_id"), QString::number(productId)}};
    ApiReply reply = co_await request(ApiRequest::post(QStringLiteral("purchases/buy-info"), token(), fields), true,
                                      false);
    if (self) {
        // The contact and the call and e-mail actions come with the next product reply; the
        // details on display stay as they are meanwhile.
        [](QPointer<ProductScreenState> self) -> QCoro::Task<> {
            try {
                co_await self->productsApi();
            } catch (const std::exception &) {
            }
        }(self);
        if (!self->m_purchaseCompleted) {
            self->m_purchaseCompleted = true;
            emit self->purchaseCompletedChanged();
        }
        if (self->m_sheetOpen)
            self->refreshSheet();
    }
    co_return reply.data();
}

void ProductScreenState::topUp()
{
    if (!m_sheetProduct)
        return;
    [](QPointer<ProductScreenState> self, QString currency, QString tokens, QString title) -> QCoro::Task<> {
        try {
            const QJsonValue value = co_await self->buyTokenRequest(currency, tokens, title);
            if (!self)
                co_return;
            if (Product::textOf(value) == QLatin1String("Error: 500")) {
                self->closeSheet();
                Messenger::instance()->show(QStringLiteral("Something went wrong! please try again."), 2000,
                                            kRedAccent);
                co_return;
            }
            const std::optional<QUrl> url = checkoutUrl(value);
            if (!url) {
                qCDebug(lcProduct) << "checkout token is neither text nor null; nothing opened";
                co_return;
            }
            co_await self->_launchInBrowser(*url);
        } catch (const std::exception &e) {
            qCDebug(lcProduct) << "top-up not started:" << e.what();
        }
    }(QPointer<ProductScreenState>(this), m_selectedCurrency, m_tokenAmount, Product::textOf(m_sheetProduct->name));
}

QCoro::Task<QJsonValue> ProductScreenState::buyTokenRequest(QString currency, QString tokens, QString title)
{
    QPointer<ProductScreenState> self(this);
    const FormFields fields = {
        {QStringLiteral("currency"), currency},
        {QStringLiteral("tokens"), tokens},
        {QStringLiteral("title"), title},
    };
    ApiReply reply = co_await Backend::send(
        ApiRequest::post(QStringLiteral("payment/process-transaction"), token(), fields), this);
    if (reply.status == 200)
        co_return reply.object.value(QLatin1String("data2"));
    if (reply.status == 500)
        co_return QJsonValue(QStringLiteral("Error: 500"));
    if (reply.status == 401 && self)
        co_await self->signOutOn401();
    throw ApiException::status(reply.status);
}

QCoro::Task<> ProductScreenState::signOutOn401()
{
    QPointer<ProductScreenState> self(this);
    if (SharedPreferences *prefs = co_await SharedPreferences::getInstance())
        prefs->resetSignInState();
    if (self)
        self->pushIfMounted(QStringLiteral("/login"));
}

std::optional<QUrl> ProductScreenState::checkoutUrl(const QJsonValue &checkoutToken)
{
    QByteArray url = AppConfig::checkoutOrigin().toUtf8() + "/checkoutnow?token";
    if (checkoutToken.isString())
        url += '=' + Backend::encodeFormComponent(checkoutToken.toString());
    else if (!checkoutToken.isNull() && !checkoutToken.isUndefined())
        return std::nullopt;
    return QUrl::fromEncoded(url, QUrl::StrictMode);
}

// ---- launchers ----

QString ProductScreenState::encodeQueryParameters(const QList<QPair<QString, QString>> &parameters)
{
    // URL components: letters, digits and - _ . ! ~ * ' ( ) stay; a space is %20, never "+".
    static const QByteArray kKept = "-_.!~*'()";
    auto encode = [](const QString &text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text, kKept));
    };
    QStringList entries;
    for (const auto &[key, value] : parameters)
        entries.append(encode(key) + QLatin1Char('=') + encode(value));
    return entries.join(QLatin1Char('&'));
}

QCoro::Task<> ProductScreenState::_makePhoneCall(QString phone)
{
    QUrl url;
    url.setScheme(QStringLiteral("tel"));
    url.setPath(phone, QUrl::DecodedMode);
    try {
        auto &launcher = PluginRegistry::instance().require<UrlLauncher>("URL launcher");
        co_await launcher.launch(url, UrlLauncher::Mode::PlatformDefault);
    } catch (const std::exception &e) {
        // Whether a dialler took it is not looked at.
        qCDebug(lcProduct) << "phone call not handed over:" << e.what();
    }
}

QCoro::Task<> ProductScreenState::_launchEmail(QString email)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(email, QUrl::DecodedMode);
    url.setQuery(encodeQueryParameters({{QStringLiteral("subject"), QStringLiteral("Contact from Tolvana App")}}),
                 QUrl::StrictMode);
    try {
        auto &launcher = PluginRegistry::instance().require<UrlLauncher>("URL launcher");
        co_await launcher.launch(url, UrlLauncher::Mode::PlatformDefault);
    } catch (const std::exception &e) {
        qCDebug(lcProduct) << "e-mail not handed over:" << e.what();
    }
}

QCoro::Task<> ProductScreenState::_launchInBrowser(QUrl url)
{
    auto &launcher = PluginRegistry::instance().require<UrlLauncher>("URL launcher");
    const bool opened = co_await launcher.launch(url, UrlLauncher::Mode::ExternalApplication);
    if (!opened)
        throw LaunchFailed(("Could not launch " + url.toString(QUrl::FullyEncoded)).toStdString());
}

bool ProductScreenState::handleBack()
{
    if (m_sheetOpen) {
        closeSheet();
        return false;
    }
    return true;
}

void ProductScreenState::menuAction(int value)
{
    if (value == 0) {
        if (m_ownerPhone.isEmpty())
            Messenger::instance()->show(QStringLiteral("No phone number was provided."), 2000);
        else
            _makePhoneCall(m_ownerPhone);
    } else if (value == 1) {
        if (m_ownerEmail.isEmpty())
            Messenger::instance()->show(QStringLiteral("No Email address was provided."), 2000);
        else
            _launchEmail(m_ownerEmail);
    }
}

// ---- banner ----

void ProductScreenState::prepareBanner()
{
    if (m_bannerPrepared)
        return;
    m_bannerPrepared = true;
    QString adUnitId;
    try {
        adUnitId = AdManager::bannerAdUnitId();
    } catch (const UnsupportedOperation &e) {
        // No banners here: the slot stays empty and the screen carries on.
        qCWarning(lcAds, "%s", e.what());
        return;
    }
    loadBanner(adUnitId);
}

void ProductScreenState::prepareBannerAfterFirstFrame(QQuickItem *page)
{
    if (!page)
        return;
    QPointer<ProductScreenState> self(this);
    auto whenShown = [self](QQuickWindow *window) {
        if (!window || !self)
            return;
        // frameSwapped comes from the render thread; the state runs on the UI thread.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(window, &QQuickWindow::frameSwapped, self.data(), [self, connection] {
            QObject::disconnect(*connection);
            if (self)
                self->prepareBanner();
        }, Qt::QueuedConnection);
    };
    if (page->window()) {
        whenShown(page->window());
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(page, &QQuickItem::windowChanged, this, [whenShown, connection](QQuickWindow *window) {
        if (!window)
            return;
        QObject::disconnect(*connection);
        whenShown(window);
    });
}

void ProductScreenState::loadBanner(const QString &adUnitId)
{
    platform::BannerAds *ads = nullptr;
    try {
        ads = &PluginRegistry::instance().require<platform::BannerAds>("banner ads");
    } catch (const platform::ServiceUnavailable &e) {
        qCWarning(lcAds, "%s", e.what());
        return;
    }
    // The service may answer before load() has returned the handle.
    struct Slot {
        int handle = -1;
        bool settled = false;
        bool loaded = false;
    };
    auto slot = std::make_shared<Slot>();
    QPointer<ProductScreenState> self(this);
    auto settleLoaded = [self, slot] {
        if (!self) {
            // The screen is gone: nobody will show this banner.
            if (auto *service = bannerService())
                service->dispose(slot->handle);
            return;
        }
        self->m_bannerAd = slot->handle;
        self->m_bannerLoaded = true;
        self->m_adsStatus = bannerService() ? AdsStatus::AdsReady : AdsStatus::AdsFailed;
        emit self->bannerChanged();
    };
    platform::BannerAds::Listener listener;
    listener.onLoaded = [slot, settleLoaded] {
        slot->settled = true;
        slot->loaded = true;
        if (slot->handle >= 0)
            settleLoaded();
    };
    listener.onFailedToLoad = [slot](const platform::BannerAds::LoadError &error) {
        slot->settled = true;
        qCInfo(lcAds).noquote() << QStringLiteral("Ad load failed (code=%1 message=%2)").arg(error.code).arg(error.message);
        if (slot->handle >= 0) {
            if (auto *service = bannerService())
                service->dispose(slot->handle);
        }
    };
    slot->handle = ads->load(adUnitId, QSize(320, 50), listener);
    if (slot->settled) {
        if (slot->loaded)
            settleLoaded();
        else
            ads->dispose(slot->handle);
    }
}

} // namespace tolvana
