#include "media.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "deadline.h"

namespace tolvana {

PictureFormat pictureFormatNamed(std::string_view contentType)
{
    std::string type;
    for (char ch : contentType.substr(0, contentType.find(';'))) {
        if (ch == ' ' || ch == '\t')
            continue;
        type.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    }
    if (type == "image/jpeg")
        return PictureFormat::Jpeg;
    if (type == "image/png")
        return PictureFormat::Png;
    if (type == "image/webp")
        return PictureFormat::Webp;
    return PictureFormat::None;
}

PictureFormat pictureFormatOf(std::string_view bytes)
{
    switch (sniffImage(bytes)) {
    case ImageKind::Png:
        return PictureFormat::Png;
    case ImageKind::Jpeg:
        return PictureFormat::Jpeg;
    case ImageKind::None:
        break;
    }
    if (bytes.size() >= 16 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return PictureFormat::Webp;
    return PictureFormat::None;
}

namespace {

// ---- the header, before any decoding ----------------------------------------------------------

// What the bytes say about the picture and about what decoding it takes, read from their
// structure alone (segment and chunk lengths), in one pass that never inflates or decodes.
struct Layout {
    PictureFault fault = PictureFault::None;
    std::int64_t width = 0, height = 0;
    std::size_t decodeBytes = 0; // what the decoder holds at once
    int scans = 0, chunks = 0;
    bool metadata = false; // any block besides the picture itself
    int components = 0;
};

std::uint32_t be16(const unsigned char *p) { return (std::uint32_t {p[0]} << 8) | p[1]; }
std::uint32_t be32(const unsigned char *p)
{
    return (std::uint32_t {p[0]} << 24) | (std::uint32_t {p[1]} << 16) | (std::uint32_t {p[2]} << 8) | p[3];
}

Layout jpegLayout(std::string_view bytes, const PictureLimits &limits)
{
    Layout out;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t pos = 2;
    bool frame = false, progressive = false, appendedPictures = false;
    std::uint64_t blocks = 0;
    for (;;) {
        if (pos + 1 >= size || b[pos] != 0xFF) {
            out.fault = PictureFault::Damaged;
            return out;
        }
        while (pos < size && b[pos] == 0xFF)
            ++pos;
        if (pos >= size) {
            out.fault = PictureFault::Damaged;
            return out;
        }
        const unsigned marker = b[pos++];
        if (marker == 0xD9)
            break;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;
        if (marker == 0xD8 || pos + 2 > size) {
            out.fault = PictureFault::Damaged;
            return out;
        }
        const std::size_t length = be16(b + pos);
        if (length < 2 || pos + length > size) {
            out.fault = PictureFault::Damaged;
            return out;
        }
        const unsigned char *seg = b + pos + 2;
        const std::size_t segLength = length - 2;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (frame || segLength < 6) {
                out.fault = PictureFault::Damaged;
                return out;
            }
            frame = true;
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            out.height = be16(seg + 1);
            out.width = be16(seg + 3);
            out.components = seg[5];
            if (out.width == 0 || out.height == 0 || out.components == 0 || segLength < 6u + 3u * out.components) {
                out.fault = PictureFault::Damaged;
                return out;
            }
            int hMax = 1, vMax = 1;
            for (int c = 0; c < out.components; ++c) {
                hMax = std::max(hMax, seg[6 + 3 * c + 1] >> 4);
                vMax = std::max(vMax, seg[6 + 3 * c + 1] & 15);
            }
            // A progressive picture's decoder keeps every coefficient: 128 bytes for each 8x8 block
            // of each channel, padded to whole blocks of its sampling.
            for (int c = 0; c < out.components; ++c) {
                const int h = std::max(1, seg[6 + 3 * c + 1] >> 4), v = std::max(1, seg[6 + 3 * c + 1] & 15);
                const std::uint64_t bw = (static_cast<std::uint64_t>(out.width) * h + 8 * hMax - 1) / (8 * hMax);
                const std::uint64_t bh = (static_cast<std::uint64_t>(out.height) * v + 8 * vMax - 1) / (8 * vMax);
                blocks += bw * bh;
            }
        } else if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            // A JFIF header without a thumbnail says nothing of the picture's origin; every other
            // application block (Exif, XMP, ICC, the maker's own) and every comment does.
            const bool plainJfif = marker == 0xE0 && segLength == 14 && std::memcmp(seg, "JFIF\0", 5) == 0;
            if (!plainJfif)
                out.metadata = true;
            if (marker == 0xE2 && segLength >= 4 && std::memcmp(seg, "MPF\0", 4) == 0)
                appendedPictures = true;
        } else if (marker == 0xDA) {
            if (!frame || ++out.scans > limits.maxScans) {
                out.fault = frame ? PictureFault::TooCostly : PictureFault::Damaged;
                return out;
            }
            // The entropy-coded data runs to the next marker that is not a stuffed byte or a restart.
            pos += length;
            for (;;) {
                const void *ff = pos < size ? std::memchr(b + pos, 0xFF, size - pos) : nullptr;
                if (!ff) {
                    out.fault = PictureFault::Damaged;
                    return out;
                }
                pos = static_cast<const unsigned char *>(ff) - b;
                if (pos + 1 >= size) {
                    out.fault = PictureFault::Damaged;
                    return out;
                }
                const unsigned next = b[pos + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                    pos += next == 0xFF ? 1 : 2;
                    continue;
                }
                break;
            }
            continue;
        }
        pos += length;
    }
    if (!frame || out.scans == 0) {
        out.fault = PictureFault::Damaged;
        return out;
    }
    // Cameras put further pictures after the first one's end (a preview, a depth map: their index
    // is an MPF block); anything else there is a second file riding along.
    if (pos < size) {
        out.metadata = true;
        const bool anotherJpeg = size - pos >= 2 && b[pos] == 0xFF && b[pos + 1] == 0xD8;
        const bool padding = std::all_of(b + pos, b + size, [](unsigned char ch) { return ch == 0; });
        if (!padding && !(appendedPictures && anotherJpeg)) {
            out.fault = PictureFault::Mixed;
            return out;
        }
    }
    // A picture decoded line by line holds a few rows of blocks; a progressive one, all of them.
    out.decodeBytes = progressive ? static_cast<std::size_t>(blocks * 128)
                                  : static_cast<std::size_t>(out.width) * out.components * 16 * 4;
    return out;
}

Layout pngLayout(std::string_view bytes, const PictureLimits &limits)
{
    Layout out;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t pos = 8, compressedMetadata = 0;
    bool header = false, ended = false, interlaced = false;
    int channels = 0, bitDepth = 8;
    // Chunks that only describe how the pixels are stored or shown; every other one is metadata.
    static const char *const kPicture[] = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"};
    while (!ended) {
        if (pos + 12 > size) {
            out.fault = PictureFault::Damaged;
            return out;
        }
        const std::uint32_t length = be32(b + pos);
        const unsigned char *type = b + pos + 4;
        if (length > 0x7fffffffu || length > size - pos - 12) {
            out.fault = PictureFault::Damaged;
            return out;
        }
        const unsigned char *data = b + pos + 8;
        if (!header) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) {
                out.fault = PictureFault::Damaged;
                return out;
            }
            header = true;
            out.width = be32(data);
            out.height = be32(data + 4);
            bitDepth = data[8];
            const int colour = data[9];
            channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 3 ? 4 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
            interlaced = data[12] != 0;
            if (out.width == 0 || out.height == 0 || channels == 0) {
                out.fault = PictureFault::Damaged;
                return out;
            }
        }
        const bool pictureData = std::memcmp(type, "IDAT", 4) == 0;
        if (!pictureData && ++out.chunks > limits.maxChunks) {
            out.fault = PictureFault::TooCostly;
            return out;
        }
        const bool known = std::any_of(std::begin(kPicture), std::end(kPicture),
                                       [&](const char *t) { return std::memcmp(type, t, 4) == 0; });
        if (!known)
            out.metadata = true;
        // Compressed text and colour profiles inflate a thousandfold in whoever reads them.
        const bool compressed = std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0
            || (std::memcmp(type, "iTXt", 4) == 0 && [&] {
                                    const auto *end = static_cast<const unsigned char *>(
                                        std::memchr(data, 0, std::min<std::size_t>(length, 80)));
                                    return end && end + 1 < data + length && end[1] != 0;
                                }());
        if (compressed && (compressedMetadata += length) > limits.maxCompressedMetadata) {
            out.fault = PictureFault::TooCostly;
            return out;
        }
        ended = std::memcmp(type, "IEND", 4) == 0;
        pos += 12 + std::size_t {length};
    }
    if (pos != size) {
        out.fault = PictureFault::Mixed;
        return out;
    }
    out.components = channels;
    // An interlaced picture is put together whole before anything is made of it.
    const std::size_t sample = bitDepth == 16 ? 2 : 1;
    out.decodeBytes = interlaced ? static_cast<std::size_t>(out.width) * out.height * channels * sample
                                 : static_cast<std::size_t>(out.width) * channels * sample * 4;
    return out;
}

