#include "store/picture_store.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "util.h"

namespace tolvana {

std::string PictureStore::add(const std::string &folder, const std::string &bytes, const std::string &extension) {
  std::string relative = folder + "/" + randomToken().substr(0, 32) + extension;
  std::filesystem::path target = std::filesystem::path(mediaDir_) / relative;
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::path temp = target;
  temp += ".part";
  {
    std::ofstream out(temp, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write picture " + temp.string());
  }
  std::filesystem::rename(temp, target);
  return relative;
}

void PictureStore::remove(const std::optional<std::string> &relative) noexcept {
  std::error_code ec;
  if (relative) std::filesystem::remove(std::filesystem::path(mediaDir_) / *relative, ec);
}

}  // namespace tolvana
