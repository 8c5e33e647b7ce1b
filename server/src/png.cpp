#include "png.h"

// libjpeg's header needs FILE and size_t declared before it.
#include <cstdio>
#include <cstddef>

#include <jpeglib.h>
// Named by its folder: the server has a png.h of its own.
#include <libpng16/png.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

namespace tolvana {
namespace {

std::uint32_t crc32(const unsigned char *data, std::size_t n, std::uint32_t crc = 0)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

void put32(std::string &out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

void chunk(std::string &out, const char *type, const std::string &data)
{
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    put32(out, crc32(reinterpret_cast<const unsigned char *>(body.data()), body.size()));
}

} // namespace

std::string makePng(int width, int height, std::uint32_t rgb)
{
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * width));
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    auto lighter = [](int c) { return c + (255 - c) / 3; };
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // filter: none
        for (int x = 0; x < width; ++x) {
            bool band = ((x + y) / 8) % 2 == 1;
            raw.push_back(static_cast<char>(band ? lighter(r) : r));
            raw.push_back(static_cast<char>(band ? lighter(g) : g));
            raw.push_back(static_cast<char>(band ? lighter(b) : b));
        }
    }
    // zlib stream made of stored (uncompressed) deflate blocks: the pictures are small.
    std::string z;
    z.push_back(0x78);
    z.push_back(0x01);
    std::size_t pos = 0;
    do {
        std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<char>(n & 0xff));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xff));
        z.push_back(static_cast<char>((~n >> 8) & 0xff));
        z.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    std::uint32_t a = 1, bsum = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        bsum = (bsum + a) % 65521;
    }
    put32(z, (bsum << 16) | a);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32(ihdr, static_cast<std::uint32_t>(width));
    put32(ihdr, static_cast<std::uint32_t>(height));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

ImageKind sniffImage(std::string_view bytes)
{
    if (bytes.size() >= 24 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)
        && bytes.substr(12, 4) == "IHDR")
        return ImageKind::Png;
    if (bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF
        && static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF)
        return ImageKind::Jpeg;
    return ImageKind::None;
}

// ---- checking uploads -------------------------------------------------------------------------

namespace {

struct MemoryReader {
    const unsigned char *data;
    std::size_t size, pos;
};

void pngRead(png_structp png, png_bytep out, png_size_t n)
{
    auto *r = static_cast<MemoryReader *>(png_get_io_ptr(png));
    if (n > r->size - r->pos)
        png_error(png, "picture cut short");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) { }

PictureFault checkPng(std::string_view bytes, int maxSide)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png)
        throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::bad_alloc();
    }
    MemoryReader reader {reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), 0};
    std::vector<unsigned char> row; // declared before setjmp: freed normally after a longjmp
    volatile PictureFault fault = PictureFault::Damaged;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, pngRead);
        // libpng's own limit is far above ours: a larger picture is told apart from a damaged one.
        png_set_user_limits(png, 1u << 20, 1u << 20);
        png_read_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
        if (width > static_cast<png_uint_32>(maxSide) || height > static_cast<png_uint_32>(maxSide)) {
            fault = PictureFault::TooLarge;
        } else {
            const int passes = png_set_interlace_handling(png);
            png_read_update_info(png, info);
            row.resize(png_get_rowbytes(png, info));
            for (int pass = 0; pass < passes; ++pass)
                for (png_uint_32 y = 0; y < height; ++y)
                    png_read_row(png, row.data(), nullptr);
            png_read_end(png, nullptr);
            fault = PictureFault::None;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return fault;
}

struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors *>(cinfo->err)->jump, 1); }

// libjpeg only warns about data that ends early or is corrupt, and fills the rest in grey: for
// an upload that is a damaged picture all the same.
void jpegMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        jpegFail(cinfo);
}

PictureFault checkJpeg(std::string_view bytes, int maxSide)
{
    jpeg_decompress_struct cinfo {};
    JpegErrors errors {};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegFail;
    errors.base.emit_message = jpegMessage;
    std::vector<unsigned char> row; // declared before setjmp: freed normally after a longjmp
    volatile PictureFault fault = PictureFault::Damaged;
    volatile bool created = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        created = true;
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.data()),
                     static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        if (cinfo.image_width > static_cast<JDIMENSION>(maxSide)
            || cinfo.image_height > static_cast<JDIMENSION>(maxSide)) {
            fault = PictureFault::TooLarge;
        } else {
            // Every byte of the picture is still decoded at an eighth of the size: the check is as strict
            // and takes far less time and memory.
            cinfo.scale_num = 1;
            cinfo.scale_denom = 8;
            cinfo.dct_method = JDCT_IFAST;
            jpeg_start_decompress(&cinfo);
            row.resize(static_cast<std::size_t>(cinfo.output_width)
                       * static_cast<std::size_t>(cinfo.output_components));
            JSAMPROW rows[1] = {row.data()};
            while (cinfo.output_scanline < cinfo.output_height)
                jpeg_read_scanlines(&cinfo, rows, 1);
            jpeg_finish_decompress(&cinfo);
            fault = PictureFault::None;
        }
    }
    if (created)
        jpeg_destroy_decompress(&cinfo);
    return fault;
}

} // namespace

PictureCheck checkPicture(std::string_view bytes, int maxSide)
{
    PictureCheck check;
    check.kind = sniffImage(bytes);
    if (check.kind == ImageKind::Png)
        check.fault = checkPng(bytes, maxSide);
    else if (check.kind == ImageKind::Jpeg)
        check.fault = checkJpeg(bytes, maxSide);
    return check;
}

} // namespace tolvana