// ---- libvips ----------------------------------------------------------------------------------

struct ImageRef {
    VipsImage *image = nullptr;
    ImageRef() = default;
    ImageRef(const ImageRef &) = delete;
    ImageRef &operator=(const ImageRef &) = delete;
    ~ImageRef()
    {
        if (image)
            g_object_unref(image);
    }
    VipsImage **out()
    {
        if (image)
            g_object_unref(image);
        image = nullptr;
        return &image;
    }
};

// Called between the areas libvips computes: the decode stops when its budget or the server's
// shutdown deadline passes.
struct Watch {
    SteadyClock::time_point until, deadline;
    PictureFault fault = PictureFault::None;
    PictureFault check()
    {
        const auto now = SteadyClock::now();
        if (fault == PictureFault::None && now >= deadline)
            fault = PictureFault::Stopped;
        else if (fault == PictureFault::None && now >= until)
            fault = PictureFault::TooCostly;
        return fault;
    }
};

void onEval(VipsImage *image, VipsProgress *, void *data)
{
    if (static_cast<Watch *>(data)->check() != PictureFault::None)
        vips_image_set_kill(image, TRUE);
}

std::once_flag initialised;

int loadImage(PictureFormat format, std::string_view bytes, int shrink, VipsImage **out)
{
    void *data = const_cast<char *>(bytes.data());
    switch (format) {
    case PictureFormat::Jpeg:
        return vips_jpegload_buffer(data, bytes.size(), out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                    VIPS_FAIL_ON_ERROR, "shrink", shrink, nullptr);
    case PictureFormat::Png:
        return vips_pngload_buffer(data, bytes.size(), out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                   VIPS_FAIL_ON_ERROR, nullptr);
    case PictureFormat::Webp:
        return vips_webpload_buffer(data, bytes.size(), out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                    VIPS_FAIL_ON_ERROR, "scale", 1.0 / shrink, nullptr);
    case PictureFormat::None:
        break;
    }
    return -1;
}

