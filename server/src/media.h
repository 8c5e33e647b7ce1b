// Uploaded pictures made ready to serve with libvips: the bytes are looked over for what would
// make a decode costly before anything is decoded, decoded within the limits of one upload,
// turned upright, converted to sRGB, stripped of every metadata block (a phone's photo carries
// the GPS position of where it was taken) and stored in the sizes the screens show. And the
// documents sellers attach to a listing, opened with libqpdf.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include "png.h"

namespace tolvana {

enum class PictureFormat { None, Jpeg, Png, Webp };
// The format a Content-Type names ("image/jpeg", "image/png", "image/webp", parameters allowed).
PictureFormat pictureFormatNamed(std::string_view contentType);
// The format the bytes begin as, whatever they are called.
PictureFormat pictureFormatOf(std::string_view bytes);

struct PictureRules {
    PictureLimits limits;                // memory, time, scans and chunks of one decode; maxSide
    std::int64_t maxPixels = 40'000'000; // checked from the header, before decoding
    int displaySide = 1600;              // the longest side of the size a listing shows
    int thumbSide = 400;                 // the longest side of its thumbnail; 0: none made
    bool webp = true;                    // whether WebP is taken (the profile takes PNG and JPEG)
};

struct PreparedImage {
    std::string bytes;
    std::string extension; // ".jpg" or ".png"
    int width = 0, height = 0;
};

struct PreparedPicture {
    PictureFault fault = PictureFault::NotAPicture;
    PictureFormat format = PictureFormat::None;
    PreparedImage display, thumb;
    // The work the header promised, for tests and benchmarks: scans of a JPEG, chunks of a PNG
    // besides the picture data, and the memory the decode was judged to need.
    int scans = 0;
    int chunks = 0;
    std::size_t decodeBytes = 0;
};

// Takes one of the decode slots for the while (throws DecodingBusy when none is free and the
// queue is full). Pictures without any metadata that are upright and already within a size are
// kept as they came in that size, after a full decode: a JPEG saved again loses detail.
PreparedPicture preparePicture(std::string_view bytes, const PictureRules &rules);

// A PNG's or JPEG's width and height as its header gives them, without decoding anything.
std::optional<std::pair<int, int>> pictureSize(std::string_view bytes);

// Sets libvips up for this threaded server once (no operation cache, one thread per decode,
// only the JPEG, PNG and WebP loaders); preparePicture does it on first use.
void initialisePictureLibrary();

enum class DocumentFault { None, NotAPdf, Encrypted, Stopped };
// Opens the bytes as a PDF without repairing them and walks its pages; an encrypted one is
// refused, whoever may open it. Takes a decode slot like a picture.
DocumentFault checkPdf(std::string_view bytes);

// A document's name as stored and sent: its last path component, without control characters,
// quotes or backslashes, at most 120 bytes of UTF-8, ending in ".pdf". Empty when nothing of
// the name is left.
std::string sanitiseDocumentName(std::string_view name);

} // namespace tolvana
