// Real JPEG pictures for the tests, made with libjpeg: uploads are decoded completely, so the
// bytes must be a whole, valid picture. And a picture as the client uploads it, in a data URL.
#pragma once

// libjpeg's header needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <sodium.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvana::test {

inline std::string makeJpeg(int width, int height, unsigned rgb = 0x336699)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Stripes, so that the picture has detail to encode.
            const bool band = ((x + y) / 4) % 2 == 1;
            row[3 * x] = static_cast<unsigned char>(band ? 255 : (rgb >> 16) & 0xff);
            row[3 * x + 1] = static_cast<unsigned char>(band ? 255 : (rgb >> 8) & 0xff);
            row[3 * x + 2] = static_cast<unsigned char>(band ? 255 : rgb & 0xff);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<const char *>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// ---- hostile pictures: little to send, much work to decode ------------------------------------

namespace detail {
inline void put32(std::string &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(v >> shift));
}
inline void pngChunk(std::string &out, const char *type, const std::string &data)
{
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out,
          static_cast<std::uint32_t>(
              ::crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()))));
}
inline std::string deflated(const std::string &raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
                  static_cast<uLong>(raw.size()), 9)
        != Z_OK)
        throw std::runtime_error("zlib");
    out.resize(size);
    return out;
}
} // namespace detail

// A 1x1 grey PNG carrying `chunks` compressed text chunks (zTXt), each of which inflates to
// `inflated` bytes: a few KiB on the wire, megabytes of text for a decoder that reads it. As
// "iTXt" they are international text, compressed or (`compressed` false) as plain text of
// `inflated` bytes.
inline std::string makePngWithText(int chunks, std::size_t inflated, const char *type = "zTXt", bool compressed = true)
{
    std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
    detail::put32(ihdr, 1);
    detail::put32(ihdr, 1);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    detail::pngChunk(png, "IHDR", ihdr);
    const std::string body = compressed ? detail::deflated(std::string(inflated, 'a')) : std::string(inflated, 'a');
    const std::string nul(1, '\0');
    const std::string text = std::string(type) == "iTXt"
        ? "Comment" + nul + std::string(1, compressed ? '\1' : '\0') + nul + nul + nul + body
        : "Comment" + nul + nul + body;
    for (int i = 0; i < chunks; ++i)
        detail::pngChunk(png, type, text);
    detail::pngChunk(png, "IDAT", detail::deflated(std::string("\x00\x80", 2)));
    detail::pngChunk(png, "IEND", "");
    return png;
}

// A progressive JPEG of `components` channels (1 grey, 3 YCbCr, 4 CMYK), all at full resolution.
// With `refinements` < 0 it has libjpeg's usual progression (a dozen scans or so); otherwise as
// many scans as a scan script can hold for that many bits of successive approximation: every
// coefficient of every channel in a scan of its own, then refined one bit at a time, 64 x
// (refinements + 1) scans a channel. A flat picture, so that it is small whatever its size.
inline std::string makeProgressiveJpeg(int width, int height, int components, int refinements = -1)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // Full resolution in every channel: the decoder keeps 128 bytes for each 8x8 block of each.
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    std::vector<jpeg_scan_info> script;
    for (int c = 0; c < components && refinements >= 0; ++c)
        for (int k = 0; k < 64; ++k) {
            jpeg_scan_info scan {};
            scan.comps_in_scan = 1;
            scan.component_index[0] = c;
            scan.Ss = scan.Se = k;
            scan.Ah = 0;
            scan.Al = refinements;
            script.push_back(scan);
        }
    for (int bit = refinements; bit > 0; --bit)
        for (int c = 0; c < components; ++c)
            for (int k = 0; k < 64; ++k) {
                jpeg_scan_info scan {};
                scan.comps_in_scan = 1;
                scan.component_index[0] = c;
                scan.Ss = scan.Se = k;
                scan.Ah = bit;
                scan.Al = bit - 1;
                script.push_back(scan);
            }
    if (script.empty()) {
        jpeg_simple_progression(&cinfo);
    } else {
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * components, 0x60);
    for (int y = 0; y < height; ++y) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<const char *>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// The picture `jpeg` with an Exif block as a phone writes one right after its start: the