bool save(VipsImage *image, bool alpha, PreparedImage &out)
{
    void *buffer = nullptr;
    std::size_t length = 0;
    const int failed = alpha
        ? vips_pngsave_buffer(image, &buffer, &length, "strip", TRUE, "compression", 6, nullptr)
        : vips_jpegsave_buffer(image, &buffer, &length, "strip", TRUE, "Q", 85, "optimize_coding", TRUE, nullptr);
    if (failed)
        return false;
    out.bytes.assign(static_cast<const char *>(buffer), length);
    g_free(buffer);
    out.extension = alpha ? ".png" : ".jpg";
    out.width = vips_image_get_width(image);
    out.height = vips_image_get_height(image);
    return true;
}

// The picture at most `side` pixels on its longest side.
int fit(VipsImage *in, int side, VipsImage **out)
{
    const int longest = std::max(vips_image_get_width(in), vips_image_get_height(in));
    if (longest <= side)
        return vips_copy(in, out, nullptr);
    return vips_resize(in, out, static_cast<double>(side) / longest, nullptr);
}

PictureFault decode(std::string_view bytes, PictureFormat format, const Layout &layout, const PictureRules &rules,
                    Watch &watch, PreparedPicture &result)
{
    // A JPEG is decoded at the smallest of a half, a quarter or an eighth that still fills the
    // display size: the same bytes are read, for far less work.
    int shrink = 1;
    if (format != PictureFormat::Png)
        while (shrink < 8 && std::max(layout.width, layout.height) / (shrink * 2) >= rules.displaySide)
            shrink *= 2;
    ImageRef in, sized, memory, colour, upright, thumb;
    if (loadImage(format, bytes, shrink, in.out()))
        return PictureFault::Damaged;
    const int orientation = vips_image_get_typeof(in.image, VIPS_META_ORIENTATION)
        ? [&] {
              int o = 1;
              vips_image_get_int(in.image, VIPS_META_ORIENTATION, &o);
              return o;
          }()
        : 1;
    if (fit(in.image, rules.displaySide, sized.out()))
        return PictureFault::Damaged;
    vips_image_set_progress(sized.image, TRUE);
    g_signal_connect(sized.image, "eval", G_CALLBACK(onEval), &watch);
    // The display size is small enough to hold: everything after this works on it.
    memory.image = vips_image_copy_memory(sized.image);
    if (watch.fault != PictureFault::None)
        return watch.fault;
    if (!memory.image)
        return PictureFault::Damaged;
    // Into sRGB through the picture's own profile (CMYK without one through libvips' own), so
    // that dropping the profile with the other metadata leaves the colours as they were.
    const VipsInterpretation interpretation = vips_image_guess_interpretation(memory.image);
    const bool profiled = vips_image_get_typeof(memory.image, VIPS_META_ICC_NAME) != 0;
    if (profiled || interpretation == VIPS_INTERPRETATION_CMYK) {
        if (vips_icc_transform(memory.image, colour.out(), "srgb", "embedded", TRUE, "input_profile",
                               interpretation == VIPS_INTERPRETATION_CMYK ? "cmyk" : "srgb", "intent",
                               VIPS_INTENT_PERCEPTUAL, nullptr)) {
            vips_error_clear();
            if (vips_colourspace(memory.image, colour.out(), VIPS_INTERPRETATION_sRGB, nullptr))
                return PictureFault::Damaged;
        }
    } else if (vips_colourspace(memory.image, colour.out(), VIPS_INTERPRETATION_sRGB, nullptr)) {
        return PictureFault::Damaged;
    }
    ImageRef eight;
    if (vips_cast(colour.image, eight.out(), VIPS_FORMAT_UCHAR, nullptr))
        return PictureFault::Damaged;
    if (vips_autorot(eight.image, upright.out(), nullptr))
        return PictureFault::Damaged;
    const bool alpha = vips_image_hasalpha(upright.image);
    if (!save(upright.image, alpha, result.display))
        return PictureFault::Damaged;
    if (rules.thumbSide > 0) {
        if (fit(upright.image, rules.thumbSide, thumb.out()) || !save(thumb.image, alpha, result.thumb))
            return PictureFault::Damaged;
    }
    if (watch.check() != PictureFault::None)
        return watch.fault;

    // A picture with nothing to take out, turned or made smaller is kept as it came in that size.
    const bool plain = !layout.metadata && orientation <= 1 && format != PictureFormat::Webp
        && (format != PictureFormat::Jpeg || layout.components == 1 || layout.components == 3);
    const auto keepOriginal = [&](PreparedImage &image, int side) {
        if (!plain || std::max(layout.width, layout.height) > side)
            return;
        image.bytes.assign(bytes);
        image.extension = format == PictureFormat::Png ? ".png" : ".jpg";
        image.width = static_cast<int>(layout.width);
        image.height = static_cast<int>(layout.height);
    };
    keepOriginal(result.display, rules.displaySide);
    if (rules.thumbSide > 0)
        keepOriginal(result.thumb, rules.thumbSide);
    return PictureFault::None;
}

} // namespace

