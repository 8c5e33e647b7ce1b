#pragma once

#include "api/session.h"
#include "records/category.h"
#include "records/listing.h"
#include "records/purchase.h"
#include "records/userprofile.h"
#include "wire/backend.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <optional>

// The service's endpoints as typed calls. Each call goes out with the session's client through the
// backend access, judges the reply and hands back decoded records; a balance in the reply is kept
// by the session, and a refused token on the endpoints that sign out on 401 signs out through it.
// Nothing else in the App builds a request.
namespace tolvana::api {

// Who asks: the object whose end cancels the request (a screen's state or one of its lists). A
// screen's state asks as itself: on the endpoints that sign out on 401, its route (the `routeId`
// property of every screen's state) says over which screen the login screen opens.
using Caller = QObject *;

// The "data" list of a reply: not there yet (null or missing), a list, or something else.
template <typename T> struct ListData {
    enum class Shape { Missing, List, Malformed };
    Shape shape = Shape::Missing;
    QList<T> items;
};

// GET "categories". Records without a text name or slug are left out; the others are listed.
QCoro::Task<ListData<Category>> categories(Session &session, Caller caller);

// GET "categories/<slug>": the category's name (text, or the call fails) and its listings.
struct CategoryPage {
    QString name;
    ListData<ListingTile> listings;
    std::optional<QString> next; // the cursor of the following page; nothing on the last page
};
// The first page without a cursor; the page after it with the previous page's "next".
QCoro::Task<CategoryPage> category(Session &session, QString slug, Caller caller, QString cursor = QString());

// GET "products/<slug>" with the token; signs out on 401. The listing, the user's balance in its
// text form and whether the user holds its contact; fails when "data" has no text name or the
// held flag is not a boolean.
struct ListingPage {
    Listing listing;
    QJsonValue data;
    QString unusedTokens;
    bool purchased = false;
};
QCoro::Task<ListingPage> listing(Session &session, QString slug, std::optional<QString> token, Caller caller);

// POST "purchases/buy-info" (product_id) with the token; signs out on 401. Hands back "data".
QCoro::Task<QJsonValue> buyInfo(Session &session, qint64 productId, std::optional<QString> token, Caller caller);

// POST "payment/process-transaction" (currency, tokens, title) with the token: the checkout token
// (the reply's "data2" as received). A 401 signs out; every status but 200 fails (ApiError, with
// its status: a 500 is the service's own failure).
QCoro::Task<QJsonValue> checkoutToken(Session &session, QString currency, QString tokens, QString title,
                                      std::optional<QString> token, Caller caller);

// POST "auth/user" (no body) with the token; signs out on 401. The record and the balance the
// service reports beside it ("unusedTokens", as received).
struct ProfileReply {
    UserProfile profile;
    QJsonValue data;
    QJsonValue unusedTokens;
};
QCoro::Task<ProfileReply> profile(Session &session, std::optional<QString> token, Caller caller);

// GET "auth/tokens" with the token: the balance (kept by the session as well) and what moved it,
// newest first. With `signOutOn401`, a refused token signs out; every status but 200 fails.
struct TokenWallet {
    QJsonValue balance;
    ListData<TokenEntry> history;
};
QCoro::Task<TokenWallet> tokenWallet(Session &session, std::optional<QString> token, Caller caller,
                                     bool signOutOn401 = true);

// POST "auth/update" with the form fields and the token; signs out on 401. Hands back "data".
// A refused field (the current password that a new e-mail address or password needs, say) fails
// with ApiError(Validation) and the service's messages by field.
QCoro::Task<QJsonValue> updateProfile(Session &session, FormFields fields, std::optional<QString> token, Caller caller);

// GET "products/my-products" with the session's token (no sign-out).
QCoro::Task<ListData<Listing>> myListings(Session &session, Caller caller);

// GET "purchases" with the session's token (no sign-out).
QCoro::Task<ListData<Purchase>> purchases(Session &session, Caller caller);

// POST "products/new" with the form fields and the token (no sign-out). Hands back "data".
QCoro::Task<QJsonValue> storeListing(Session &session, FormFields fields, std::optional<QString> token, Caller caller);

// The owner's work on one of their listings, each with the session's token; a 401 signs out, a
// refused field fails with ApiError(Validation). Each hands back the reply's "data" (the listing
// as it now is, where the service sends it).
// POST "products/SLUG/update" with the nine members of a new listing.
QCoro::Task<QJsonValue> updateListing(Session &session, QString slug, FormFields fields, Caller caller);
// POST "products/SLUG/<action>": "close", "reopen", "renew" or "delete".
QCoro::Task<QJsonValue> listingAction(Session &session, QString slug, QString action, Caller caller);
// A body sent as it is: a picture or a document, from a file or a buffer, and who is told how
// much of it has gone.
struct Upload {
    std::shared_ptr<QIODevice> body;
    QByteArray contentType;
    std::function<void(qint64, qint64)> progress;
};
// POST "products/SLUG/pictures", the picture as the body.
QCoro::Task<QJsonValue> addPicture(Session &session, QString slug, Upload upload, Caller caller);
// POST "products/SLUG/pictures/ID/delete".
QCoro::Task<QJsonValue> removePicture(Session &session, QString slug, QString id, Caller caller);
// POST "products/SLUG/pictures/order" with "ids": every picture's id, in the new order.
QCoro::Task<QJsonValue> orderPictures(Session &session, QString slug, QStringList ids, Caller caller);
// POST "products/SLUG/documents?name=NAME", the PDF as the body.
QCoro::Task<QJsonValue> addDocument(Session &session, QString slug, QString name, Upload upload, Caller caller);
// POST "products/SLUG/documents/ID/delete".
QCoro::Task<QJsonValue> removeDocument(Session &session, QString slug, QString id, Caller caller);
// A document of a listing, fetched into `sink` with the session's client and token.
QCoro::Task<> fetchDocument(Session &session, QUrl url, QIODevice *sink, std::function<void(qint64, qint64)> progress,
                            Caller caller);

// POST "products/SLUG/report" with "reason" and "details" and the session's token; signs out on
// 401. Hands back "data". A refused reason or details fails with ApiError(Validation).
QCoro::Task<QJsonValue> reportListing(Session &session, QString slug, QString reason, QString details, Caller caller);

// GET "search": published listings by words and filters, one page at a time; no token. Every
// member left empty is left out of the request, so the service applies its own default.
struct SearchQuery {
    QString words;    // "q"
    QString category; // a category's slug
    QString selling;  // "1" offers, "0" requests
    QString currency; // "USD", "EUR", ...
    QString minPrice; // inclusive, in the listing's own currency
    QString maxPrice;
    QString sort;   // "relevance", "newest", "price_asc", "price_desc"
    int limit = 0;  // 1..100; 0: the service's default
    QString cursor; // the previous page's "next"
};
// The request path with its query, each value percent-encoded ("search?q=copper%20pipe&sort=...").
QString searchPath(const SearchQuery &query);
struct SearchPage {
    ListData<Listing> listings;
    std::optional<QString> next; // the cursor of the following page; nothing on the last page
};
QCoro::Task<SearchPage> searchListings(Session &session, SearchQuery query, Caller caller);

// POST "auth/register" / "auth/login" with the form fields. The reply's "data", and its top-level
// "token" when that is text.
struct SignInReply {
    QJsonValue data;
    std::optional<QString> token;
};
QCoro::Task<SignInReply> registerAccount(Session &session, FormFields fields, Caller caller);
QCoro::Task<SignInReply> login(Session &session, FormFields fields, Caller caller);

// GET "auth/logout" with the token. A 200 resets the sign-in state; a 401 too (the service no
// longer knows the token); both go through the Session. Other statuses fail and change nothing.
QCoro::Task<QJsonValue> logout(Session &session, std::optional<QString> token, Caller caller);

// The account through e-mail.
// POST "auth/forgot" (email): the service sends a reset code when the address has an account and
// answers alike when it has none. Hands back "data".
QCoro::Task<QJsonValue> forgotPassword(Session &session, FormFields fields, Caller caller);
// POST "auth/reset" (email, code, password, password_confirmation): a new password by the code,
// answered like a sign-in.
QCoro::Task<SignInReply> resetPassword(Session &session, FormFields fields, Caller caller);
// POST "auth/verify-email" (code) with the session's token; signs out on 401. The user's record
// as the service now describes it, which the session keeps.
QCoro::Task<QJsonValue> verifyEmail(Session &session, QString code, Caller caller);
// POST "auth/resend-verification" (no body) with the session's token; signs out on 401.
QCoro::Task<QJsonValue> resendVerification(Session &session, Caller caller);
// POST "auth/delete" (password) with the session's token. A wrong password fails with the
// service's message on "password"; a 401 signs out.
QCoro::Task<QJsonValue> deleteAccount(Session &session, QString password, Caller caller);
// POST "auth/user" (no body) with the session's token, without signing out on 401: the record,
// which the session keeps, for screens that only show something about the user.
QCoro::Task<UserProfile> currentUser(Session &session, Caller caller);
// GET "auth/export" with the session's token; signs out on 401. The whole reply, as JSON text.
QCoro::Task<QByteArray> exportAccount(Session &session, Caller caller);

// One of the user's token purchases as the service reports it: "pending", "completed",
// "cancelled", "failed", "refunded" …, and the tokens it buys.
struct PaymentState {
    QString status;
    std::optional<qint64> tokens;
};
// GET "payment/ID" with the session's token, without signing out on 401 (the link that asks came
// from outside). The reply's balance is kept by the session.
QCoro::Task<PaymentState> paymentState(Session &session, qint64 id, Caller caller);

// A saved search as GET "saved-searches" lists it: its query in api/search's terms, its alert
// ("off", "app", "daily", "instant") and how many of its matches are new.
struct SavedSearch {
    qint64 id = 0;
    QString name;
    QString alert;
    qint64 newCount = 0;
    SearchQuery query; // without sort, limit and cursor

