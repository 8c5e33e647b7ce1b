/*
 * Drives the token wallet: loads the history, shows the session's balance and starts purchases.
 * Buying asks the service for a checkout, turns the answer into a URL and opens it in the browser,
 * so the payment's result is not known here. Two flags remember that a checkout was opened or that
 * another screen covered this one, and the return then reloads the history once. Session signals
 * pass on balance changes and can also trigger a reload.
 */
#include "TokensScreenState.h"

#include "navigation/router.h"
#include "records/purchase.h"
#include "screens/single_product/ProductScreenState.h"
#include "shell/messenger.h"
#include "shell/urllauncher.h"

#include <QGuiApplication>
#include <QLoggingCategory>

namespace tolvana {

namespace {
// The level is info, so the qCDebug lines below stay silent until a logging rule enables this
// category.
Q_LOGGING_CATEGORY(lcTokens, "tolvana.tokens", QtInfoMsg)
} // namespace

TokensScreenState::TokensScreenState(QObject *parent)
    : ScreenState(parent), m_history(new TokenHistoryModel(this)), m_choice(new TopUpChoice(this))
{
    connect(m_history, &RemoteListModel::replied, this, [this] { setLoaded(); });
    // Back from a listing opened here (where a contact may have been bought), it asks again.
    connect(this, &ScreenState::topmostChanged, this, [this] {
        if (!topmost()) {
            // Losing the top place counts only while mounted() holds; otherwise the next arrival
            // on top does not reload.
            m_covered = mounted();
        } else if (m_covered) {
            m_covered = false;
            m_history->reload();
        }
    });
    // Paying happens on the checkout page in the browser: back in the App, the balance and the
    // history are asked for again.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && m_checkoutOpened && !hasLeft()) {
                // Cleared first, so later activations without a new checkout do not reload again.
                m_checkoutOpened = false;
                m_history->reload();
            }
        });
    }
}

void TokensScreenState::initState()
{
    if (Session *s = session()) {
        connect(s, &Session::balanceChanged, this, &TokensScreenState::balanceChanged);
        // A payment's link came back from the checkout: its line in the history has changed.
        connect(s, &Session::refreshRequested, this, [this] {
            if (!hasLeft())
                m_history->reload();
        });
    }
    // Makes bindings that read balanceText before the session was connected read it again.
    emit balanceChanged();
    ScreenState::initState();
}

QString TokensScreenState::balanceText() const { return session() ? tokensText(session()->balance()) : QString(); }

void TokensScreenState::startRequest() { m_history->reload(); }

void TokensScreenState::buyTokens()
{
    [](QPointer<TokensScreenState> self, QString currency, QString tokens) -> QCoro::Task<> {
        std::optional<QJsonValue> checkout;
        bool serverFailed = false;
        try {
            checkout = co_await api::checkoutToken(self->askingSession(), currency, tokens, kCheckoutTitle,
                                                   self->token(), self->caller());
        } catch (const ApiError &e) {
            // Only status 500 leads to a message on the screen; other API errors and standard
            // exceptions caught here are just logged.
            serverFailed = e.kind() == ApiError::Kind::Status && e.statusCode() == 500;
            qCDebug(lcTokens) << "checkout not started:" << e.what();
        } catch (const std::exception &e) {
            qCDebug(lcTokens) << "checkout not started:" << e.what();
        }
        if (!self)
            co_return;
        if (serverFailed) {
            Messenger::instance()->show(QStringLiteral("Something went wrong! please try again."), 2000,
                                        ProductScreenState::kRedAccent);
            co_return;
        }
        if (!checkout)
            co_return;
        const std::optional<QUrl> url = ProductScreenState::checkoutUrl(*checkout);
        if (!url) {
            qCDebug(lcTokens) << "checkout token is neither text nor null; nothing opened";
            co_return;
        }
        // Set before the launch, because the App may lose and regain focus while the launch is
        // still awaited. It stays set when the launch fails; the next activation then simply
        // reloads.
        self->m_checkoutOpened = true;
        try {
            co_await UrlLaunch::launchInBrowser(*url);
        } catch (const std::exception &e) {
            qCDebug(lcTokens) << "checkout not opened:" << e.what();
        }
    }(QPointer<TokensScreenState>(this), m_choice->selectedCurrency(), m_choice->tokenAmount());
}

void TokensScreenState::activate(int index)
{
    const TokenEntry *e = m_history->at(index);
    // Entries without a listing slug, and an index with no entry, do nothing.
    if (e && !e->listingSlug.isEmpty())
        Router::instance()->openListing(e->listingSlug);
}

} // namespace tolvana