std::optional<std::pair<int, int>> pictureSize(std::string_view bytes)
{
    PictureLimits generous;
    generous.maxScans = 1 << 20;
    generous.maxChunks = 1 << 20;
    generous.maxCompressedMetadata = std::size_t {1} << 40;
    Layout layout;
    switch (pictureFormatOf(bytes)) {
    case PictureFormat::Jpeg:
        layout = jpegLayout(bytes, generous);
        break;
    case PictureFormat::Png:
        layout = pngLayout(bytes, generous);
        break;
    default:
        return std::nullopt;
    }
    if (layout.width <= 0 || layout.height <= 0 || layout.width > INT32_MAX || layout.height > INT32_MAX)
        return std::nullopt;
    return std::pair<int, int>(static_cast<int>(layout.width), static_cast<int>(layout.height));
}

void initialisePictureLibrary()
{
    std::call_once(initialised, [] {
        if (VIPS_INIT("tolvana-server"))
            throw std::runtime_error("libvips could not be initialised");
        // Every decode is of other bytes: nothing is worth caching, and a cache holds memory.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        // One thread per decode: the decode slots bound how many run at once.
        vips_concurrency_set(1);
        // Only the three loaders, called by name: no other parser is ever reached, whatever the
        // bytes look like.
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoad", TRUE);
        vips_operation_block_set("VipsForeignLoadJpegBuffer", FALSE);
        vips_operation_block_set("VipsForeignLoadPngBuffer", FALSE);
        vips_operation_block_set("VipsForeignLoadWebpBuffer", FALSE);
    });
}

