/*
 * Turns typed calls into requests to the service and its replies into records. Every call but
 * fetchDocument ends in send, which lets the session keep the balance of a 200 reply. Most get
 * there through fetch, which turns other statuses into a thrown ApiError and can sign out on a
 * 401; checkoutToken and logout use send directly and judge the status themselves. The token is
 * passed in by the caller, read from the session, or looked up by tokenOf before the request is
 * built. Lists go through strictList, so that a missing list, an empty one and an unreadable one
 * stay distinct.
 */
#include "api.h"

#include "api/session.h"
#include "records/categoryreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

namespace tolvana::api {

namespace {

// Wraps the characters without copying them, so the argument must outlive the result; the calls
// here pass string literals.
QLatin1String key(const char *name) { return QLatin1String(name); }

// The route of the screen that asks; 0 for anything else.
int routeOf(const QObject *caller) { return caller ? caller->property("routeId").toInt() : 0; }

// Sends the request with the session's client; a decoded reply's balance is kept by the session.
QCoro::Task<ApiReply> send(Session &session, ApiRequest request, Caller caller)
{
    // The session can be destroyed while the request is under way, and the plain reference would
    // then dangle. The guarded pointer turns null instead and is tested after the wait.
    QPointer<Session> keep(&session);
    ApiReply reply = co_await Backend::send(std::move(request), caller, session.network());
    // Only a 200 is noted: a balance in an error reply leaves the session as it was. When the
    // session is gone, the reply is still handed back to the caller.
    if (keep && reply.status == 200)
        keep->noteReply(reply.object);
    co_return reply;
}

// Signs out over the asking screen, when the session is still there.
QCoro::Task<> signOut(QPointer<Session> session, int routeId)
{
    // Without a session there is nothing to reset, and the task simply finishes; fetch then goes
    // on to throw the failure as usual.
    if (session)
        co_await session->signOut(routeId);
}

// Sends the request; every status but 200 fails with what the service said (ApiError). On the
// endpoints that sign out on 401, a refused token resets the sign-in state first.
QCoro::Task<ApiReply> fetch(Session &session, ApiRequest request, Caller caller, bool signOutOn401)
{
    QPointer<Session> keep(&session);
    // Read before the first wait, because the caller may no longer exist when the reply arrives.
    // From here on only the number is needed.
    const int routeId = routeOf(caller);
    ApiReply reply = co_await send(session, std::move(request), caller);
    // The sign-out is awaited before the throw below, so whoever catches the ApiError for a 401
    // finds the sign-in state already reset. It does not replace the error: the call still fails.
    if (reply.status == 401 && signOutOn401)
        co_await signOut(keep, routeId);
    if (reply.status != 200)
        throw reply.failure();
    co_return reply;
}

// A list of records where every element must be one of them: one that is not makes the whole
// list malformed.
template <typename T, typename Read> ListData<T> strictList(const QJsonValue &data, Read read)
{
    // The shape starts as Missing, which is what a null or absent value returns. An empty list
    // that the reader accepts comes back as List with no items, so a screen can tell "nothing
    // sent" from "nothing there".
    ListData<T> out;
    if (data.isNull() || data.isUndefined())
        return out;
    // How strict the list is depends on the reader: nullopt from it means Malformed, and whatever
    // it does return is taken as the whole list. Malformed carries no items.
    const std::optional<QList<T>> items = read(data);
    out.shape = items ? ListData<T>::Shape::List : ListData<T>::Shape::Malformed;
    if (items)
        out.items = std::move(*items);
    return out;
}

// Shared by the calls that are answered like a sign-in. The token lies beside "data", at the top
// level of the reply, and is only handed back here; storing it is left to the caller.
SignInReply signInReply(const ApiReply &reply)
{
    SignInReply out {reply.data(), std::nullopt};
    const QJsonValue token = reply.object.value(key("token"));
    // A missing, null or numeric token leaves nullopt instead of an empty text, so the caller can
    // test for its presence.
    if (token.isString())
        out.token = token.toString();
    return out;
}

} // namespace

// Passes no token and does not sign out: a 401 here is an ordinary failure.
QCoro::Task<ListData<Category>> categories(Session &session, Caller caller)
{
    const ApiReply reply = co_await fetch(session, ApiRequest::get(QStringLiteral("categories")), caller, false);
    co_return strictList<Category>(reply.data(), categoriesFromJson);
}

// Reads one page of a category. An unreadable name fails the call, while an unreadable product
// list is only reported in the shape of the listings, so the name can still be shown.
QCoro::Task<CategoryPage> category(Session &session, QString slug, Caller caller, QString cursor)
{
    QString path = QStringLiteral("categories/") + Backend::pathSegment(slug);
    // The cursor is opaque text and may hold characters with a meaning in a query: "a+b=" goes out
    // as "a%2Bb%3D". The encoded bytes are plain ASCII, so Latin-1 loses nothing.
    if (!cursor.isEmpty())
        path += QStringLiteral("?cursor=") + QString::fromLatin1(QUrl::toPercentEncoding(cursor));
    ApiRequest request = ApiRequest::get(path);
    // Asks for the reply with its body left as bytes, which both ways of reading below start from.
    // Without it the direct reader would have no raw body to work on.
    request.undecoded = true;
    const ApiReply received = co_await fetch(session, std::move(request), caller, false);
    // A category can hold thousands of listings: its reply is read straight into tiles when it
    // has the usual shape, and the general way (which judges every other reply) otherwise.
    if (std::optional<CategoryReply> direct = readCategoryReply(received.contentType, received.body))
        co_return CategoryPage {std::move(direct->name),
                                {ListData<ListingTile>::Shape::List, std::move(direct->tiles)},
                                std::move(direct->next)};
    // Decodes the same bytes again from the start, so nothing the direct reader did before giving
    // up carries over.
    const ApiReply reply = Backend::decodeReply(received.status, received.contentType, received.body);
    const QJsonValue data = reply.data();
    const QJsonValue name = data.toObject().value(key("name"));
    // A "data" that is no object would yield an undefined name as well, so both cases end in the
    // same Decoding error.
    if (!data.isObject() || !name.isString())
        throw ApiError(ApiError::Kind::Decoding, QStringLiteral("The category has no name"));
    const QJsonValue next = data.toObject().value(key("next"));
    // An empty "next" counts as no next page, just as a missing one does. Passing it on would make
    // the following call ask for the first page again, since an empty cursor is left out of the
    // path.
    co_return CategoryPage {
        name.toString(), strictList<ListingTile>(data.toObject().value(key("products")), listingTilesFromJson),
        next.isString() && !next.toString().isEmpty() ? std::optional<QString>(next.toString()) : std::nullopt};
}

// Joins two levels of the reply: the record comes from "data", while the balance and the purchase
// flag stand beside it.
QCoro::Task<ListingPage> listing(Session &session, QString slug, std::optional<QString> token, Caller caller)
{
    const ApiReply reply = co_await fetch(
        session, ApiRequest::get(QStringLiteral("products/") + Backend::pathSegment(slug), std::move(token)), caller,
        true);
    const QJsonValue data = reply.data();
    const QJsonValue purchased = reply.object.value(key("userHasPurchasedAlready"));
    // This must stay ahead of the return, where the optional record is dereferenced with no test
    // of its own. The flag has to be a real boolean: toBool would turn a missing one into false
    // and show a bought listing as not bought.
    if (!data.isObject() || !data.toObject().value(key("name")).isString() || !purchased.isBool())
        throw ApiError(ApiError::Kind::Decoding, QStringLiteral("The listing reply is incomplete"));
    co_return ListingPage {*Listing::fromJson(data), data, textForm(reply.object.value(key("unusedTokens"))),
                           purchased.toBool()};
}

QCoro::Task<QJsonValue> buyInfo(Session &session, qint64 productId, std::optional<QString> token, Caller caller)
{
    const FormFields fields = {{QStringLiteral("product_id"), QString::number(productId)}};
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("purchases/buy-info"), std::move(token), fields), caller, true);
    co_return reply.data();
}

