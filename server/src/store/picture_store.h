// Uploaded pictures: files under the media directory, served from /media/. The file names are
// ours, never the user's, so nothing sent can steer where a file lands.
#pragma once

#include <optional>
#include <string>

namespace tolvana {

class PictureStore {
public:
  explicit PictureStore(std::string mediaDir) : mediaDir_(std::move(mediaDir)) {}

  // Writes the bytes under a fresh random name in `folder` (through a temporary file, so that a
  // half-written picture is never served); returns the path relative to the media directory.
  std::string add(const std::string &folder, const std::string &bytes, const std::string &extension);
  // Removes a stored picture; a missing one is no error.
  void remove(const std::optional<std::string> &relative) noexcept;

private:
  std::string mediaDir_;
};

}  // namespace tolvana
