/*
 * Turns outside text into a checked AppLink and carries it out. Links picked up from the platform
 * go through handle(), which parses them and stores the result in m_waiting; openWaiting() then
 * acts at once if the user is past the sign-in, or else on a later change of the router's top
 * screen. A listing goes to the router. A payment link gives only an id: checkPayment() asks the
 * service for the state, shows the matching message and requests a refresh from the session.
 */
#include "applinks.h"

#include "api/api.h"
#include "api/session.h"
#include "navigation/router.h"
#include "shell/messenger.h"

#include "tolvana/platform/incominglinks.h"

#include <QLoggingCategory>
#include <QUrl>

namespace tolvana {

namespace {
Q_LOGGING_CATEGORY(lcLinks, "tolvana.links", QtInfoMsg)

constexpr int kMaxSlugLength = 128;
// Checked before the text reaches the URL parser. The longest listing link, 18 characters of
// prefix, a 128-character slug and a closing "/", is 147 long and fits easily.
constexpr int kMaxLinkLength = 512;

// Plain ranges keep this to ASCII; QChar::isLetterOrNumber would also accept letters and digits of
// other scripts.
bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// A payment's id: a positive decimal number without a sign or leading zeros that fits 53 bits (the
// service's ids are row numbers).
std::optional<qint64> paymentIdOf(const QString &text)
{
    // Fifteen digits give at most 999999999999999, below 2^53 (9007199254740992), so the
    // conversion below cannot overflow. Refusing a leading zero also refuses "0" itself: "42"
    // passes, "042" does not.
    if (text.isEmpty() || text.size() > 15 || text.front() == QLatin1Char('0'))
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return text.toLongLong();
}

// The screens that stand before the user is signed in.
bool isSignInRoute(const QString &route)
{
    return route == Routes::kLogin || route == Routes::kRegister || route == Routes::kForgotPassword;
}

} // namespace

bool AppLink::isValidSlug(const QString &slug)
{
    if (slug.isEmpty() || slug.size() > kMaxSlugLength || !isAsciiLetterOrDigit(slug.front()))
        return false;
    for (const QChar c : slug) {
        if (!isAsciiLetterOrDigit(c) && c != QLatin1Char('-') && c != QLatin1Char('_'))
            return false;
    }
    return true;
}

std::optional<AppLink> AppLink::parse(const QString &text)
{
    if (text.size() > kMaxLinkLength)
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    // Only tolvana://HOST/PART, with nothing around it: no user, port, query or fragment, and the
    // path exactly one segment as written (an encoded "/" or ".." is not a slug).
    if (!url.isValid() || url.scheme() != QLatin1String("tolvana") || !url.userInfo().isEmpty() || url.port() != -1
        || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // Kept encoded so that "%2F" still contains its "%", which neither the slug check nor the id
    // check accepts; decoded, it would look like a real separator.
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QString part = path.mid(1);
    // One closing "/" is tolerated: "/42/" gives "42". A second one stays in the part and fails
    // the checks below.
    if (part.endsWith(QLatin1Char('/')))
        part.chop(1);
    const QString host = url.host(QUrl::FullyEncoded);
    if (host == QLatin1String("listing")) {
        if (!isValidSlug(part))
            return std::nullopt;
        return AppLink {Kind::Listing, part, 0};
    }
    if (host == QLatin1String("payment")) {
        const std::optional<qint64> id = paymentIdOf(part);
        if (!id)
            return std::nullopt;
        return AppLink {Kind::Payment, QString(), *id};
    }
    return std::nullopt;
}

QString AppLink::forListing(const QString &slug)
{
    // Uses the same slug check as parse(), so a link made here is one that parse() takes back.
    return isValidSlug(slug) ? QStringLiteral("tolvana://listing/") + slug : QString();
}

QString AppLinks::paymentMessage(const QString &status, std::optional<qint64> tokens)
{
    if (status == QLatin1String("completed")) {
        // The count is optional even for a completed payment, so the wording without a number
        // covers its absence.
        if (!tokens)
            return QStringLiteral("Your tokens were added.");
        return *tokens == 1 ? QStringLiteral("1 token added.") : QStringLiteral("%1 tokens added.").arg(*tokens);
    }
    if (status == QLatin1String("cancelled"))
        return QStringLiteral("The payment was cancelled.");
    if (status == QLatin1String("pending"))
        return QStringLiteral("The payment is not complete yet.");
    if (status == QLatin1String("failed"))
        return QStringLiteral("The payment did not go through. No tokens were added.");
    if (status == QLatin1String("refunded") || status == QLatin1String("reversed"))
        return QStringLiteral("The payment was paid back.");
    // A status not listed above yields an empty text, which checkPayment() takes as nothing to
    // show.
    return {};
}

AppLinks::AppLinks(Session *session, QObject *parent) : QObject(parent), m_session(session)
{
    connect(Router::instance(), &Router::topChanged, this, &AppLinks::openWaiting);
}

void AppLinks::followIncomingLinks()
{
    auto *incoming = platform::IncomingLinks::instance();
    const auto takeAll = [this, incoming] {
        for (const QString &link : incoming->takePending())
            handle(link);
    };
    // Connected before the first pick-up, so a link arriving around that moment is not missed;
    // both ways drain the same pending list.
    connect(incoming, &platform::IncomingLinks::arrived, this, takeAll);
    takeAll();
}

bool AppLinks::pastSignIn() const
{
    const Router *router = Router::instance();
    const QStringList history = router->history();
    // Home in the history is not enough, since a sign-in screen may lie on top of it.
    return history.contains(Routes::kHome) && !isSignInRoute(history.value(history.size() - 1));
}

bool AppLinks::handle(const QString &text)
{
    std::optional<AppLink> link = AppLink::parse(text);
    if (!link) {
        // The link itself may be anything: only its length is logged.
        qCInfo(lcLinks).noquote()
            << QStringLiteral("ignored a link that is not one of the App's (%1 characters)").arg(text.size());
        return false;
    }
    // A newer link replaces one still waiting, while a refused link leaves it in place. The caller
    // gets true even if the link has to wait.
    m_waiting = std::move(link);
    openWaiting();
    return true;
}

void AppLinks::openWaiting()
{
    if (!m_waiting || !pastSignIn())
        return;
    // Emptied before acting: opening a listing changes the top screen, which can call this method
    // again, and a link still stored would then open twice.
    const AppLink link = *std::exchange(m_waiting, std::nullopt);
    if (link.kind == AppLink::Kind::Listing) {
        Router::instance()->openListing(link.slug);
        return;
    }
    checkPayment(link.paymentId);
}

void AppLinks::checkPayment(qint64 id)
{
    if (!m_session)
        return;
    // The pointers and the id are passed as parameters so that they live in the coroutine's frame
    // across the await.
    [](QPointer<AppLinks> self, QPointer<Session> session, qint64 id) -> QCoro::Task<> {
        api::PaymentState state;
        try {
            state = co_await api::paymentState(*session, id, self.data());
        } catch (const std::exception &e) {
            qCInfo(lcLinks) << "payment" << id << "not known to the service:" << e.what();
            co_return;
        }
        // Either object may have been destroyed while the request was under way.
        if (!self || !session)
            co_return;
        const QString message = paymentMessage(state.status, state.tokens);
        if (!message.isEmpty())
            Messenger::instance()->show(message, 4000,
                                        state.status == QLatin1String("completed") ? Messenger::kGreen : QColor());
        // Requested for every state the service returns, even one without a message; a failed
        // request has already left above.
        session->requestRefresh();
    }(QPointer<AppLinks>(this), m_session, id);
}

} // namespace tolvana
