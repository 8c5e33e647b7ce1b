// Uploaded pictures, kept in the database (table `pictures`) so that every instance of the
// server sees every picture, served from /media/NAME. The names are ours, never the user's, and a
// name never gets other bytes: that is what lets replies be cached for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/db.h"

namespace tolvana {

struct Picture {
    std::string contentType;
    std::string bytes;
};

class PictureStore {
public:
    // Each call is a short transaction of its own: a picture is stored before the row that points
    // to it, and removed again when that row is not written.
    explicit PictureStore(db::Database &db) : db_(db) { }

    // Stores the bytes under a fresh random name in `folder`; returns that name ("folder/….png").
    std::string add(const std::string &folder, const std::string &bytes, const std::string &extension);
    // Removes a stored picture; a missing one is no error.
    void remove(const std::optional<std::string> &name) noexcept;
    std::optional<Picture> get(const std::string &name);

    // Stores the bytes under `name` unless a picture of that name exists; returns whether it was
    // added. For the demo pictures and pictures moved in from files.
    static bool put(db::Connection &c, const std::string &name, const std::string &bytes, std::int64_t createdAt);
    // The content type a picture is served with: PNG or JPEG by its bytes, else by its name.
    static std::string contentTypeOf(const std::string &name, const std::string &bytes);

private:
    db::Database &db_;
};

} // namespace tolvana