// orientation tag (1 upright, 6 turned a quarter clockwise, …) and a GPS position (latitude
// 59° 54' N, longitude 10° 45' E), little-endian.
inline std::string withExif(const std::string &jpeg, int orientation)
{
    std::string tiff("II*\0\x08\0\0\0", 8);
    auto u16 = [&](unsigned v) {
        tiff.push_back(static_cast<char>(v & 0xff));
        tiff.push_back(static_cast<char>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            tiff.push_back(static_cast<char>(v >> (8 * i)));
    };
    // IFD0 at 8: two entries (orientation, the GPS folder's place), then no next IFD.
    const std::uint32_t gpsAt = 8 + 2 + 2 * 12 + 4;
    u16(2);
    u16(0x0112), u16(3), u32(1), u16(static_cast<unsigned>(orientation)), u16(0);
    u16(0x8825), u16(4), u32(1), u32(gpsAt);
    u32(0);
    // The GPS folder: four entries, their rationals after it.
    const std::uint32_t valuesAt = gpsAt + 2 + 4 * 12 + 4;
    u16(4);
    u16(1), u16(2), u32(2), u32('N');
    u16(2), u16(5), u32(3), u32(valuesAt);
    u16(3), u16(2), u32(2), u32('E');
    u16(4), u16(5), u32(3), u32(valuesAt + 24);
    u32(0);
    for (std::uint32_t v : {59u, 1u, 54u, 1u, 0u, 1u, 10u, 1u, 45u, 1u, 0u, 1u})
        u32(v);
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    std::string segment("\xFF\xE1", 2);
    segment.push_back(static_cast<char>((body.size() + 2) >> 8));
    segment.push_back(static_cast<char>((body.size() + 2) & 0xff));
    segment += body;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// The application blocks (APP0 … APP15) and comments of a JPEG, by marker, up to its first scan.
inline std::vector<int> jpegBlocks(const std::string &jpeg)
{
    std::vector<int> out;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[pos]) == 0xFF) {
        const int marker = static_cast<unsigned char>(jpeg[pos + 1]);
        if (marker == 0xDA)
            break;
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
            out.push_back(marker);
        pos += 2 + ((static_cast<unsigned char>(jpeg[pos + 2]) << 8) | static_cast<unsigned char>(jpeg[pos + 3]));
    }
    return out;
}

// A PNG of `width` x `height` 8-bit grey pixels, all black: a few bytes a megapixel compressed.
// `interlaced` sets Adam7 in the header (the data stays as it is: a decoder refuses it or a
// check refuses the picture before that); `dataRows` >= 0 cuts the data short after that many
// rows, for a picture that is to be refused from its header alone.
inline std::string makeFlatPng(std::uint32_t width, std::uint32_t height, bool interlaced = false, int colour = 0,
                               long dataRows = -1)
{
    std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
    detail::put32(ihdr, width);
    detail::put32(ihdr, height);
    ihdr.push_back(8);
    ihdr.push_back(static_cast<char>(colour));
    ihdr += std::string("\0\0", 2);
    ihdr.push_back(interlaced ? 1 : 0);
    detail::pngChunk(png, "IHDR", ihdr);
    const int channels = colour == 6 ? 4 : colour == 2 ? 3 : 1;
    // Each row: a filter byte and its pixels. Deflated a row at a time so that a large picture
    // needs no buffer of its whole size.
    z_stream z {};
    deflateInit(&z, 9);
    const std::string row(1 + static_cast<std::size_t>(width) * channels, '\0');
    std::string out(1 << 16, '\0'), idat;
    const std::uint32_t rows = dataRows < 0 ? height : static_cast<std::uint32_t>(dataRows);
    for (std::uint32_t y = 0; y < rows; ++y) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.data()));
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == rows ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef *>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            idat.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    detail::pngChunk(png, "IDAT", idat);
    detail::pngChunk(png, "IEND", "");
    return png;
}

// The bytes as a base64 data URL, the form in which a client uploads a picture.
inline std::string dataUrl(const std::string &bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return "data:image/png;base64," + out; // the client names PNG whatever it sends
}

} // namespace tolvana::test
