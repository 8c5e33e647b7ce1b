// `decode make CASE FILE` writes one picture; `decode check FILE` puts it through the upload
// check of before (libpng, libjpeg-turbo) and `decode prepare FILE [N]` through the upload path
// of now (libvips: the decode, turning, stripping, both sizes saved), N at once on threads of
// their own (1 unless given), each in a process of its own. Each prints how it ended, the wall
// seconds, the CPU seconds of the process, and its peak memory above what it held before the
// decode (the picture's own bytes already read).
#include <sys/resource.h>

#include <thread>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#ifndef TOLVANA_BENCH_CHECK_ONLY
#include "media.h"
#endif
#include "pictures.h"
#include "png.h"

using namespace tolvana;

namespace {

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The resident size now and at its highest, in KiB (/proc/self/status).
long statusKiB(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return 0;
}

// A 12-megapixel photo as a phone takes it: 4000 x 3000, with detail in every block.
std::string photo() { return test::makeJpeg(4000, 3000, 0x5a7a3c); }

} // namespace

int main(int argc, char **argv)
{
#ifndef TOLVANA_BENCH_CHECK_ONLY
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "prepare") {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int n = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;
        initialisePictureLibrary();
        setDecodingLimits({n, 4 * n});
        // The high-water mark is reset, so that it counts from here.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        const double cpu0 = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::vector<PreparedPicture> results(static_cast<std::size_t>(n));
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back(
                [&, i] { results[static_cast<std::size_t>(i)] = preparePicture(bytes, PictureRules {}); });
        for (auto &t : threads)
            t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds() - cpu0;
        int accepted = 0;
        for (const auto &r : results)
            accepted += r.fault == PictureFault::None;
        std::printf("%8zu bytes  %d of %d kept  %8.3f s  cpu %6.3f s (%5.0f ms each)  peak +%7ld KiB (%6ld KiB each)  "
                    "display %dx%d %zu B, thumb %zu B\n",
                    bytes.size(), accepted, n, seconds, cpu, 1000 * cpu / n, statusKiB("VmHWM:") - before,
                    (statusKiB("VmHWM:") - before) / n, results[0].display.width, results[0].display.height,
                    results[0].display.bytes.size(), results[0].thumb.bytes.size());
        return 0;
    }
#endif
    if (argc == 3 && std::string(argv[1]) == "check") {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        const double cpu0 = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const PictureCheck check = checkPicture(bytes, kMaxPictureSide);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds() - cpu0;
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        static const char *faults[] = {"accepted",   "not a picture", "damaged", "too large",
                                       "too costly", "stopped",       "mixed"};
        const auto fault = static_cast<std::size_t>(check.fault);
        std::printf("%8zu bytes  %-12s %8.3f s  cpu %6.3f s  peak %7ld KiB (+%ld KiB)\n", bytes.size(),
                    fault < std::size(faults) ? faults[fault] : "?", seconds, cpu, usage.ru_maxrss,
                    statusKiB("VmHWM:") - before);
        return 0;
    }
    if (argc != 4 || std::string(argv[1]) != "make") {
        std::fprintf(stderr,
                     "usage: decode make png-text|png-text-250|jpeg-scans|jpeg-scans-2k|jpeg-memory|photo-12mp FILE | "
                     "decode check FILE "
                     "| decode prepare FILE [N]\n");
        return 2;
    }
    const std::string which = argv[2];
    std::string bytes;
    if (which == "png-text")
        bytes = test::makePngWithText(990, 8000000); // 990 zTXt chunks of 8 MB of text each
    else if (which == "png-text-250")
        bytes = test::makePngWithText(250, 8000000); // fewer chunks than the count allows
    else if (which == "jpeg-scans")
        bytes = test::makeProgressiveJpeg(4096, 4096, 4, 10); // CMYK, 2,816 scans
    else if (which == "jpeg-scans-2k")
        bytes = test::makeProgressiveJpeg(2048, 2048, 4, 10); // the same in 32 MiB of coefficients
    else if (which == "jpeg-memory")
        bytes = test::makeProgressiveJpeg(4096, 4096, 4); // CMYK, libjpeg's usual progression
    else if (which == "photo-12mp")
        bytes = test::withExif(photo(), 6); // a phone's photo, turned, with its GPS position
    else
        return 2;
    std::ofstream(argv[3], std::ios::binary) << bytes;
    return 0;
}
