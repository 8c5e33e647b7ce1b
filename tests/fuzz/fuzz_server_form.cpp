// tolvana-server's form-body parser on arbitrary bytes. Beyond not crashing, what it reads must
// agree with the encoding the client uses: every field it finds, encoded by that rule and parsed
// again, comes back exactly, in the same order; and any bytes survive encoding and decoding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_server_form: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using tolvana::Form;
    const std::string_view body(reinterpret_cast<const char *>(data), size);

    const Form form = Form::parse(body);
    std::string again;
    for (const auto &[name, value] : form.fields()) {
        // Decoding only ever shortens: no field can be longer than the body it came from.
        if (name.size() + value.size() > size)
            fail("a field is longer than the body");
        if (!again.empty())
            again += '&';
        again += tolvana::formEncode(name) + "=" + tolvana::formEncode(value);
    }
    if (Form::parse(again).fields() != form.fields())
        fail("fields changed after encoding and parsing again");

    // The first value sent under a name is the one the endpoints read.
    for (const auto &[name, value] : form.fields()) {
        if (!form.has(name))
            fail("has() misses a parsed field");
        for (const auto &[other, first] : form.fields()) {
            if (other == name) {
                if (form.get(name) != first)
                    fail("get() does not return the first value");
                break;
            }
        }
    }

    const std::string bytes(body);
    if (tolvana::percentDecode(tolvana::formEncode(bytes), true) != bytes)
        fail("encode/decode round trip differs");
    return 0;
}
