// A seller's pictures and documents of their own listing: uploaded one at a time as the request
// body, each decoded or opened within the limits of one upload before it is kept, at most a
// number per listing and per account within an hour.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "domain/context.h"
#include "domain/reply.h"
#include "domain/views.h"
#include "media.h"
#include "store/picture_store.h"
#include "util.h"

namespace tolvana {

class MediaStore;

constexpr int kMaxListingPictures = 8;
constexpr int kMaxListingDocuments = 5;

// The limits of one upload's decode, from the server's settings: listing pictures (JPEG, PNG
// or WebP, at most 40 megapixels, a display size and a thumbnail) or, with `profile`, the
// profile's photo and cover (PNG or JPEG of at most 4096 pixels a side, one size).
PictureRules uploadRules(const Settings &settings, bool profile);

class ListingMedia {
public:
    ListingMedia(Context &context, const Views &views) : ctx_(context), views_(views), files_(context.db) { }

    // `contentType` is the request's; the bytes must be what it names.
    Reply addPicture(const Caller &caller, const std::string &slug, const std::string &contentType,
                     const std::string &body);
    Reply removePicture(const Caller &caller, const std::string &slug, const std::string &id);
    // The form's `ids`: every picture of the listing, comma-separated, in the new order.
    Reply orderPictures(const Caller &caller, const std::string &slug, const Form &form);
    // `name` is the file name the seller gave (the `name` parameter).
    Reply addDocument(const Caller &caller, const std::string &slug, const std::string &name,
                      const std::string &contentType, const std::string &body);
    Reply removeDocument(const Caller &caller, const std::string &slug, const std::string &id);

    // The name a stored document is sent with; nothing when `file` is no listing's document.
    std::optional<std::string> documentName(const std::string &file);

private:
    // The listing's id when it exists and is the caller's; else the reply (404, 403).
    std::variant<std::int64_t, Reply> owned(db::Connection &c, const Caller &caller, const std::string &slug);
    // The reply refusing one more upload of the user within the hour, or nothing: what
    // countUpload would answer, read before any decoding (countUpload counts the upload itself).
    std::optional<Reply> overRate(db::Connection &c, std::int64_t userId);
    // Refusals that need no decoding: the listing, its count and the account's rate.
    std::optional<Reply> refusedBeforeWork(const Caller &caller, const std::string &slug, bool picture);
    // Removes a picture's stored sizes (once when both are one).
    void removeStored(const std::optional<std::string> &display, const std::optional<std::string> &thumb);
    // The listing as its owner reads it now.
    Reply listingReply(db::Connection &c, std::int64_t productId);
    // Removes one picture or document of the caller's listing through `remove` (false: no such
    // one): the listing as it is then, or 404/403.
    Reply removeOwned(const Caller &caller, const std::string &slug, const std::string &id,
                      const std::function<bool(MediaStore &, std::int64_t, std::int64_t)> &remove);

    Context &ctx_;
    const Views &views_;
    PictureStore files_;
};

} // namespace tolvana
