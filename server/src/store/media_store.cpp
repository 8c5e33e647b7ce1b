/*
 * Keeps the pictures and documents of a product as table rows, plus a JSON copy of both lists on
 * the product's own row. Adding, removing and reordering change only the listing tables, so
 * refresh has to run afterwards to carry the result into products. No transaction is begun here: a
 * caller that needs a change and its refresh to land together must open one on the same
 * connection.
 */
#include "store/media_store.h"

#include <nlohmann/json.hpp>

namespace tolvana {

using nlohmann::json;

// Equal positions can occur after a partial reorder, so id breaks the tie and keeps the order
// stable.
std::vector<ListingPicture> MediaStore::pictures(std::int64_t productId)
{
    std::vector<ListingPicture> out;
    for (const auto &r : c_.exec("SELECT id, display, thumb, width, height FROM listing_pictures "
                                 "WHERE product_id = $1 ORDER BY position, id",
                                 {productId}))
        out.push_back({r.integer(0), r.text(1), r.text(2), r.integer(3), r.integer(4)});
    return out;
}

std::vector<ListingDocument> MediaStore::documents(std::int64_t productId)
{
    std::vector<ListingDocument> out;
    for (const auto &r :
         c_.exec("SELECT id, name, file, bytes FROM listing_documents WHERE product_id = $1 ORDER BY id", {productId}))
        out.push_back({r.integer(0), r.text(1), r.text(2), r.integer(3)});
    return out;
}

// The new picture goes last, one past the product's highest position: 1, 2, 5 gives 6, and a
// product without pictures gives 0 + 1 = 1. The id in p is ignored; the database's own is
// returned.
std::int64_t MediaStore::addPicture(std::int64_t productId, const ListingPicture &p, std::int64_t now)
{
    return c_
        .exec("INSERT INTO listing_pictures (product_id, position, display, thumb, width, height, created_at) "
              "VALUES ($1, (SELECT COALESCE(MAX(position), 0) + 1 FROM listing_pictures WHERE product_id = $1), "
              "$2, $3, $4, $5, $6) RETURNING id",
              {productId, p.display, p.thumb, p.width, p.height, now})
        .at(0)
        .integer(0);
}

// An id that belongs to another product matches nothing and gives nullopt. RETURNING hands back
// the file names, which can't be looked up once the row is gone.
std::optional<ListingPicture> MediaStore::removePicture(std::int64_t productId, std::int64_t id)
{
    auto rows = c_.exec("DELETE FROM listing_pictures WHERE product_id = $1 AND id = $2 "
                        "RETURNING id, display, thumb, width, height",
                        {productId, id});
    if (rows.empty())
        return std::nullopt;
    return ListingPicture {rows[0].integer(0), rows[0].text(1), rows[0].text(2), rows[0].integer(3),
                           rows[0].integer(4)};
}

// Ids 7, 3 get positions 1, 2. An id of another product changes nothing but still uses up a
// number; pictures left out keep their old position.
void MediaStore::orderPictures(std::int64_t productId, const std::vector<std::int64_t> &ids)
{
    std::int64_t position = 1;
    for (std::int64_t id : ids)
        c_.exec("UPDATE listing_pictures SET position = $1 WHERE product_id = $2 AND id = $3",
                {position++, productId, id});
}

std::int64_t MediaStore::addDocument(std::int64_t productId, const ListingDocument &d, std::int64_t now)
{
    return c_
        .exec("INSERT INTO listing_documents (product_id, name, file, bytes, created_at) VALUES ($1, $2, $3, $4, $5) "
              "RETURNING id",
              {productId, d.name, d.file, d.bytes, now})
        .at(0)
        .integer(0);
}

std::optional<ListingDocument> MediaStore::removeDocument(std::int64_t productId, std::int64_t id)
{
    auto rows =
        c_.exec("DELETE FROM listing_documents WHERE product_id = $1 AND id = $2 RETURNING id, name, file, bytes",
                {productId, id});
    if (rows.empty())
        return std::nullopt;
    return ListingDocument {rows[0].integer(0), rows[0].text(1), rows[0].text(2), rows[0].integer(3)};
}

std::optional<ListingDocument> MediaStore::documentByFile(const std::string &file)
{
    auto rows = c_.exec("SELECT id, name, file, bytes FROM listing_documents WHERE file = $1", {file});
    if (rows.empty())
        return std::nullopt;
    return ListingDocument {rows[0].integer(0), rows[0].text(1), rows[0].text(2), rows[0].integer(3)};
}

void MediaStore::refresh(std::int64_t productId)
{
    // Starting from array() makes an empty list come out as [] and not null.
    json pictureList = json::array(), documentList = json::array();
    const auto all = pictures(productId);
    for (const auto &p : all)
        pictureList.push_back(
            {{"id", p.id}, {"display", p.display}, {"thumb", p.thumb}, {"width", p.width}, {"height", p.height}});
    for (const auto &d : documents(productId))
        documentList.push_back({{"id", d.id}, {"name", d.name}, {"file", d.file}, {"bytes", d.bytes}});
    const std::string media = json {{"pictures", pictureList}, {"documents", documentList}}.dump();
    // The first picture in order doubles as the product's photo, which becomes NULL when none is
    // left.
    c_.exec("UPDATE products SET media = $1, photo = $2 WHERE id = $3",
            {media, all.empty() ? db::Param(nullptr) : db::Param(all.front().display), productId});
}

std::vector<std::string> MediaStore::storedNames(std::int64_t productId)
{
    std::vector<std::string> names;
    for (const auto &p : pictures(productId)) {
        names.push_back(p.display);
        // A picture may use one file for both sizes, which is then listed once.
        if (p.thumb != p.display)
            names.push_back(p.thumb);
    }
    for (const auto &d : documents(productId))
        names.push_back(d.file);
    return names;
}

} // namespace tolvana