// Works like fetch with sign-out on 401, but on top of send, and takes its answer from "data2"
// where the other calls read "data".
QCoro::Task<QJsonValue> checkoutToken(Session &session, QString currency, QString tokens, QString title,
                                      std::optional<QString> token, Caller caller)
{
    const FormFields fields = {
        {QStringLiteral("currency"), currency},
        {QStringLiteral("tokens"), tokens},
        {QStringLiteral("title"), title},
    };
    // Both are taken before the wait, for use after it: the session or the caller may have ended
    // by then.
    QPointer<Session> keep(&session);
    const int routeId = routeOf(caller);
    const ApiReply reply = co_await send(
        session, ApiRequest::post(QStringLiteral("payment/process-transaction"), std::move(token), fields), caller);
    // A 200 without "data2" does not fail; the caller receives an undefined value and has to check
    // for it.
    if (reply.status == 200)
        co_return reply.object.value(key("data2"));
    if (reply.status == 401)
        co_await signOut(keep, routeId);
    throw reply.failure();
}

// Asks the same endpoint as currentUser, but with the caller's token and with sign-out on 401. It
// also hands back the raw record and balance.
QCoro::Task<ProfileReply> profile(Session &session, std::optional<QString> token, Caller caller)
{
    QPointer<Session> keep(&session);
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("auth/user"), std::move(token), std::nullopt), caller, true);
    ProfileReply out {UserProfile::fromJson(reply.data()), reply.data(), reply.object.value(key("unusedTokens"))};
    // The session learns the new record before the caller resumes, so both see the same user. If
    // the session has ended, the caller still gets the reply.
    if (keep)
        keep->setUser(out.profile);
    co_return out;
}

