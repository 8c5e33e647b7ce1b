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

// Uploaded pictures are decoded completely (libpng, libjpeg-turbo) before they are kept, and
// their sides may be at most this many pixels.
constexpr int kMaxPictureSide = 4096;

enum class PictureFault {
    None,
    NotAPicture, // neither PNG nor JPEG
    Damaged,     // cut short, or bytes that do not decode
    TooLarge,    // wider or taller than allowed
};
struct PictureCheck {
    ImageKind kind = ImageKind::None;
    PictureFault fault = PictureFault::NotAPicture;
};
// Decodes one row at a time, so the memory it takes does not grow with the picture's size.
PictureCheck checkPicture(std::string_view bytes, int maxSide);

} // namespace tolvana
