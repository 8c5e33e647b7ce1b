#include "store/picture_store.h"

#include <ctime>

#include "deadline.h"
#include "png.h"
#include "util.h"

namespace tolvana {

namespace {
bool endsWith(const std::string &s, const char *suffix)
{
    const std::string t(suffix);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}
} // namespace

std::string PictureStore::contentTypeOf(const std::string &name, const std::string &bytes)
{
    switch (sniffImage(bytes)) {
    case ImageKind::Png:
        return "image/png";
    case ImageKind::Jpeg:
        return "image/jpeg";
    case ImageKind::None:
        break;
    }
    if (endsWith(name, ".pdf") && bytes.compare(0, 5, "%PDF-") == 0)
        return "application/pdf";
    if (endsWith(name, ".png"))
        return "image/png";
    if (endsWith(name, ".jpg") || endsWith(name, ".jpeg"))
        return "image/jpeg";
    return "application/octet-stream";
}

bool PictureStore::put(db::Connection &c, const std::string &name, const std::string &bytes, std::int64_t createdAt)
{
    auto rows = c.exec("INSERT INTO pictures (name, content_type, bytes, created_at) VALUES ($1, $2, $3, $4) "
                       "ON CONFLICT (name) DO NOTHING RETURNING name",
                       {name, contentTypeOf(name, bytes), db::Blob {bytes}, createdAt});
    return !rows.empty();
}

std::string PictureStore::add(const std::string &folder, const std::string &bytes, const std::string &extension)
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (;;) {
        std::string name = folder + "/" + randomToken().substr(0, 32) + extension;
        // 128 random bits do not collide; the loop only keeps a name from ever getting new bytes.
        if (db_.write([&](db::Connection &c) { return put(c, name, bytes, now); }))
            return name;
    }
}

void PictureStore::remove(const std::optional<std::string> &name) noexcept
{
    if (!name)
        return;
    try {
        // Undoes what a request stored, also when the request has run past the shutdown deadline.
        UnderDeadline undo(ShutdownDeadline::never());
        db_.write([&](db::Connection &c) { c.exec("DELETE FROM pictures WHERE name = $1", {*name}); });
    } catch (...) {
        // An unreferenced picture left behind wastes space but breaks nothing.
    }
}

std::optional<Picture> PictureStore::get(const std::string &name)
{
    // A picture stored a moment ago may not have reached a replica yet: the primary is asked then.
    auto rows = db_.readReplicated([&](db::Connection &c) {
        auto found = c.exec("SELECT content_type, bytes FROM pictures WHERE name = $1", {name});
        if (found.empty() && db::ReadRouting::onReplica())
            throw db::NotOnReplica();
        return found;
    });
    if (rows.empty())
        return std::nullopt;
    return Picture {rows[0].text(0), rows[0].text(1)};
}

} // namespace tolvana