QCoro::Task<TokenWallet> tokenWallet(Session &session, std::optional<QString> token, Caller caller, bool signOutOn401)
{
    QPointer<Session> keep(&session);
    const ApiReply reply =
        co_await fetch(session, ApiRequest::get(QStringLiteral("auth/tokens"), std::move(token)), caller, signOutOn401);
    // A "data" that is no object becomes an empty one: the balance is then undefined and the
    // history Missing, and the call does not fail.
    const QJsonObject data = reply.data().toObject();
    TokenWallet out {data.value(key("balance")),
                     strictList<TokenEntry>(data.value(key("history")), tokenHistoryFromJson)};
    // Undefined means the service sent no balance, and the session keeps the one it has. A null is
    // not undefined and is passed on.
    if (keep && !out.balance.isUndefined())
        keep->setBalance(out.balance);
    co_return out;
}

// Only hands back the reply's data. Unlike profile and verifyEmail, it does not give the session a
// new user record, so a caller that needs one there has to see to it.
QCoro::Task<QJsonValue> updateProfile(Session &session, FormFields fields, std::optional<QString> token, Caller caller)
{
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("auth/update"), std::move(token), std::move(fields)), caller, true);
    co_return reply.data();
}

namespace {

// The user's own lists come a page at a time, the cursor of the next page in "next" beside
// "data": every page is asked for in turn, with the token, and the rows are joined, so that the
// screens show the whole list. The first request is the list's own address. A first page that
// is no list is the outcome; a later one makes the whole list unreadable. An empty page, or a
// cursor seen before, ends it.
template <typename T, typename Read>
QCoro::Task<ListData<T>> everyPage(Session &session, QString path, std::optional<QString> token, Caller caller,
                                   Read read)
{
    // The loop waits once per page, and the session may end during any of those waits, so it is
    // reached through this pointer for each request.
    QPointer<Session> keep(&session);
    ListData<T> all;
    QSet<QString> seen;
    QString cursor;
    for (;;) {
        // An empty cursor marks the first request and gives the bare path; later ones add it, as
        // in "purchases?cursor=abc". The path passed in must therefore have no query of its own.
        const QString target = cursor.isEmpty()
            ? path
            : path + QStringLiteral("?cursor=") + QString::fromLatin1(QUrl::toPercentEncoding(cursor));
        // Ends with an error instead of returning the rows so far, which would look like a
        // complete list.
        if (!keep)
            throw ApiError(ApiError::Kind::Network, QStringLiteral("Request cancelled"));
        // The token is copied, not moved, because the next page needs it again. A failure on any
        // page throws and drops the rows already joined.
        const ApiReply reply = co_await fetch(*keep, ApiRequest::get(target, token), caller, false);
        ListData<T> page = strictList<T>(reply.data(), read);
        // On the first page, Missing or Malformed is passed on unchanged. On a later page even a
        // Missing list becomes Malformed, and the rows before it are given up, so a List result is
        // never cut short by an unreadable page.
        if (page.shape != ListData<T>::Shape::List) {
            if (cursor.isEmpty())
                co_return page;
            co_return ListData<T> {ListData<T>::Shape::Malformed, {}};
        }
        all.shape = ListData<T>::Shape::List;
        // Has to be read before the next line moves the items away.
        const bool empty = page.items.isEmpty();
        all.items.append(std::move(page.items));
        const QJsonValue next = reply.object.value(key("next"));
        // The set keeps a repeating service from looping forever. With "next" going "a", "b", "a",
        // the first page sets cursor a, the second sets b, and the third names a again: the loop
        // ends after three requests with all three pages joined.
        if (empty || !next.isString() || next.toString().isEmpty() || seen.contains(next.toString()))
            co_return all;
        cursor = next.toString();
        // Noted before its page is requested, so a page that names itself as the next one also
        // ends the loop.
        seen.insert(cursor);
    }
}

} // namespace

