/*
 * Adds, orders and removes the pictures and PDF documents of a listing, for its owner only. An
 * upload passes cheap checks in a read, then the costly look at its bytes outside any transaction,
 * then has its files stored, and last gets its row in a write that repeats the checks. A file and
 * its row are not one transaction, so files are written before the row that names them and removed
 * after that row is gone. Each change ends with a refresh of the listing's media and a reply that
 * shows the listing as it now is.
 */
#include "domain/listing_media.h"

#include <algorithm>
#include <set>

#include "deadline.h"
#include "domain/quotas.h"
#include "store/account_event_store.h"
#include "store/media_store.h"
#include "store/product_store.h"
#include "store/user_store.h"

namespace tolvana {

using nlohmann::json;

PictureRules uploadRules(const Settings &settings, bool profile)
{
    PictureRules rules;
    // Widened before the shift: 2048 MiB is 2^31 bytes, which a 32-bit int could not hold.
    rules.limits.memoryBytes = static_cast<std::size_t>(settings.pictureMemoryMiB) << 20;
    rules.limits.timeBudget = std::chrono::milliseconds(settings.pictureTimeoutMs);
    if (profile) {
        rules.limits.maxSide = kMaxPictureSide;
        rules.thumbSide = 0;
        rules.webp = false;
    } else {
        rules.limits.maxSide = 1 << 16;
    }
    return rules;
}

namespace {

Reply fieldError(const char *field, const std::string &message)
{
    FieldErrors errors;
    errors.add(field, message);
    return errors.reply();
}

// A picture's or document's number in a path: digits only.
std::optional<std::int64_t> idOf(const std::string &text)
{
    // The empty text is refused by itself, since all_of is true for it. Eighteen digits fit a
    // signed 64-bit number whatever they are; nineteen might not.
    if (text.empty() || text.size() > 18
        || !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return std::nullopt;
    return parseInteger(text);
}

} // namespace

// Gives the listing's id, or the reply that refuses the caller: 404 for an unknown slug, 403 for
// someone else's listing. It reads through the connection it is given, so a write that calls it
// decides on what its own transaction sees.
std::variant<std::int64_t, Reply> ListingMedia::owned(db::Connection &c, const Caller &caller, const std::string &slug)
{
    auto product = ProductStore(c).bySlug(slug);
    if (!product)
        return notFound();
    if (product->userId != caller.id)
        return messageReply(403, "This listing is not yours.");
    return product->id;
}

std::optional<Reply> ListingMedia::overRate(db::Connection &c, std::int64_t userId)
{
    // The same sliding hour that countUpload holds the upload to, looked at before any work.
    const int perHour = ctx_.settings.uploadsPerHour;
    // A limit of zero or less turns the rate off.
    if (perHour <= 0)
        return std::nullopt;
    const std::int64_t now = ctx_.now();
    // One look at the nth newest upload replaces a count: with a limit of 20, the user is over the
    // rate exactly when the 20th newest is less than an hour old. With fewer than 20 there is no
    // such upload, and one exactly 3600 seconds old no longer counts.
    auto nth = AccountEventStore(c).nthNewest(userId, "upload", perHour);
    if (!nth || *nth <= now - 3600)
        return std::nullopt;
    Reply r = messageReply(
        429, "You have uploaded " + std::to_string(perHour) + " files within the hour. Please try again later.");
    // The wait lasts until that upload leaves the hour: one made 3000 seconds ago gives 600
    // seconds.
    r.retryAfter = std::max<std::int64_t>(*nth + 3600 - now, 1);
    return r;
}

// Spares the server the decoding of an upload that would be refused anyway. Its answer is not
// final, as other uploads may finish in the meantime, so the write that adds the row checks
// ownership, number and rate again.
std::optional<Reply> ListingMedia::refusedBeforeWork(const Caller &caller, const std::string &slug, bool picture)
{
    return ctx_.db.read([&](db::Connection &c) -> std::optional<Reply> {
        auto id = owned(c, caller, slug);
        if (auto *refused = std::get_if<Reply>(&id))
            return *refused;
        MediaStore media(c);
        const auto productId = std::get<std::int64_t>(id);
        if (picture && media.pictures(productId).size() >= static_cast<std::size_t>(kMaxListingPictures))
            return fieldError("picture", "A listing has at most " + std::to_string(kMaxListingPictures) + " pictures.");
        if (!picture && media.documents(productId).size() >= static_cast<std::size_t>(kMaxListingDocuments))
            return fieldError("document",
                              "A listing has at most " + std::to_string(kMaxListingDocuments) + " documents.");
        return overRate(c, caller.id);
    });
}

// Reads the listing through the connection of the write under way, so the reply already shows the
// change just made. The listing must exist: value() throws otherwise.
Reply ListingMedia::listingReply(db::Connection &c, std::int64_t productId)
{
    return jsonReply(200, json {{"data", views_.ownProduct(ProductStore(c).byId(productId).value())}});
}

// Both names may stand for one file, which is then removed once. Either may still be empty when
// storing a file failed.
void ListingMedia::removeStored(const std::optional<std::string> &display, const std::optional<std::string> &thumb)
{
    files_.remove(display);
    if (thumb != display)
        files_.remove(thumb);
}

Reply ListingMedia::addPicture(const Caller &caller, const std::string &slug, const std::string &contentType,
                               const std::string &body)
{
    const PictureFormat declared = pictureFormatNamed(contentType);
    if (declared == PictureFormat::None)
        return messageReply(415, "Send the picture as image/jpeg, image/png or image/webp.");
    // Asked before the body is looked at, so a caller who does not own the listing learns nothing
    // but that.
    if (auto refused = refusedBeforeWork(caller, slug, true))
        return *refused;
    if (body.empty())
        return fieldError("picture", "The picture field is required.");
    // The label must be true: what is served says what the bytes are, and nothing else.
    if (pictureFormatOf(body) != declared)
        return messageReply(
            415, "The picture is not the " + contentType.substr(0, contentType.find(';')) + " its Content-Type names.");

    PreparedPicture picture;
    try {
        // Decoding can take long, so it runs with no transaction open.
        picture = preparePicture(body, uploadRules(ctx_.settings, false));
    } catch (const DecodingBusy &) {
        return busy();
    }
    switch (picture.fault) {
    case PictureFault::None:
        break;
    case PictureFault::NotAPicture:
    case PictureFault::Damaged:
        return fieldError("picture", "The picture is damaged or incomplete.");
    case PictureFault::TooLarge:
        return fieldError("picture", "The picture may not be larger than 40 megapixels.");
    case PictureFault::TooCostly:
        return fieldError("picture",
                          "The picture takes too much work to decode. Save it again as an ordinary JPEG, PNG or WebP.");
    case PictureFault::Mixed:
        return fieldError("picture",
                          "The picture holds more than a picture. Save it again as an ordinary JPEG, PNG or WebP.");
    // Thrown rather than returned as a field error: the time ran out, which says nothing about the
    // picture.
    case PictureFault::Stopped:
        throw DeadlinePassed();
    }

    // Declared outside the try, so that the catch knows which files were already stored when
    // something threw.
    std::optional<std::string> display, thumb;
    try {
        display = files_.add("products", picture.display.bytes, picture.display.extension);
        // A picture no larger than a thumbnail is one picture: kept once, named by both.
        thumb = picture.thumb.bytes == picture.display.bytes
            ? display
            : files_.add("products", picture.thumb.bytes, picture.thumb.extension);
        Reply reply = ctx_.db.write([&](db::Connection &c) {
            auto id = owned(c, caller, slug);
            if (auto *refused = std::get_if<Reply>(&id))
                return *refused;
            const auto productId = std::get<std::int64_t>(id);
            MediaStore media(c);
            // Looked at before countUpload, so that a picture refused for a full listing does not
            // use up the user's hourly rate.
            if (media.pictures(productId).size() >= static_cast<std::size_t>(kMaxListingPictures))
                return fieldError("picture",
                                  "A listing has at most " + std::to_string(kMaxListingPictures) + " pictures.");
            // Counted with this transaction; one account's uploads are counted one after the other.
            if (auto refused = countUpload(ctx_, c, caller.id))
                return *refused;
            ListingPicture row;
            row.display = *display;
            row.thumb = *thumb;
            row.width = picture.display.width;
            row.height = picture.display.height;
            media.addPicture(productId, row, ctx_.now());
            media.refresh(productId);
            return listingReply(c, productId);
        });
        // A refusal inside the write comes back as an ordinary reply and not as an exception, so
        // the catch below does not see it and the files are removed here.
        if (reply.status != 200)
            removeStored(display, thumb);
        return reply;
    } catch (...) {
        removeStored(display, thumb);
        throw;
    }
}

// The shared part of removing a picture or a document. `remove` gets the listing's id and the
// number from the path, and tells whether a row was removed; when it says no, the answer is 404
// and nothing is refreshed.
Reply ListingMedia::removeOwned(const Caller &caller, const std::string &slug, const std::string &idText,
                                const std::function<bool(MediaStore &, std::int64_t, std::int64_t)> &remove)
{
    return ctx_.db.write([&](db::Connection &c) {
        auto id = owned(c, caller, slug);
        if (auto *refused = std::get_if<Reply>(&id))
            return *refused;
        const auto productId = std::get<std::int64_t>(id);
        // Text that is not a number gets the same 404 as an unknown number, and `remove` is not
        // called for it.
        auto mediaId = idOf(idText);
        MediaStore media(c);
        if (!mediaId || !remove(media, productId, *mediaId))
            return notFound();
        media.refresh(productId);
        return listingReply(c, productId);
    });
}

Reply ListingMedia::removePicture(const Caller &caller, const std::string &slug, const std::string &idText)
{
    // Filled inside the write and used after it. If the write throws, the files stay, since the
    // rows that name them may still be there.
    std::optional<ListingPicture> removed;
    Reply reply = removeOwned(caller, slug, idText, [&](MediaStore &media, std::int64_t productId, std::int64_t id) {
        removed = media.removePicture(productId, id);
        return removed.has_value();
    });
    if (removed)
        removeStored(removed->display, removed->thumb);
    return reply;
}

Reply ListingMedia::orderPictures(const Caller &caller, const std::string &slug, const Form &form)
{
    return ctx_.db.write([&](db::Connection &c) {
        auto id = owned(c, caller, slug);
        if (auto *refused = std::get_if<Reply>(&id))
            return *refused;
        const auto productId = std::get<std::int64_t>(id);
        MediaStore media(c);
        std::set<std::int64_t> current;
        for (const auto &p : media.pictures(productId))
            current.insert(p.id);
        std::vector<std::int64_t> ids;
        const std::string &text = form.get("ids");
        std::size_t start = 0;
        // The end of the text counts as a last comma. "7,9" gives 7, then 9, and start becomes 4,
        // past the size of 3. "7," leaves start equal to the size, so the empty piece after the
        // comma is still read and refused.
        while (!text.empty() && start <= text.size()) {
            const std::size_t comma = std::min(text.find(',', start), text.size());
            auto n = idOf(text.substr(start, comma - start));
            if (!n) {
                // One bad piece voids the whole list; the empty list is refused below.
                ids.clear();
                break;
            }
            ids.push_back(*n);
            start = comma + 1;
        }
        const std::set<std::int64_t> given(ids.begin(), ids.end());
        // The new order must be a permutation of the pictures there are. "7,7,9" fails as its set
        // is smaller than its list, and a missing or foreign id fails the comparison with
        // `current`. The empty list needs its own test, because for a listing without pictures it
        // would equal `current`.
        if (ids.empty() || given.size() != ids.size() || given != current)
            return fieldError("ids", "The ids must list every picture of the listing once, separated by commas.");
        media.orderPictures(productId, ids);
        media.refresh(productId);
        return listingReply(c, productId);
    });
}

Reply ListingMedia::addDocument(const Caller &caller, const std::string &slug, const std::string &givenName,
                                const std::string &contentType, const std::string &body)
{
    // Parameters and case do not matter: "Application/PDF; x=1" becomes "application/pdf".
    const std::string type = asciiLower(contentType.substr(0, contentType.find(';')));
    // A missing or general type is let through, since checkPdf judges the bytes themselves later.
    if (!type.empty() && type != "application/pdf" && type != "application/octet-stream")
        return messageReply(415, "Send the document as application/pdf.");
    if (auto refused = refusedBeforeWork(caller, slug, false))
        return *refused;
    if (givenName.empty())
        return fieldError("name", "The name field is required.");
    if (!isValidUtf8(givenName))
        return fieldError("name", "The name must be UTF-8 text.");
    const std::string name = sanitiseDocumentName(givenName);
    // Tested again after sanitising, which can leave nothing of a name that was not empty.
    if (name.empty())
        return fieldError("name", "The name must name a file.");
    if (body.empty())
        return fieldError("document", "The document field is required.");
    DocumentFault fault;
    try {
        fault = checkPdf(body);
    } catch (const DecodingBusy &) {
        return busy();
    }
    switch (fault) {
    case DocumentFault::None:
        break;
    case DocumentFault::NotAPdf:
        return fieldError("document", "The document must be a PDF that opens as it is.");
    case DocumentFault::Encrypted:
        return fieldError("document", "The document is encrypted. Attach it without a password.");
    case DocumentFault::Stopped:
        throw DeadlinePassed();
    }

    // Kept outside the try for the same reason as in addPicture: both a refusal and an exception
    // must remove the stored file.
    std::optional<std::string> file;
    try {
        file = files_.add("documents", body, ".pdf");
        Reply reply = ctx_.db.write([&](db::Connection &c) {
            auto id = owned(c, caller, slug);
            if (auto *refused = std::get_if<Reply>(&id))
                return *refused;
            const auto productId = std::get<std::int64_t>(id);
            MediaStore media(c);
            // The number seen by refusedBeforeWork may be out of date by now; this one is read in
            // the transaction that adds the row.
            if (media.documents(productId).size() >= static_cast<std::size_t>(kMaxListingDocuments))
                return fieldError("document",
                                  "A listing has at most " + std::to_string(kMaxListingDocuments) + " documents.");
            if (auto refused = countUpload(ctx_, c, caller.id))
                return *refused;
            ListingDocument row;
            row.name = name;
            row.file = *file;
            row.bytes = static_cast<std::int64_t>(body.size());
            media.addDocument(productId, row, ctx_.now());
            media.refresh(productId);
            return listingReply(c, productId);
        });
        if (reply.status != 200)
            files_.remove(file);
        return reply;
    } catch (...) {
        files_.remove(file);
        throw;
    }
}

Reply ListingMedia::removeDocument(const Caller &caller, const std::string &slug, const std::string &idText)
{
    std::optional<ListingDocument> removed;
    Reply reply = removeOwned(caller, slug, idText, [&](MediaStore &media, std::int64_t productId, std::int64_t id) {
        removed = media.removeDocument(productId, id);
        return removed.has_value();
    });
    // Set only when a row was removed, and reached only once the write has returned.
    if (removed)
        files_.remove(removed->file);
    return reply;
}

// Finds the name a document was attached under from the name of its stored file; nothing when no
// document has that file.
std::optional<std::string> ListingMedia::documentName(const std::string &file)
{
    auto document = ctx_.db.read([&](db::Connection &c) { return MediaStore(c).documentByFile(file); });
    if (!document)
        return std::nullopt;
    return document->name;
}

} // namespace tolvana
