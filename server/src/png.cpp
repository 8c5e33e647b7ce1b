#include "png.h"

// libjpeg's header needs FILE and size_t declared before it.
#include <cstdio>
#include <cstddef>

#include <jerror.h>
#include <jpeglib.h>
// Named by its folder: the server has a png.h of its own.
#include <libpng16/png.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "deadline.h"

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

// Each decode takes a core and up to its memory limit for a while: run a few at once, let a few
// more wait their turn, and turn the rest away, so that a burst of uploads can neither hold every
// worker of the server nor add up to more memory than the machine has.
class DecodeSlots {
public:
    void acquire()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_ >= limit_ && waiting_ >= queue_)
            throw DecodingBusy();
        ++waiting_;
        // The request's deadline can be set while it waits (the server begins to stop): looked at
        // again every few milliseconds.
        while (running_ >= limit_) {
            if (pastWorkDeadline()) {
                --waiting_;
                throw DeadlinePassed();
            }
            freed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        --waiting_;
        ++running_;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
        }
        freed_.notify_one();
    }
    DecodingLimits setLimits(DecodingLimits limits)
    {
        DecodingLimits before;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            before = {limit_, queue_};
            limit_ = std::max(limits.running, 1);
            queue_ = std::max(limits.waiting, 0);
        }
        freed_.notify_all();
        return before;
    }
    int waiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int limit_ = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
    int queue_ = 4 * limit_;
    int running_ = 0, waiting_ = 0;
};

DecodeSlots &decodeSlots()
{
    static DecodeSlots slots;
    return slots;
}

// Why a decode must stop now, if it must: the server's shutdown deadline, or its own time budget.
struct Budget {
    SteadyClock::time_point until;
    PictureFault exceeded() const
    {
        const auto now = SteadyClock::now();
        if (now >= workDeadline())
            return PictureFault::Stopped;
        return now >= until ? PictureFault::TooCostly : PictureFault::None;
    }
};

// ---- PNG

// The picture's bytes as libpng reads them, chunk by chunk: the chunks besides the picture data
// are counted, and the budget is looked at on every read.
struct PngInput {
    const unsigned char *data;
    std::size_t size, pos;
    std::size_t nextChunk; // where the next chunk's length and type begin
    int chunks;
    std::size_t compressedMetadata; // bytes of compressed text and colour profile so far
    const PictureLimits *limits;
    const Budget *budget;
    PictureFault fault; // why the decode was stopped from here, if it was
};

std::uint32_t be32(const unsigned char *p)
{
    return (std::uint32_t {p[0]} << 24) | (std::uint32_t {p[1]} << 16) | (std::uint32_t {p[2]} << 8) | p[3];
}

// Whether the chunk whose length and type begin at `head` holds compressed data that a viewer
// inflates: zTXt and iCCP always, iTXt when its compression flag (after the keyword) is set.
bool compressedMetadata(const PngInput &in, const unsigned char *head, std::uint32_t length)
{
    if (std::memcmp(head + 4, "zTXt", 4) == 0 || std::memcmp(head + 4, "iCCP", 4) == 0)
        return true;
    if (std::memcmp(head + 4, "iTXt", 4) != 0)
        return false;
    const unsigned char *data = head + 8;
    const std::size_t available = std::min<std::size_t>(length, in.data + in.size - data);
    const auto *end = static_cast<const unsigned char *>(std::memchr(data, 0, std::min<std::size_t>(available, 80)));
    return end && end + 1 < data + available && end[1] != 0;
}