// Takes the token the session holds at the start and uses it for every page. Unlike the calls that
// go through tokenOf, it does not read the stored one.
QCoro::Task<ListData<Listing>> myListings(Session &session, Caller caller)
{
    co_return co_await everyPage<Listing>(session, QStringLiteral("products/my-products"), session.token(), caller,
                                          listingsFromJson);
}

QCoro::Task<ListData<Purchase>> purchases(Session &session, Caller caller)
{
    co_return co_await everyPage<Purchase>(session, QStringLiteral("purchases"), session.token(), caller,
                                           purchasesFromJson);
}

// A 401 fails like any other status and leaves the sign-in state alone.
QCoro::Task<QJsonValue> storeListing(Session &session, FormFields fields, std::optional<QString> token, Caller caller)
{
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("products/new"), std::move(token), std::move(fields)), caller, false);
    co_return reply.data();
}

// Builds the path from the filled members, in the fixed order of the table. Words "copper pipe",
// sort "newest" and limit 20 give "search?q=copper%20pipe&sort=newest&limit=20"; a query with
// nothing set gives plain "search".
QString searchPath(const SearchQuery &query)
{
    // The names are the service's own. saveSearch sends the first six under the same names and
    // SavedSearch::fromJson reads them back, so a change to one of them belongs in all three
    // places.
    const QPair<const char *, QString> params[] = {
        {"q", query.words},
        {"category", query.category},
        {"selling", query.selling},
        {"currency", query.currency},
        {"min_price", query.minPrice},
        {"max_price", query.maxPrice},
        {"sort", query.sort},
        {"limit", query.limit > 0 ? QString::number(query.limit) : QString()},
        {"cursor", query.cursor},
    };
    QString path = QStringLiteral("search");
    // Starts as the question mark and turns into an ampersand only after a value has been written,
    // so skipped members leave no stray separator.
    QChar separator = QLatin1Char('?');
    for (const auto &[name, value] : params) {
        if (value.isEmpty())
            continue;
        path +=
            separator + QLatin1String(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
        separator = QLatin1Char('&');
    }
    return path;
}

// The cursor of the next page stands beside "data", not in it. Only one page is fetched; the
// caller asks for more by putting "next" into the query's cursor.
QCoro::Task<SearchPage> searchListings(Session &session, SearchQuery query, Caller caller)
{
    const ApiReply reply = co_await fetch(session, ApiRequest::get(searchPath(query)), caller, false);
    const QJsonValue next = reply.object.value(key("next"));
    co_return SearchPage {strictList<Listing>(reply.data(), listingsFromJson),
                          next.isString() && !next.toString().isEmpty() ? std::optional<QString>(next.toString())
                                                                        : std::nullopt};
}

// Goes out without a token, and a 401 is reported as a failure without touching the sign-in state.
// login and resetPassword work the same way.
QCoro::Task<SignInReply> registerAccount(Session &session, FormFields fields, Caller caller)
{
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("auth/register"), std::nullopt, std::move(fields)), caller, false);
    co_return signInReply(reply);
}

