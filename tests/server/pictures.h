// Real JPEG pictures for the tests, made with libjpeg: uploads are decoded completely, so the
// bytes must be a whole, valid picture. And a picture as the client uploads it, in a data URL.
#pragma once

// libjpeg's header needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <sodium.h>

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