PreparedPicture preparePicture(std::string_view bytes, const PictureRules &rules)
{
    initialisePictureLibrary();
    PreparedPicture result;
    result.format = pictureFormatOf(bytes);
    if (result.format == PictureFormat::None || (result.format == PictureFormat::Webp && !rules.webp))
        return result;
    Layout layout;
    if (result.format == PictureFormat::Jpeg)
        layout = jpegLayout(bytes, rules.limits);
    else if (result.format == PictureFormat::Png)
        layout = pngLayout(bytes, rules.limits);
    result.scans = layout.scans;
    result.chunks = layout.chunks;
    if (layout.fault != PictureFault::None) {
        result.fault = layout.fault;
        return result;
    }
    std::optional<DecodingSlot> slot;
    try {
        slot.emplace();
    } catch (const DeadlinePassed &) {
        result.fault = PictureFault::Stopped;
        return result;
    }
    // The budget runs from the moment the decode has its slot: waiting for one is not decoding.
    Watch watch {SteadyClock::now() + rules.limits.timeBudget, workDeadline()};
    if (watch.check() != PictureFault::None) {
        result.fault = watch.fault;
        return result;
    }
    if (result.format == PictureFormat::Webp) {
        // Its RIFF container says how long it is: anything after that is a second file.
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
        const std::uint64_t riff = 8
            + (std::uint64_t {b[4]} | (std::uint64_t {b[5]} << 8) | (std::uint64_t {b[6]} << 16)
               | (std::uint64_t {b[7]} << 24));
        if (riff != bytes.size() && riff + 1 != bytes.size()) {
            result.fault = riff > bytes.size() ? PictureFault::Damaged : PictureFault::Mixed;
            return result;
        }
        // A WebP is decoded whole; its size is read from its header by the loader.
        ImageRef header;
        if (loadImage(PictureFormat::Webp, bytes, 1, header.out())) {
            vips_error_clear();
            result.fault = PictureFault::Damaged;
            return result;
        }
        layout.width = vips_image_get_width(header.image);
        layout.height = vips_image_get_height(header.image);
        layout.components = 4;
        layout.metadata = true;
        layout.decodeBytes = static_cast<std::size_t>(layout.width) * layout.height * 4;
    }
    if (layout.width * layout.height > rules.maxPixels || layout.width > rules.limits.maxSide
        || layout.height > rules.limits.maxSide) {
        result.fault = PictureFault::TooLarge;
        return result;
    }
    // The decoder's own buffers and the display size, held at once.
    const double scale = std::min(1.0, static_cast<double>(rules.displaySide) / std::max(layout.width, layout.height));
    result.decodeBytes = layout.decodeBytes
        + static_cast<std::size_t>(std::ceil(layout.width * scale) * std::ceil(layout.height * scale) * 4);
    if (result.decodeBytes > rules.limits.memoryBytes) {
        result.fault = PictureFault::TooCostly;
        return result;
    }
    result.fault = decode(bytes, result.format, layout, rules, watch, result);
    if (result.fault != PictureFault::None) {
        vips_error_clear();
        result.display = {};
        result.thumb = {};
    }
    return result;
}

std::string sanitiseDocumentName(std::string_view name)
{
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name = name.substr(slash + 1);
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(name[i]);
        if (ch < 0x20 || ch == 0x7f || ch == '"' || ch == '\\')
            continue;
        out.push_back(static_cast<char>(ch));
    }
    // Spaces and dots at either end are no part of a name (a leading dot would hide the file).
    while (!out.empty() && (out.front() == ' ' || out.front() == '.'))
        out.erase(0, 1);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (out.size() >= 4 && lower(out[out.size() - 4]) == '.' && lower(out[out.size() - 3]) == 'p'
        && lower(out[out.size() - 2]) == 'd' && lower(out[out.size() - 1]) == 'f')
        out.resize(out.size() - 4);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    // At most 120 bytes, cut at a character's start.
    if (out.size() > 116) {
        std::size_t cut = 116;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    if (out.empty())
        return "";
    return out + ".pdf";
}

} // namespace tolvana
