// The structure walk that judges an uploaded picture before anything decodes it (segment and
// chunk lengths of JPEG and PNG), and the sanitising of a document's name, on arbitrary bytes.
// Beyond not reading out of bounds: a size read is positive, and a sanitised name is empty or a
// plain file name ending in ".pdf" of at most 120 bytes, valid UTF-8 when the name was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "media.h"
#include "util.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_server_media: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    if (auto dimensions = tolvana::pictureSize(bytes);
        dimensions && (dimensions->first <= 0 || dimensions->second <= 0))
        fail("a size that is not positive");

    const std::string name = tolvana::sanitiseDocumentName(bytes);
    if (name.empty())
        return 0;
    if (name.size() > 120 || name.size() < 5 || name.compare(name.size() - 4, 4, ".pdf") != 0)
        fail("a name not ending in .pdf, or too long");
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7f || ch == '/' || ch == '\\' || ch == '"')
            fail("a control character, quote or path separator left in the name");
    if (tolvana::isValidUtf8(bytes) && !tolvana::isValidUtf8(name))
        fail("a UTF-8 name cut inside a character");
    return 0;
}