    // Nothing when the record has no whole-number id or no text name.
    static std::optional<SavedSearch> fromJson(const QJsonValue &value);
};
// GET "saved-searches" with the token (no sign-out: the App asks it in the background).
QCoro::Task<ListData<SavedSearch>> savedSearches(Session &session, std::optional<QString> token, Caller caller);
// GET "saved-searches/ID/new": the first page of the search's new matches, most recent first.
QCoro::Task<ListData<ListingTile>> newMatches(Session &session, qint64 id, std::optional<QString> token, Caller caller);
// POST "saved-searches" (name, the query's words and filters, alert) with the session's token;
// signs out on 401. A refused field fails with ApiError(Validation). Hands back "data".
QCoro::Task<QJsonValue> saveSearch(Session &session, QString name, SearchQuery query, QString alert, Caller caller);
// POST "saved-searches/ID/update" (name, alert), ".../delete" and ".../seen" with the session's
// token; they sign out on 401.
QCoro::Task<QJsonValue> updateSavedSearch(Session &session, qint64 id, FormFields fields, Caller caller);
QCoro::Task<QJsonValue> deleteSavedSearch(Session &session, qint64 id, Caller caller);
QCoro::Task<QJsonValue> markSavedSearchSeen(Session &session, qint64 id, Caller caller);

// GET "watchlist" with the session's token (no sign-out): the watched listings, each with its state.
QCoro::Task<ListData<Listing>> watchlist(Session &session, Caller caller);
// POST "watchlist/SLUG" / "watchlist/SLUG/delete" with the session's token; sign out on 401.
QCoro::Task<QJsonValue> watch(Session &session, QString slug, Caller caller);
QCoro::Task<QJsonValue> unwatch(Session &session, QString slug, Caller caller);

} // namespace tolvana::api
