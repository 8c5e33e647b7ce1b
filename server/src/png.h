// Tiny PNG writer for the demo pictures that `seed` makes, and the picture checks of uploads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvana {

// A width x height RGB picture: a base colour with lighter diagonal bands, so that the demo
// tiles are told apart at a glance.
std::string makePng(int width, int height, std::uint32_t rgb);

enum class ImageKind { None, Png, Jpeg };
// Looks at the bytes, not at any name or label: PNG needs its signature and an IHDR chunk,
// JPEG its start-of-image marker followed by another marker.
ImageKind sniffImage(std::string_view bytes);

}  // namespace tolvana