QCoro::Task<SignInReply> login(Session &session, FormFields fields, Caller caller)
{
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("auth/login"), std::nullopt, std::move(fields)), caller, false);
    co_return signInReply(reply);
}

// Uses send because a success must sign out too, which fetch does not do. A 401 both resets the
// state and fails, so a caller can see an ApiError although the user is now signed out; a 500
// fails and leaves the user signed in.
QCoro::Task<QJsonValue> logout(Session &session, std::optional<QString> token, Caller caller)
{
    QPointer<Session> keep(&session);
    const int routeId = routeOf(caller);
    const ApiReply reply =
        co_await send(session, ApiRequest::get(QStringLiteral("auth/logout"), std::move(token)), caller);
    // A 401: the service no longer knows the token. The sign-in state is reset too, so the login
    // screen stays instead of forwarding straight back to a dashboard with a dead token.
    if (reply.status == 200 || reply.status == 401)
        co_await signOut(keep, routeId);
    if (reply.status != 200)
        throw reply.failure();
    co_return reply.data();
}

namespace {
// The token to ask with: the one the session knows, or else the stored one, read now.
QCoro::Task<std::optional<QString>> tokenOf(Session &session)
{
    // The session's own token wins, and storage is read only when there is none. The result can
    // still be empty, in which case the request is built without a token.
    if (session.token())
        co_return session.token();
    co_return co_await session.storedToken();
}
} // namespace

QCoro::Task<QJsonValue> forgotPassword(Session &session, FormFields fields, Caller caller)
{
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("auth/forgot"), std::nullopt, std::move(fields)), caller, false);
    co_return reply.data();
}

QCoro::Task<SignInReply> resetPassword(Session &session, FormFields fields, Caller caller)
{
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("auth/reset"), std::nullopt, std::move(fields)), caller, false);
    co_return signInReply(reply);
}

// The reply carries the user's record, so the session is brought up to date without a second
// request.
QCoro::Task<QJsonValue> verifyEmail(Session &session, QString code, Caller caller)
{
    QPointer<Session> keep(&session);
    const FormFields fields = {{QStringLiteral("code"), code}};
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("auth/verify-email"), std::move(token), fields), caller, true);
    // A reply whose "data" is no object leaves the session's user as it was, instead of replacing
    // it with a record read from nothing.
    if (keep && reply.data().isObject())
        keep->setUser(UserProfile::fromJson(reply.data()));
    co_return reply.data();
}

QCoro::Task<QJsonValue> resendVerification(Session &session, Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("auth/resend-verification"), std::move(token), std::nullopt), caller,
        true);
    co_return reply.data();
}

// A 200 only hands back the data. Unlike logout, this does not reset the sign-in state, which
// stays the caller's task.
QCoro::Task<QJsonValue> deleteAccount(Session &session, QString password, Caller caller)
{
    const FormFields fields = {{QStringLiteral("password"), password}};
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("auth/delete"), std::move(token), fields), caller, true);
    co_return reply.data();
}

