// `decode make CASE FILE` writes one hostile picture; `decode check FILE` puts it through the
// upload check in a process of its own and prints how the check ended, the seconds it took and
// the process's peak memory (the picture's own bytes included).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "pictures.h"
#include "png.h"

using namespace tolvana;

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "check") {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto start = std::chrono::steady_clock::now();
        const PictureCheck check = checkPicture(bytes, kMaxPictureSide);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        static const char *faults[] = {"accepted", "not a picture", "damaged", "too large", "too costly", "stopped"};
        const auto fault = static_cast<std::size_t>(check.fault);
        std::printf("%8zu bytes  %-12s %8.3f s  peak %7ld KiB\n", bytes.size(),
                    fault < std::size(faults) ? faults[fault] : "?", seconds, usage.ru_maxrss);
        return 0;
    }
    if (argc != 4 || std::string(argv[1]) != "make") {
        std::fprintf(
            stderr,
            "usage: decode make png-text|png-text-250|jpeg-scans|jpeg-scans-2k|jpeg-memory FILE | decode check FILE\n");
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
    else
        return 2;
    std::ofstream(argv[3], std::ios::binary) << bytes;
    return 0;
}