void pngRead(png_structp png, png_bytep out, png_size_t n)
{
    auto *in = static_cast<PngInput *>(png_get_io_ptr(png));
    if (n > in->size - in->pos)
        png_error(png, "picture cut short");
    if (in->pos == in->nextChunk && n >= 8) {
        const unsigned char *head = in->data + in->pos;
        const std::uint32_t length = be32(head);
        in->nextChunk = in->pos + 12 + length;
        if (std::memcmp(head + 4, "IDAT", 4) != 0 && ++in->chunks > in->limits->maxChunks)
            in->fault = PictureFault::TooCostly;
        if (compressedMetadata(*in, head, length)
            && (in->compressedMetadata += length) > in->limits->maxCompressedMetadata)
            in->fault = PictureFault::TooCostly;
    }
    if (in->fault == PictureFault::None)
        in->fault = in->budget->exceeded();
    if (in->fault != PictureFault::None)
        png_error(png, "picture takes too much work");
    std::memcpy(out, in->data + in->pos, n);
    in->pos += n;
}

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) { }

// libpng's allocations, counted: past the limit an allocation fails, which libpng reports as an
// error (or, for what it may do without, skips).
struct PngMemory {
    std::size_t limit, held = 0, peak = 0;
    bool refused = false;
};
constexpr std::size_t kHeader = alignof(std::max_align_t);

png_voidp pngMalloc(png_structp png, png_alloc_size_t n)
{
    auto *m = static_cast<PngMemory *>(png_get_mem_ptr(png));
    if (n > m->limit - std::min(m->held, m->limit)) {
        m->refused = true;
        return nullptr;
    }
    auto *block = static_cast<unsigned char *>(std::malloc(n + kHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &n, sizeof n);
    m->held += n;
    m->peak = std::max(m->peak, m->held);
    return block + kHeader;
}

void pngFree(png_structp png, png_voidp p)
{
    if (!p)
        return;
    auto *block = static_cast<unsigned char *>(p) - kHeader;
    png_alloc_size_t n = 0;
    std::memcpy(&n, block, sizeof n);
    static_cast<PngMemory *>(png_get_mem_ptr(png))->held -= n;
    std::free(block);
}

// Chunks the check has no use for: never decompressed or kept, only their checksums read. Text
// (tEXt, zTXt, iTXt) above all, whose compressed forms can inflate a thousandfold. How much of
// them a picture may carry is bounded by their compressed size, for the sake of those who view it.
constexpr png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf";

PictureFault checkPng(std::string_view bytes, const PictureLimits &limits, const Budget &budget, PictureCheck &check)
{
    PngMemory memory {limits.memoryBytes};
    png_structp png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning, &memory, pngMalloc, pngFree);
    if (!png)
        throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::bad_alloc();
    }
    PngInput input {reinterpret_cast<const unsigned char *>(bytes.data()),
                    bytes.size(),
                    0,
                    8,
                    0,
                    0,
                    &limits,
                    &budget,
                    PictureFault::None};
    std::vector<unsigned char> row; // declared before setjmp: freed normally after a longjmp
    volatile PictureFault fault = PictureFault::Damaged;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &input, pngRead);
        // libpng's own limit is far above ours: a larger picture is told apart from a damaged one.
        png_set_user_limits(png, 1u << 20, 1u << 20);
        png_set_chunk_cache_max(png, static_cast<png_uint_32>(std::max(limits.maxChunks, 1)));
        png_set_chunk_malloc_max(png, limits.memoryBytes);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                    static_cast<int>(sizeof kSkippedChunks / 5));
        png_read_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
        if (width > static_cast<png_uint_32>(limits.maxSide) || height > static_cast<png_uint_32>(limits.maxSide)) {
            fault = PictureFault::TooLarge;
        } else {
            const int passes = png_set_interlace_handling(png);
            png_read_update_info(png, info);
            row.resize(png_get_rowbytes(png, info));
            PictureFault over = PictureFault::None;
            for (int pass = 0; pass < passes && over == PictureFault::None; ++pass)
                for (png_uint_32 y = 0; y < height; ++y) {
                    if ((over = budget.exceeded()) != PictureFault::None)
                        break;
                    png_read_row(png, row.data(), nullptr);
                    ++check.rows;
                }
            if (over == PictureFault::None)
                png_read_end(png, nullptr);
            fault = over;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    check.peakBytes = memory.peak;
    if (input.fault != PictureFault::None)
        return input.fault;
    if (fault == PictureFault::Damaged && memory.refused)
        return PictureFault::TooCostly;
    return fault;
}