namespace {
// Encodes the slug but appends the rest as it stands, because that may contain slashes or a query.
// Callers encode the variable parts of it themselves, as removePicture does with its id.
QString listingPath(const QString &slug, const QString &rest)
{
    return QStringLiteral("products/") + Backend::pathSegment(slug) + QLatin1Char('/') + rest;
}

// The common path of the owner's calls without a file: find the token, post, sign out on a 401. No
// fields means a request without a body.
QCoro::Task<QJsonValue> ownerPost(Session &session, QString path, std::optional<FormFields> fields, Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply =
        co_await fetch(session, ApiRequest::post(std::move(path), std::move(token), std::move(fields)), caller, true);
    co_return reply.data();
}

// The counterpart of ownerPost for a raw body. The upload's parts are moved into the request, its
// share of the device included, so the upload must not be used afterwards.
QCoro::Task<QJsonValue> ownerUpload(Session &session, QString path, Upload upload, Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    ApiRequest request =
        ApiRequest::postBody(std::move(path), std::move(token), std::move(upload.body), std::move(upload.contentType));
    request.progress = std::move(upload.progress);
    const ApiReply reply = co_await fetch(session, std::move(request), caller, true);
    co_return reply.data();
}
} // namespace

QCoro::Task<QJsonValue> updateListing(Session &session, QString slug, FormFields fields, Caller caller)
{
    co_return co_await ownerPost(session, listingPath(slug, QStringLiteral("update")), std::move(fields), caller);
}

// The action becomes part of the path unencoded, so it has to be one of the fixed words and not
// text from outside.
QCoro::Task<QJsonValue> listingAction(Session &session, QString slug, QString action, Caller caller)
{
    co_return co_await ownerPost(session, listingPath(slug, action), std::nullopt, caller);
}

QCoro::Task<QJsonValue> addPicture(Session &session, QString slug, Upload upload, Caller caller)
{
    co_return co_await ownerUpload(session, listingPath(slug, QStringLiteral("pictures")), std::move(upload), caller);
}

QCoro::Task<QJsonValue> removePicture(Session &session, QString slug, QString id, Caller caller)
{
    co_return co_await ownerPost(
        session, listingPath(slug, QStringLiteral("pictures/") + Backend::pathSegment(id) + QStringLiteral("/delete")),
        std::nullopt, caller);
}

QCoro::Task<QJsonValue> orderPictures(Session &session, QString slug, QStringList ids, Caller caller)
{
    // The order of the ids is the message: "7", "3", "9" are sent as "7,3,9".
    const FormFields fields = {{QStringLiteral("ids"), ids.join(QLatin1Char(','))}};
    co_return co_await ownerPost(session, listingPath(slug, QStringLiteral("pictures/order")), fields, caller);
}

QCoro::Task<QJsonValue> addDocument(Session &session, QString slug, QString name, Upload upload, Caller caller)
{
    // The body is the file itself, which leaves the query as the place for the name: "floor
    // plan.pdf" becomes "documents?name=floor%20plan.pdf".
    const QString path =
        listingPath(slug, QStringLiteral("documents?name=") + QString::fromLatin1(QUrl::toPercentEncoding(name)));
    co_return co_await ownerUpload(session, path, std::move(upload), caller);
}

QCoro::Task<QJsonValue> removeDocument(Session &session, QString slug, QString id, Caller caller)
{
    co_return co_await ownerPost(
        session, listingPath(slug, QStringLiteral("documents/") + Backend::pathSegment(id) + QStringLiteral("/delete")),
        std::nullopt, caller);
}

// Goes past fetch and send to the backend's download, so no balance is noted and no 401 signs out
// here. The sink is a plain pointer that this call does not own; it has to stay alive until the
// task ends.
QCoro::Task<> fetchDocument(Session &session, QUrl url, QIODevice *sink, std::function<void(qint64, qint64)> progress,
                            Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    co_await Backend::download(std::move(url), std::move(token), sink, std::move(progress), caller, session.network());
}

