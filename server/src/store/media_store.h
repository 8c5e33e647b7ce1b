// A listing's own pictures and documents (tables `listing_pictures` and `listing_documents`,
// their bytes in `pictures`), and the copy of
// both lists that a listing's record carries (`products.media`, with `products.photo` the
// first picture's display size), rewritten in the transaction of every change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace tolvana {

struct ListingPicture {
    std::int64_t id = 0;
    std::string display, thumb; // names in `pictures`
    std::int64_t width = 0, height = 0;
};

struct ListingDocument {
    std::int64_t id = 0;
    std::string name; // as the seller named it, made safe
    std::string file; // its name in `pictures`
    std::int64_t bytes = 0;
};

class MediaStore {
public:
    explicit MediaStore(db::Connection &c) : c_(c) { }

    std::vector<ListingPicture> pictures(std::int64_t productId);
    std::vector<ListingDocument> documents(std::int64_t productId);
    // Appended after the listing's other pictures.
    std::int64_t addPicture(std::int64_t productId, const ListingPicture &picture, std::int64_t now);
    // The removed picture; nothing when the listing has none of that id.
    std::optional<ListingPicture> removePicture(std::int64_t productId, std::int64_t id);
    // `ids` are the listing's picture ids, each once, in their new order.
    void orderPictures(std::int64_t productId, const std::vector<std::int64_t> &ids);
    std::int64_t addDocument(std::int64_t productId, const ListingDocument &document, std::int64_t now);
    std::optional<ListingDocument> removeDocument(std::int64_t productId, std::int64_t id);
    // The document stored under `file`, for serving it with its name.
    std::optional<ListingDocument> documentByFile(const std::string &file);

    // Rewrites the listing's copy of its lists (and its photo) from the tables.
    void refresh(std::int64_t productId);
    // Listings that have a photo of their own from before pictures were kept per listing (the
    // demo listings) get it as their first picture; `size` reads a stored picture's width and
    // height. Returns how many.
    template <class Size> int adoptPhotos(Size size, std::int64_t now);

    // Every stored name of the listing's pictures and documents (to remove them with it).
    std::vector<std::string> storedNames(std::int64_t productId);

private:
    db::Connection &c_;
};

template <class Size> int MediaStore::adoptPhotos(Size size, std::int64_t now)
{
    int adopted = 0;
    const auto rows = c_.exec("SELECT p.id, p.photo, b.bytes FROM products p JOIN pictures b ON b.name = p.photo "
                              "WHERE p.media IS NULL AND NOT EXISTS "
                              "(SELECT 1 FROM listing_pictures l WHERE l.product_id = p.id)");
    for (const auto &r : rows) {
        const auto dimensions = size(r.text(2));
        ListingPicture picture;
        picture.display = picture.thumb = r.text(1);
        picture.width = dimensions ? dimensions->first : 0;
        picture.height = dimensions ? dimensions->second : 0;
        addPicture(r.integer(0), picture, now);
        refresh(r.integer(0));
        ++adopted;
    }
    return adopted;
}

} // namespace tolvana