// ---- JPEG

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

// Called by libjpeg as it reads each row of input (each scan of a progressive picture included)
// and as it puts out each row: the scans are counted and the budget is looked at.
struct JpegProgress {
    jpeg_progress_mgr base;
    const PictureLimits *limits;
    const Budget *budget;
    PictureFault fault;
};

void jpegProgress(j_common_ptr common)
{
    auto *progress = reinterpret_cast<JpegProgress *>(common->progress);
    const auto *cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > progress->limits->maxScans)
        progress->fault = PictureFault::TooCostly;
    else
        progress->fault = progress->budget->exceeded();
    if (progress->fault != PictureFault::None)
        jpegFail(common);
}

PictureFault checkJpeg(std::string_view bytes, const PictureLimits &limits, const Budget &budget, PictureCheck &check)
{
    jpeg_decompress_struct cinfo {};
    JpegErrors errors {};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegFail;
    errors.base.emit_message = jpegMessage;
    JpegProgress progress {};
    progress.base.progress_monitor = jpegProgress;
    progress.limits = &limits;
    progress.budget = &budget;
    progress.fault = PictureFault::None;
    std::vector<unsigned char> row; // declared before setjmp: freed normally after a longjmp
    volatile PictureFault fault = PictureFault::Damaged;
    volatile bool created = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        created = true;
        // The coefficients of a progressive picture (a buffer of the whole picture) are refused
        // past this rather than allocated: libjpeg would need a backing store, which it has not.
        cinfo.mem->max_memory_to_use = static_cast<long>(limits.memoryBytes);
        cinfo.progress = &progress.base;
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.data()),
                     static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        if (cinfo.image_width > static_cast<JDIMENSION>(limits.maxSide)
            || cinfo.image_height > static_cast<JDIMENSION>(limits.maxSide)) {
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
            while (cinfo.output_scanline < cinfo.output_height) {
                jpeg_read_scanlines(&cinfo, rows, 1);
                ++check.rows;
            }
            jpeg_finish_decompress(&cinfo);
            fault = PictureFault::None;
        }
    }
    if (created) {
        check.scans = cinfo.input_scan_number;
        if (fault == PictureFault::Damaged
            && (errors.base.msg_code == JERR_NO_BACKING_STORE || errors.base.msg_code == JERR_OUT_OF_MEMORY))
            fault = PictureFault::TooCostly;
        jpeg_destroy_decompress(&cinfo);
    }
    if (progress.fault != PictureFault::None)
        return progress.fault;
    return fault;
}

} // namespace

DecodingSlot::DecodingSlot() { decodeSlots().acquire(); }
DecodingSlot::~DecodingSlot() { decodeSlots().release(); }
DecodingLimits setDecodingLimits(DecodingLimits limits) { return decodeSlots().setLimits(limits); }
int decodesWaiting() { return decodeSlots().waiting(); }

PictureCheck checkPicture(std::string_view bytes, const PictureLimits &limits)
{
    PictureCheck check;
    check.kind = sniffImage(bytes);
    if (check.kind == ImageKind::None)
        return check;
    std::optional<DecodingSlot> slot;
    try {
        slot.emplace();
    } catch (const DeadlinePassed &) {
        check.fault = PictureFault::Stopped;
        return check;
    }
    // The budget runs from the moment the decode has its slot: waiting for one is not decoding.
    const Budget budget {SteadyClock::now() + limits.timeBudget};
    check.fault =
        check.kind == ImageKind::Png ? checkPng(bytes, limits, budget, check) : checkJpeg(bytes, limits, budget, check);
    return check;
}

} // namespace tolvana