QCoro::Task<QJsonValue> reportListing(Session &session, QString slug, QString reason, QString details, Caller caller)
{
    // Both fields are sent even when empty, which leaves it to the service to refuse them by name.
    const FormFields fields = {{QStringLiteral("reason"), reason}, {QStringLiteral("details"), details}};
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session,
        ApiRequest::post(QStringLiteral("products/") + Backend::pathSegment(slug) + QStringLiteral("/report"),
                         std::move(token), fields),
        caller, true);
    co_return reply.data();
}

// Made for screens that can do without the user: a 401 throws but leaves the sign-in state alone,
// where profile would sign out.
QCoro::Task<UserProfile> currentUser(Session &session, Caller caller)
{
    QPointer<Session> keep(&session);
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("auth/user"), std::move(token), std::nullopt), caller, false);
    UserProfile user = UserProfile::fromJson(reply.data());
    if (keep)
        keep->setUser(user);
    co_return user;
}

QCoro::Task<QByteArray> exportAccount(Session &session, Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply =
        co_await fetch(session, ApiRequest::get(QStringLiteral("auth/export"), std::move(token)), caller, true);
    // Writes the decoded reply out again, so the text holds the same data but not the same bytes:
    // the layout is Qt's, and the members come in the order of QJsonObject.
    co_return QJsonDocument(reply.object).toJson(QJsonDocument::Indented);
}

QCoro::Task<PaymentState> paymentState(Session &session, qint64 id, Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session, ApiRequest::get(QStringLiteral("payment/") + QString::number(id), std::move(token)), caller, false);
    const QJsonObject data = reply.data().toObject();
    PaymentState state;
    // A missing or non-text status becomes an empty text, which callers must treat as unknown.
    state.status = data.value(key("status")).toString();
    const QJsonValue tokens = data.value(key("tokens"));
    // Takes whole numbers only: 12.0 equals its integer 12 and is kept, while 12.5 is cut to 12,
    // differs, and leaves the tokens unset. A missing count is thus distinct from 0.
    if (tokens.isDouble() && tokens.toDouble() == double(qint64(tokens.toDouble())))
        state.tokens = qint64(tokens.toDouble());
    co_return state;
}

std::optional<SavedSearch> SavedSearch::fromJson(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(key("id")), name = o.value(key("name"));
    // JSON numbers may have fractions. toInteger gives 0 for an id of 7.5, which differs from 7.5,
    // so the record is refused.
    if (!id.isDouble() || id.toDouble() != static_cast<double>(id.toInteger()) || !name.isString())
        return std::nullopt;
    SavedSearch s;
    s.id = id.toInteger();
    s.name = name.toString();
    s.alert = o.value(key("alert")).toString();
    // Only the id and the name are required. A missing count becomes 0 and missing texts become
    // empty, which searchPath later leaves out as filters that are not set.
    s.newCount = o.value(key("new_count")).toInteger();
    const QJsonObject q = o.value(key("query")).toObject();
    s.query.words = q.value(key("q")).toString();
    s.query.category = q.value(key("category")).toString();
    s.query.selling = q.value(key("selling")).toString();
    s.query.currency = q.value(key("currency")).toString();
    s.query.minPrice = textForm(q.value(key("min_price")));
    s.query.maxPrice = textForm(q.value(key("max_price")));
    return s;
}

QCoro::Task<ListData<SavedSearch>> savedSearches(Session &session, std::optional<QString> token, Caller caller)
{
    const ApiReply reply =
        co_await fetch(session, ApiRequest::get(QStringLiteral("saved-searches"), std::move(token)), caller, false);
    // One unreadable record makes the whole list Malformed instead of being dropped silently. An
    // empty array is a List without items; null never gets as far as this reader.
    co_return strictList<SavedSearch>(reply.data(), [](const QJsonValue &data) -> std::optional<QList<SavedSearch>> {
        if (!data.isArray())
            return std::nullopt;
        QList<SavedSearch> out;
        for (const QJsonValue &v : data.toArray()) {
            std::optional<SavedSearch> s = SavedSearch::fromJson(v);
            if (!s)
                return std::nullopt;
            out.push_back(std::move(*s));
        }
        return out;
    });
}

