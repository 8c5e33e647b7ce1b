// Helpers whose mistakes would corrupt what the client sends or sees.
#include <ctime>
#include <gtest/gtest.h>
#include <sodium.h>

#include "png.h"
#include "util.h"

namespace tolvana {
namespace {

TEST(FormBody, DecodesTheClientsEncodingInFieldOrder)
{
    // The body the client sends for name "Jo Ann" and username "a&b=c/é".
    Form f = Form::parse("name=Jo+Ann&username=a%26b%3Dc%2F%C3%A9&empty=&bare&name=second");
    EXPECT_EQ(f.get("name"), "Jo Ann"); // the first value wins
    EXPECT_EQ(f.get("username"), "a&b=c/\xC3\xA9");
    EXPECT_TRUE(f.has("empty"));
    EXPECT_EQ(f.get("empty"), "");
    EXPECT_TRUE(f.has("bare"));
    EXPECT_FALSE(f.has("missing"));
    EXPECT_EQ(Form::parse("a=%zz%4").get("a"), "%zz%4"); // broken escapes are kept as typed
    EXPECT_EQ(formEncode("Jo Ann a&b=c/\xC3\xA9-._~"), "Jo+Ann+a%26b%3Dc%2F%C3%A9-._~");
    EXPECT_EQ(Form::parse("x=" + formEncode("p@ss word+%")).get("x"), "p@ss word+%");
}

// The dates of replies as the C library writes them, across leap days, year ends and a wide
// range of years.
TEST(Dates, UtcIsWrittenAsTheCLibraryWritesIt)
{
    auto reference = [](std::int64_t at) {
        std::time_t t = static_cast<std::time_t>(at);
        std::tm tm {};
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(buf);
    };
    EXPECT_EQ(formatUtc(0), "1970-01-01 00:00:00");
    EXPECT_EQ(formatUtc(951782400), "2000-02-29 00:00:00");
    EXPECT_EQ(formatUtc(4107542399), "2100-02-28 23:59:59");
    for (std::int64_t at = -86400LL * 365 * 50; at < 86400LL * 365 * 400; at += 86400 * 7 + 3671)
        ASSERT_EQ(formatUtc(at), reference(at)) << at;
    for (std::int64_t at = 1'700'000'000; at < 1'700'000'000 + 3 * 86400; at += 59)
        ASSERT_EQ(formatUtc(at), reference(at)) << at;
}

TEST(Slugs, AreLowerCaseWordsJoinedByDashes)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Hot-rolled Steel Coils", "hot-rolled-steel-coils"},
        {"  PET  flakes!! ", "pet-flakes"},
        {"Éclair 2000", "clair-2000"},
        {"../../etc/passwd", "etc-passwd"},
        {"!!!", "listing"},
        {"", "listing"},
    };
    for (const auto &[name, slug] : cases)
        EXPECT_EQ(slugify(name), slug) << name;
    EXPECT_LE(slugify(std::string(500, 'a')).size(), 80u);
}

TEST(Numbers, PricesAreUnsignedDecimals)
{
    for (const char *ok : {"0", "12", "12.5", "0.75", "007"})
        EXPECT_TRUE(isDecimalNumber(ok)) << ok;
    for (const char *bad : {"", "-1", "1e5", "12.", ".5", "1.2.3", "twelve", "1,5", " 1"})
        EXPECT_FALSE(isDecimalNumber(bad)) << bad;
    EXPECT_EQ(parseInteger("05"), 5);
    EXPECT_FALSE(parseInteger("5x"));
    EXPECT_FALSE(parseInteger("99999999999999999999"));
}

TEST(Pictures, OnlyPngAndJpegBytesPass)
{
    ASSERT_EQ(sodium_init() >= 0, true);
    std::string png = makePng(3, 2, 0x123456);
    EXPECT_EQ(sniffImage(png), ImageKind::Png);
    EXPECT_EQ(sniffImage(std::string("\xFF\xD8\xFF\xE0rest", 8)), ImageKind::Jpeg);
    EXPECT_EQ(sniffImage("GIF89a......................"), ImageKind::None);
    EXPECT_EQ(sniffImage(png.substr(0, 10)), ImageKind::None);
    EXPECT_EQ(base64Decode("aGVsbG8="), "hello");
    EXPECT_FALSE(base64Decode("aGVsbG8=!"));
    EXPECT_EQ(htmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

// Forms are refused when their text is not UTF-8: the check must take every real character and
// nothing else.
TEST(Text, Utf8CheckTakesEveryCharacterAndNothingElse)
{
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"\xC3\xA9t\xC3\xA9", true},    // é
        {"\xE2\x82\xAC", true},         // €
        {"\xED\x9F\xBF", true},         // U+D7FF, just below the surrogates
        {"\xEF\xBF\xBD", true},         // U+FFFD
        {"\xF0\x9F\x98\x80", true},     // an emoji
        {"\xF4\x8F\xBF\xBF", true},     // U+10FFFF
        {std::string("a\0b", 3), true}, // NUL is a character
        {"\xFF", false},
        {"\x80", false}, // continuation without a lead
        {"\xC3", false}, // cut short
        {"\xE2\x82", false},
        {"\xC0\xAF", false},         // overlong "/"
        {"\xE0\x80\xAF", false},     // overlong "/"
        {"\xF0\x80\x80\xAF", false}, // overlong "/"
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xF0\x45T", false}, // lead followed by ASCII
        {"ok\xC3\xA9\xC3", false},
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(isValidUtf8(text), valid) << ::testing::PrintToString(text);
}

} // namespace
} // namespace tolvana
