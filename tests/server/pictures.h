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
