// Tiny PNG writer for the demo pictures that `seed` makes, the decode slots and limits that
// every upload's decode shares (media.h), and the check uploads had before they went through
// libvips, which bench/pictures measures beside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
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

// The profile's photo and cover may be at most this many pixels a side.
constexpr int kMaxPictureSide = 4096;

enum class PictureFault {
    None,
    NotAPicture, // neither PNG nor JPEG
    Damaged,     // cut short, or bytes that do not decode
    TooLarge,    // wider or taller than allowed
    TooCostly,   // would take more memory, scans, chunks or time to decode than a picture may
    Stopped,     // the server's shutdown deadline passed while it was being decoded
    Mixed,       // more follows the picture's end than a camera puts there (a file of two kinds)
};

// What one decode may take. A few kilobytes can make a decoder work for seconds or hold a
// hundred megabytes: a progressive JPEG keeps every coefficient of the picture (128 bytes for each
// 8x8 block of each channel), every scan of it goes over them again, and each compressed text
// chunk of a PNG can inflate a thousandfold.
struct PictureLimits {
    int maxSide = kMaxPictureSide;
    std::size_t memoryBytes = 96u << 20; // what the decoder may hold at once
    int maxScans = 100;                  // JPEG scans; libjpeg's usual progressions have about ten
    int maxChunks = 256;                 // PNG chunks besides the picture data (IDAT)
    // Compressed text and colour profile of a PNG (zTXt, compressed iTXt, iCCP), as sent. The check
    // never inflates them, but whoever views the picture does (the App's image reader inflates each
    // such chunk up to 8 MB): 64 KiB inflate to at most some 64 MB.
    std::size_t maxCompressedMetadata = 64u << 10;
    // The decode stops (TooCostly) once this passes; checked between rows, scans and chunks.
    std::chrono::milliseconds timeBudget {5000};
};

struct PictureCheck {
    ImageKind kind = ImageKind::None;
    PictureFault fault = PictureFault::NotAPicture;
    // The work done, for tests and benchmarks: JPEG scans read, rows decoded, and the
    // most memory libpng held at once (libjpeg's is bounded by its own memory manager).
    int scans = 0;
    long rows = 0;
    std::size_t peakBytes = 0;
};

// The check before libvips: decodes one row at a time (libpng, libjpeg-turbo), within `limits`
// and the shutdown deadline of the request's server (deadline.h). Takes one of the decode slots for the while; throws
// DecodingBusy when none is free and the queue is full.
PictureCheck checkPicture(std::string_view bytes, const PictureLimits &limits);
inline PictureCheck checkPicture(std::string_view bytes, int maxSide)
{
    PictureLimits limits;
    limits.maxSide = maxSide;
    return checkPicture(bytes, limits);
}

// Decodes take a core and up to their memory limit each, so only a few run at once and a short
// queue waits for them (a request that waits past its shutdown deadline gives up). When that
// queue is full too, the decode is refused at once with this error: "busy, try again shortly".
class DecodingBusy : public std::runtime_error {
public:
    DecodingBusy() : std::runtime_error("every picture decoding slot is busy") { }
};

// Holds one decode slot while it lives (checkPicture takes one); throws DecodingBusy when none is
// free and the queue is full, DeadlinePassed when the thread's deadline passes while it waits.
class DecodingSlot {
public:
    DecodingSlot();
    ~DecodingSlot();
    DecodingSlot(const DecodingSlot &) = delete;
    DecodingSlot &operator=(const DecodingSlot &) = delete;
};

struct DecodingLimits {
    int running = 0; // decodes at once
    int waiting = 0; // decodes that may wait for a slot
};
// Returns the limits that held before. By default one decode per core, at most four, and four
// times as many waiting.
DecodingLimits setDecodingLimits(DecodingLimits limits);
// Decodes waiting for a slot now.
int decodesWaiting();

} // namespace tolvana