// Asks for at most 100 matches and follows no cursor, so it can return fewer than the search's
// count of new ones.
QCoro::Task<ListData<ListingTile>> newMatches(Session &session, qint64 id, std::optional<QString> token, Caller caller)
{
    const ApiReply reply = co_await fetch(
        session, ApiRequest::get(QStringLiteral("saved-searches/%1/new?limit=100").arg(id), std::move(token)), caller,
        false);
    co_return strictList<ListingTile>(reply.data(), listingTilesFromJson);
}

QCoro::Task<QJsonValue> saveSearch(Session &session, QString name, SearchQuery query, QString alert, Caller caller)
{
    FormFields fields = {{QStringLiteral("name"), name}};
    const QPair<const char *, QString> members[] = {
        {"q", query.words},           {"category", query.category},  {"selling", query.selling},
        {"currency", query.currency}, {"min_price", query.minPrice}, {"max_price", query.maxPrice}};
    // Filters left empty are not sent. Words "lamp" with a highest price of "50" give the fields
    // name, q, max_price and alert, in that order.
    for (const auto &[member, value] : members)
        if (!value.isEmpty())
            fields.push_back({QLatin1String(member), value});
    // Sent in every case, even when empty, unlike the filters above.
    fields.push_back({QStringLiteral("alert"), alert});
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("saved-searches"), std::move(token), std::move(fields)), caller, true);
    co_return reply.data();
}

QCoro::Task<QJsonValue> updateSavedSearch(Session &session, qint64 id, FormFields fields, Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session,
        ApiRequest::post(QStringLiteral("saved-searches/%1/update").arg(id), std::move(token), std::move(fields)),
        caller, true);
    co_return reply.data();
}

QCoro::Task<QJsonValue> deleteSavedSearch(Session &session, qint64 id, Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("saved-searches/%1/delete").arg(id), std::move(token), FormFields {}),
        caller, true);
    co_return reply.data();
}

// Changes the service's side only: a count in a SavedSearch fetched earlier stays as it was until
// the list is asked for again.
QCoro::Task<QJsonValue> markSavedSearchSeen(Session &session, qint64 id, Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session, ApiRequest::post(QStringLiteral("saved-searches/%1/seen").arg(id), std::move(token), FormFields {}),
        caller, true);
    co_return reply.data();
}

// A single request, unlike myListings and purchases: a "next" in the reply is not followed.
QCoro::Task<ListData<Listing>> watchlist(Session &session, Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply =
        co_await fetch(session, ApiRequest::get(QStringLiteral("watchlist"), std::move(token)), caller, false);
    co_return strictList<Listing>(reply.data(), listingsFromJson);
}

// Adding and removing share one path and differ only in the "/delete" that unwatch appends. Both
// send an empty form, and the slug is encoded as a single segment.
QCoro::Task<QJsonValue> watch(Session &session, QString slug, Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session,
        ApiRequest::post(QStringLiteral("watchlist/") + Backend::pathSegment(slug), std::move(token), FormFields {}),
        caller, true);
    co_return reply.data();
}

QCoro::Task<QJsonValue> unwatch(Session &session, QString slug, Caller caller)
{
    std::optional<QString> token = co_await tokenOf(session);
    const ApiReply reply = co_await fetch(
        session,
        ApiRequest::post(QStringLiteral("watchlist/") + Backend::pathSegment(slug) + QStringLiteral("/delete"),
                         std::move(token), FormFields {}),
        caller, true);
    co_return reply.data();
}

} // namespace tolvana::api
