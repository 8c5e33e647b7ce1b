// A seller's pictures and documents of their own listing: what a picture becomes (upright, no
// metadata, a display size and a thumbnail), the hostile ones refused for the work they would
// take (counted in scans, chunks and bytes, never in time), the order, the caps, the owner, the
// hour's rate and the documents.
#include <vips/vips.h>

// The qpdf headers read this macro, so it has to be defined before the first of them is included.
// Level 4 leaves qpdf's old PointerHolder type out, and the shared buffer further down is then a
// plain std::shared_ptr.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <set>
#include <sstream>

#include "listing_media.h"
#include "media.h"
#include "pictures.h"
#include "png.h"
#include "processes.h"
#include "seed.h"
#include "store/media_store.h"
#include "support.h"

namespace tolvana::test {
namespace {

using nlohmann::json;

// Posts `body` as it is, labelled `contentType`.
ApiReply upload(TestServer &server, const std::string &path, const std::string &body, const std::string &contentType,
                const std::string &token)
{
    // Each call opens its own connection, so no request depends on the state an earlier one left
    // behind. The long read timeout leaves room for the picture work the server does before it
    // answers.
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(60, 0);
    httplib::Headers h;
    // An empty token sends no authorization header at all, so a test can tell a missing token from
    // a wrong one; both paths are used by the owner test.
    if (!token.empty())
        h.emplace("authorization", token);
    auto res = c.Post(path, h, body, contentType);
    ApiReply out;
    if (!res)
        return out;
    out.status = res->status;
    out.body = res->body;
    // Parsing with exceptions turned off gives a discarded value for a body that is not JSON, so a
    // test still gets to compare the status and print the raw body.
    out.json = json::parse(res->body, nullptr, false);
    return out;
}

// A query parameter's value, every byte but letters and digits percent-encoded.
std::string queryEncode(const std::string &value)
{
    std::string out;
    // The byte has to be unsigned: a negative char is undefined for isalnum and would print as
    // more than two hex digits. The "ü" of "Prüfbericht", bytes C3 BC in UTF-8, becomes "%C3%BC".
    for (unsigned char ch : value) {
        // Room for the percent sign, two digits and the terminating zero.
        char hex[4];
        if (std::isalnum(ch) && ch < 0x80)
            out.push_back(static_cast<char>(ch));
        else
            std::snprintf(hex, sizeof hex, "%%%02X", ch), out += hex;
    }
    return out;
}

// A stored picture or document as /media/ serves it.
httplib::Result fetch(TestServer &server, const std::string &url)
{
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(url.rfind(prefix + "/media/", 0), 0u) << url;
    return httplib::Client("127.0.0.1", server.port()).Get(url.substr(prefix.size()));
}

// The Content-Disposition a stored document is served with, as it is on the wire (the HTTP
// client would decode its percent-encoding).
std::string dispositionOf(TestServer &server, const std::string &url)
{
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port());
    Peer peer(server.port());
    peer.send("GET " + url.substr(prefix.size()) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string reply = peer.reply(std::chrono::seconds(20)).value_or("");
    // The leading line break ties the match to the start of a header line. The search is
    // case-sensitive, and a missing header and a missing reply both come back as an empty string.
    const auto at = reply.find("\r\nContent-Disposition: ");
    if (at == std::string::npos)
        return "";
    // 23 is the length of the text searched for: two bytes of line break, 19 of the name, then the
    // colon and the space.
    const auto from = at + 23;
    return reply.substr(from, reply.find("\r\n", from) - from);
}

// A one-page PDF, written out by hand with its cross-reference table.
std::string makePdf()
{
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (const char *object : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}) {
        // The offset is taken before the object is appended, because the cross-reference table
        // must point at the object's first byte. The "%PDF-1.4" line is 9 bytes long, so the three
        // objects start at 9, 58 and 115.
        offsets.push_back(pdf.size());
        // The size after the push is the object's number, counting from 1. The order of the list
        // is therefore fixed: the catalog refers to object 2 and the page tree to object 3.
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + object + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Four entries: the head of the free list, which is number 0 by the format's rule, and the
    // three objects.
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (std::size_t at : offsets) {
        char line[32];
        // The format wants entries of exactly 20 bytes: ten digits, a space, five digits, a space,
        // the letter, and a two-byte ending, here a space and a newline. Dropping the trailing
        // space would shift every entry after the first.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The same, encrypted by qpdf with a user password (`userPassword` empty: only an owner's).
std::string encryptedPdf(const std::string &userPassword)
{
    // qpdf reads from this buffer without owning it, so the string must outlive the QPDF object;
    // being declared first, it is destroyed last.
    const std::string plain = makePdf();
    QPDF pdf;
    pdf.processMemoryFile("plain", plain.data(), plain.size());
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // With an empty user password the file opens without asking for one but is still encrypted.
    // That gives the document test two different inputs, one that needs a password and one that
    // does not.
    writer.setR6EncryptionParameters(userPassword.c_str(), "owner secret", true, true, true, true, true, true,
                                     qpdf_r3p_full, true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    // The length is passed along because encrypted output may hold zero bytes, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
}

// The width and height libvips reads from stored bytes, and whether it finds any metadata.
struct Decoded {
    // The size stays 0 x 0 when nothing could be decoded. The flags below are then false as well,
    // so "no metadata" proves something only together with a check of the size.
    int width = 0, height = 0;
    bool exif = false, xmp = false, icc = false, orientation = false;
};
Decoded decoded(const std::string &bytes)
{
    initialisePictureLibrary();
    Decoded out;
    VipsImage *image = nullptr;
    // libvips takes a non-const pointer but only reads through it. It also decodes lazily and does
    // not copy the buffer, so the bytes must stay alive until the image is released at the end.
    void *data = const_cast<char *>(bytes.data());
    // Only the two formats the tests expect to be served are loaded. Other bytes leave the image
    // null and return the empty result.
    if (pictureFormatOf(bytes) == PictureFormat::Png)
        vips_pngload_buffer(data, bytes.size(), &image, nullptr);
    else if (pictureFormatOf(bytes) == PictureFormat::Jpeg)
        vips_jpegload_buffer(data, bytes.size(), &image, nullptr);
    if (!image)
        return out;
    out.width = vips_image_get_width(image);
    out.height = vips_image_get_height(image);
    // The type of a field that is not there is 0, so these lookups tell whether a block is present
    // without reading it.
    out.exif = vips_image_get_typeof(image, VIPS_META_EXIF_NAME) != 0;
    out.xmp = vips_image_get_typeof(image, VIPS_META_XMP_NAME) != 0;
    out.icc = vips_image_get_typeof(image, VIPS_META_ICC_NAME) != 0;
    out.orientation = vips_image_get_typeof(image, VIPS_META_ORIENTATION) != 0;
    g_object_unref(image);
    return out;
}

// A 64x48 WebP, written by libvips.
std::string makeWebp()
{
    // The library has to be initialised before the first vips call, and this helper may be the
    // first one a test uses.
    initialisePictureLibrary();
    VipsImage *image = nullptr;
    void *buffer = nullptr;
    std::size_t length = 0;
    vips_black(&image, 64, 48, "bands", 3, nullptr);
    // The pixels are computed only during this save, so the image may not be released before it.
    // The buffer is allocated by libvips and freed with g_free once its bytes have been copied
    // into the string.
    vips_webpsave_buffer(image, &buffer, &length, nullptr);
    g_object_unref(image);
    std::string out(static_cast<const char *>(buffer), length);
    g_free(buffer);
    return out;
}

// Gives each test a running server on the engine under test, with one seller, one buyer and one
// published listing of the seller's. Tests act through the HTTP routes and use the stored row
// counts to see what is really left in the database.
class ListingMediaTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // A skip in the base class returns only from the base's SetUp. Without this check the
        // server would still be started for an engine that is to be skipped.
        if (IsSkipped())
            return;
        start({});
    }
    // Builds the whole world anew, so a test that needs other settings may call it again after
    // SetUp. Tokens, category and slug are all replaced, and values read before the call belong to
    // the server that is gone.
    void start(Settings settings)
    {
        // The old server is destroyed first; assigning straight away would keep it running until
        // the new one had been built.
        server.reset();
        server = std::make_unique<TestServer>(GetParam(), settings);
        category = server->addCategory("Metals", "metals");
        seller = server->signUp("seller");
        buyer = server->signUp("buyer");
        slug = server->publishListing(seller, category, "Copper wire")["slug"];
    }
    // The label is sent as given and need not fit the bytes, which is what the tests of
    // mislabelled pictures rely on.
    ApiReply addPicture(const std::string &bytes, const std::string &type = "image/jpeg")
    {
        return upload(*server, "/api/products/" + slug + "/pictures", bytes, type, seller);
    }
    json listing(const std::string &token) { return server->get("/api/products/" + slug, token).json["data"]; }
    // Counts rows, not entries of a listing, so bytes left behind by a refused upload or a delete
    // show up here. Pictures and documents share the table and differ by the folder at the start
    // of the name, as in "products/".
    std::int64_t stored(const char *folder)
    {
        return server->database().read([&](db::Connection &c) {
            return c.exec("SELECT COUNT(*) FROM pictures WHERE name LIKE $1", {std::string(folder) + "/%"})[0].integer(
                0);
        });
    }

    std::unique_ptr<TestServer> server;
    std::int64_t category = 0;
    std::string seller, buyer, slug;
};

// A phone's photo: 2x1 pixels tagged "turn a quarter clockwise", with a GPS position. It comes
// back 1x2, and neither the display size nor the thumbnail carries any metadata block.
TEST_P(ListingMediaTest, APictureIsTurnedUprightStrippedAndStoredInTwoSizes)
{
    const std::string photo = withExif(makeJpeg(2, 1), 6);
    // Checks the input first: if the helper wrote no EXIF block, finding none in the stored
    // picture would prove nothing.
    ASSERT_TRUE(decoded(photo).exif);
    auto r = addPicture(photo);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.json["data"]["pictures"].size(), 1u);
    const json picture = r.json["data"]["pictures"][0];
    EXPECT_EQ(picture["width"], 1);
    EXPECT_EQ(picture["height"], 2);
    EXPECT_EQ(r.json["data"]["photo"], picture["url"]);
    // The thumbnail must be 1x2 too, so a picture smaller than the thumbnail size is not blown up
    // to it.
    for (const char *size : {"url", "thumb"}) {
        SCOPED_TRACE(size);
        auto served = fetch(*server, picture[size]);
        ASSERT_TRUE(served);
        ASSERT_EQ(served->status, 200);
        EXPECT_EQ(served->get_header_value("Content-Type"), "image/jpeg");
        EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(served->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
        EXPECT_FALSE(served->get_header_value("ETag").empty());
        EXPECT_TRUE(jpegBlocks(served->body).empty()) << "no application block, not even JFIF's";
        EXPECT_EQ(served->body.find("Exif"), std::string::npos);
        const Decoded d = decoded(served->body);
        EXPECT_EQ(d.width, 1);
        EXPECT_EQ(d.height, 2);
        EXPECT_FALSE(d.exif || d.xmp || d.icc || d.orientation);
    }
    // Every reply that carries the listing lists it: its page, the owner's list and the category.
    EXPECT_EQ(listing(buyer)["pictures"], r.json["data"]["pictures"]);
    EXPECT_EQ(server->get("/api/products/my-products", seller).json["data"][0]["pictures"], r.json["data"]["pictures"]);
    EXPECT_EQ(server->get("/api/categories/metals").json["data"]["products"][0]["pictures"],
              r.json["data"]["pictures"]);

    // A large picture is made smaller: 1600 and 400 pixels on its longest side.
    auto large = addPicture(makeJpeg(2000, 1000));
    ASSERT_EQ(large.status, 200) << large.body;
    // New pictures are added at the end, so each upload in this test is found at the next index.
    const json second = large.json["data"]["pictures"][1];
    // The longest side sets the factor for both: 1600 / 2000 is 0.8 and turns 2000 x 1000 into
    // 1600 x 800. For the thumbnail it is 400 / 2000, or 0.2, which gives 400 x 200.
    EXPECT_EQ(second["width"], 1600);
    EXPECT_EQ(second["height"], 800);
    const Decoded thumb = decoded(fetch(*server, second["thumb"])->body);
    EXPECT_EQ(thumb.width, 400);
    EXPECT_EQ(thumb.height, 200);
    // A WebP is kept as a JPEG.
    auto webp = addPicture(makeWebp(), "image/webp");
    ASSERT_EQ(webp.status, 200) << webp.body;
    EXPECT_EQ(fetch(*server, webp.json["data"]["pictures"][2]["url"])->get_header_value("Content-Type"), "image/jpeg");
    // A PNG with transparency stays a PNG.
    auto png = addPicture(makeFlatPng(30, 20, false, 6), "image/png");
    ASSERT_EQ(png.status, 200) << png.body;
    EXPECT_EQ(fetch(*server, png.json["data"]["pictures"][3]["url"])->get_header_value("Content-Type"), "image/png");
}

// Each hostile picture is refused for what its header promises, before the work is done: the
// scans and chunks read stop just past their limit, and the memory a decode would need is judged
// from the header and never taken.
TEST(ListingPictureLimits, HostilePicturesAreRefusedFromTheirStructure)
{
    // The limits come from the default settings, and the checks in the loop compare against these
    // same rules, so changing a limit does not mean changing a number there.
    const PictureRules rules = uploadRules(Settings {}, false);
    // The bytes 50 4B 03 04 open a ZIP entry. A JPEG reader stops at the end of its image while a
    // ZIP reader searches from the back, so one file could pass for both.
    std::string zip = makeJpeg(16, 16) + std::string("PK\x03\x04", 4) + std::string(200, 'z');
    std::string html = makePng(16, 16, 0x336699) + "<html><script>alert(1)</script></html>";
    struct Case {
        const char *why;
        std::string bytes;
        PictureFault fault;
    };
    // Each picture is meant to break one rule only. The interlaced PNG has 27 megapixels, fewer
    // than the 36 accepted further down, so its size alone is no reason to refuse it; put together
    // whole it would take 5200 x 5200 x 4 bytes, about 108 MB.
    const std::vector<Case> cases = {
        {"a PNG of 8000 x 8000 pixels: 64 MB inflated from a few dozen KB", makeFlatPng(8000, 8000),
         PictureFault::TooLarge},
        {"an interlaced PNG that is put together whole: 5200 x 5200 RGBA", makeFlatPng(5200, 5200, true, 6, 1),
         PictureFault::TooCostly},
        {"a PNG of a thousand text chunks", makePngWithText(1000, 1000), PictureFault::TooCostly},
        {"a progressive JPEG of 2,112 scans", makeProgressiveJpeg(64, 64, 3, 10), PictureFault::TooCostly},
        {"a JPEG with a ZIP after its end", zip, PictureFault::Mixed},
        {"a PNG with a web page after its end", html, PictureFault::Mixed},
        {"a WebP with a ZIP after its end", makeWebp() + std::string("PK\x03\x04", 4), PictureFault::Mixed},
        {"a JPEG cut short", makeJpeg(64, 64).substr(0, 300), PictureFault::Damaged},
        {"neither of the three", "GIF89a and more bytes", PictureFault::NotAPicture},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const PreparedPicture p = preparePicture(c.bytes, rules);
        // The faults are compared as integers so that a failure prints a readable number.
        EXPECT_EQ(static_cast<int>(p.fault), static_cast<int>(c.fault));
        // One above the limit is allowed because the reader has to meet the first scan too many to
        // know that the limit is passed. A JPEG of 2,112 scans must not be counted to its end.
        EXPECT_LE(p.scans, rules.limits.maxScans + 1);
        EXPECT_LE(p.chunks, rules.limits.maxChunks + 1);
        EXPECT_TRUE(p.display.bytes.empty());
    }
    // 36 megapixels in 40 KB that inflate to 36 MB: within the limits, decoded a few rows at a time.
    vips_tracked_get_mem_highwater(); // the tracker's high-water mark so far
    const std::string bomb = makeFlatPng(6000, 6000);
    // Keeps the premise true: the upload itself stays small, so the memory measured below comes
    // from how it is decoded.
    ASSERT_LT(bomb.size(), 100u * 1024);
    const PreparedPicture p = preparePicture(bomb, rules);
    EXPECT_EQ(static_cast<int>(p.fault), static_cast<int>(PictureFault::None));
    EXPECT_EQ(p.display.width, 1600);
    // 36 million pixels at one byte each would need about 36 MB if they were held at once, so a
    // bound of 16 MiB holds only for decoding in strips.
    EXPECT_LT(p.decodeBytes, 16u << 20);
    // The high-water mark covers the whole process and never falls. It therefore also shows that
    // the refused pictures above were not decoded whole, but a test run earlier in the same
    // process that took more libvips memory would make this fail as well.
    EXPECT_LT(vips_tracked_get_mem_highwater(), static_cast<std::size_t>(32u << 20));
}

// Through the route: each refusal names the field, stores nothing, and the label must be true.
TEST_P(ListingMediaTest, HostileOrMislabelledPicturesAreRefusedAndNothingIsStored)
{
    struct Case {
        const char *why;
        std::string bytes, type;
        int status;
        std::string message; // the picture field's, for a 422
    };
    // A label that does not fit the bytes is a 415 and has no field message. A picture with a true
    // label that breaks a rule is a 422, and so is an empty body, which counts as a missing field.
    const std::vector<Case> cases = {
        {"a decompression bomb", makeFlatPng(8000, 8000), "image/png", 422,
         "The picture may not be larger than 40 megapixels."},
        {"a thousand text chunks", makePngWithText(1000, 1000), "image/png", 422,
         "The picture takes too much work to decode. Save it again as an ordinary JPEG, PNG or WebP."},
        {"thousands of scans", makeProgressiveJpeg(64, 64, 3, 10), "image/jpeg", 422,
         "The picture takes too much work to decode. Save it again as an ordinary JPEG, PNG or WebP."},
        {"a polyglot", makeJpeg(16, 16) + std::string("PK\x03\x04", 4) + std::string(200, 'z'), "image/jpeg", 422,
         "The picture holds more than a picture. Save it again as an ordinary JPEG, PNG or WebP."},
        {"a PNG called a JPEG", makePng(16, 16, 0x336699), "image/jpeg", 415, ""},
        {"a picture called text", makeJpeg(16, 16), "text/plain", 415, ""},
        {"a GIF called a PNG", "GIF89a and more bytes", "image/png", 415, ""},
        {"nothing", "", "image/jpeg", 422, "The picture field is required."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        auto r = addPicture(c.bytes, c.type);
        ASSERT_EQ(r.status, c.status) << r.body;
        // Comparing with an array of one element also rules out a second message for the same
        // field.
        if (c.status == 422)
            EXPECT_EQ(r.json["errors"]["picture"], json::array({c.message})) << r.body;
    }
    // Checked once after all the cases, since a single stored row from any of them would be left
    // here.
    EXPECT_EQ(stored("products"), 0);
    EXPECT_TRUE(listing(seller)["pictures"].empty());
    // More than 10 MiB is refused before it is read.
    auto big = addPicture(std::string(10 * 1024 * 1024 + 1, 'x'));
    // One byte over 10 MiB. The body is no picture either, so a 413 shows that the size is judged
    // before the content.
    EXPECT_EQ(big.status, 413);
}

// Fills a listing to its cap, reverses the order, tries orders that must change nothing, then
// deletes the first picture and fills the free place. The ids collected on the way in are what
// later replies are compared with.
TEST_P(ListingMediaTest, PicturesAreReorderedAndDeletedAndCappedAtEight)
{
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 8; ++i) {
        // Width and colour change with each turn, from 8 to 15 pixels wide, so no two uploads are
        // the same picture.
        auto r = addPicture(makeJpeg(8 + i, 8, 0x102030 * (i + 1)));
        ASSERT_EQ(r.status, 200) << r.body;
        ids.push_back(r.json["data"]["pictures"][i]["id"]);
    }
    auto ninth = addPicture(makeJpeg(8, 8));
    ASSERT_EQ(ninth.status, 422) << ninth.body;
    EXPECT_EQ(ninth.json["errors"]["picture"], json::array({"A listing has at most 8 pictures."}));

    auto idsOf = [](const json &product) {
        std::vector<std::int64_t> out;
        for (const auto &p : product["pictures"])
            out.push_back(p["id"]);
        return out;
    };
    // Builds the form the order route takes: the ids in their new order, parted by commas, as in
    // "3,2,1".
    auto join = [](const std::vector<std::int64_t> &list) {
        std::string out;
        for (auto id : list)
            out += (out.empty() ? "" : ",") + std::to_string(id);
        return out;
    };
    const std::string orderPath = "/api/products/" + slug + "/pictures/order";
    std::vector<std::int64_t> reversed(ids.rbegin(), ids.rend());
    auto ordered = server->post(orderPath, {{"ids", join(reversed)}}, seller);
    ASSERT_EQ(ordered.status, 200) << ordered.body;
    EXPECT_EQ(idsOf(ordered.json["data"]), reversed);
    EXPECT_EQ(listing(buyer)["photo"], listing(buyer)["pictures"][0]["url"]);
    EXPECT_EQ(idsOf(listing(buyer)), reversed);

    // Not all of them, one twice, one of another listing, not numbers: refused, the order kept.
    std::vector<std::int64_t> missing(ids.begin() + 1, ids.end());
    std::vector<std::int64_t> twice = ids;
    // The list still has eight entries but lacks one id, so a check of the count alone would let
    // it through.
    twice[1] = twice[0];
    for (const std::string &bad :
         {join(missing), join(twice), join(ids) + ",999999", std::string("a,b"), std::string("")}) {
        SCOPED_TRACE(bad);
        auto r = server->post(orderPath, {{"ids", bad}}, seller);
        EXPECT_EQ(r.status, 422) << r.body;
        EXPECT_TRUE(r.json["errors"].contains("ids"));
    }
    EXPECT_EQ(idsOf(listing(seller)), reversed);

    // Deleting one takes its two sizes with it; the first picture is the photo.
    const std::string firstUrl = listing(seller)["pictures"][0]["url"];
    auto deleted =
        server->post("/api/products/" + slug + "/pictures/" + std::to_string(reversed[0]) + "/delete", {}, seller);
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    // The rest keep their order and move up by one place.
    EXPECT_EQ(idsOf(deleted.json["data"]), std::vector<std::int64_t>(reversed.begin() + 1, reversed.end()));
    EXPECT_EQ(deleted.json["data"]["photo"], deleted.json["data"]["pictures"][0]["url"]);
    EXPECT_EQ(fetch(*server, firstUrl)->status, 404);
    EXPECT_EQ(stored("products"), 7) << "a picture no larger than a thumbnail is stored once";
    // Deleting the same picture again is a 404, not a silent success.
    EXPECT_EQ(server->post("/api/products/" + slug + "/pictures/" + std::to_string(reversed[0]) + "/delete", {}, seller)
                  .status,
              404);
    EXPECT_EQ(addPicture(makeJpeg(8, 8)).status, 200) << "a free place takes a picture again";
}

// Only the owner changes a listing's pictures and documents; nobody learns anything of another's.
TEST_P(ListingMediaTest, OnlyTheOwnerUploadsOrdersAndDeletes)
{
    // The picture and the document really exist, so the refusals below cannot come from an id that
    // is not there.
    auto mine = addPicture(makeJpeg(8, 8));
    ASSERT_EQ(mine.status, 200);
    const std::string pictureId = std::to_string(mine.json["data"]["pictures"][0]["id"].get<std::int64_t>());
    auto doc =
        upload(*server, "/api/products/" + slug + "/documents?name=sheet.pdf", makePdf(), "application/pdf", seller);
    ASSERT_EQ(doc.status, 200) << doc.body;
    const std::string documentId = std::to_string(doc.json["data"]["documents"][0]["id"].get<std::int64_t>());
    struct Case {
        std::string path, body, type;
    };
    // The five routes that change a listing's media, built for whichever slug is given. The same
    // requests can so be sent to the real listing and to one that does not exist.
    auto cases = [&](const std::string &s) {
        return std::vector<Case> {
            {"/api/products/" + s + "/pictures", makeJpeg(8, 8), "image/jpeg"},
            {"/api/products/" + s + "/pictures/order", "ids=" + pictureId, "application/x-www-form-urlencoded"},
            {"/api/products/" + s + "/pictures/" + pictureId + "/delete", "", "application/x-www-form-urlencoded"},
            {"/api/products/" + s + "/documents?name=a.pdf", makePdf(), "application/pdf"},
            {"/api/products/" + s + "/documents/" + documentId + "/delete", "", "application/x-www-form-urlencoded"},
        };
    };
    for (const auto &c : cases(slug)) {
        SCOPED_TRACE(c.path);
        // Being signed in as someone else is a 403, while no token or an unknown one is a 401.
        EXPECT_EQ(upload(*server, c.path, c.body, c.type, buyer).status, 403);
        EXPECT_EQ(upload(*server, c.path, c.body, c.type, "").status, 401);
        EXPECT_EQ(upload(*server, c.path, c.body, c.type, "not a token").status, 401);
    }
    for (const auto &c : cases("no-such-listing")) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(upload(*server, c.path, c.body, c.type, buyer).status, 404);
    }
    // After all the refused requests the owner's one picture and one document are still there, and
    // no extra bytes were stored.
    EXPECT_EQ(listing(seller)["pictures"].size(), 1u);
    EXPECT_EQ(listing(seller)["documents"].size(), 1u);
    EXPECT_EQ(stored("products"), 1);
    EXPECT_EQ(stored("documents"), 1);
}

// Follows a document from upload to download and delete: its name is cleaned, its bytes come back
// unchanged, files that do not open as a plain PDF are refused, and a listing holds five at most.
TEST_P(ListingMediaTest, DocumentsArePdfsThatOpenServedAsAttachments)
{
    const std::string path = "/api/products/" + slug + "/documents";
    // The name carries a path, quotes, a control character and an upper-case ending. The folders,
    // quotes and control character go and the ending is lowered, which leaves "Mill test
    // cert.pdf".
    auto r = upload(*server, path + "?name=" + queryEncode("../../etc/Mill \"test\"\x01 cert.PDF"), makePdf(),
                    "application/pdf", seller);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.json["data"]["documents"].size(), 1u);
    const json document = r.json["data"]["documents"][0];
    EXPECT_EQ(document["name"], "Mill test cert.pdf");
    EXPECT_EQ(document["bytes"], makePdf().size());
    auto served = fetch(*server, document["url"]);
    ASSERT_TRUE(served);
    ASSERT_EQ(served->status, 200);
    EXPECT_EQ(served->body, makePdf());
    EXPECT_EQ(served->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(dispositionOf(*server, document["url"]),
              "attachment; filename=\"Mill test cert.pdf\"; filename*=UTF-8''Mill%20test%20cert.pdf");
    EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
    const std::string tag = served->get_header_value("ETag");
    ASSERT_FALSE(tag.empty());
    // A weak tag would start with "W/"; a strong one promises the same bytes.
    EXPECT_NE(tag.rfind("W/", 0), 0u) << "a strong validator";
    // A name beyond ASCII goes both ways: replaced in the fallback, exact in the encoded one.
    auto named = upload(*server, path + "?name=" + queryEncode("Prüfbericht"), makePdf(), "application/pdf", seller);
    ASSERT_EQ(named.status, 200) << named.body;
    // The "ü" is two bytes in UTF-8, so the fallback name has two underscores where the encoded
    // name has %C3%BC. The upload had no ending, and ".pdf" was added.
    EXPECT_EQ(dispositionOf(*server, named.json["data"]["documents"][1]["url"]),
              "attachment; filename=\"Pr__fbericht.pdf\"; filename*=UTF-8''Pr%C3%BCfbericht.pdf");

    struct Case {
        const char *why;
        std::string query, body, type;
        int status;
        const char *field; // of a 422
    };
    // The body is at fault in the first four cases and the name in the next four, and the error
    // must be filed under that field. The PDF cut at 120 bytes ends inside the first line of its
    // third object, which starts at 115, so it has neither a page nor a cross-reference table.
    const std::vector<Case> cases = {
        {"encrypted, opened with a password", "?name=a.pdf", encryptedPdf("user secret"), "application/pdf", 422,
         "document"},
        {"encrypted for its owner only", "?name=a.pdf", encryptedPdf(""), "application/pdf", 422, "document"},
        {"a PNG called a PDF", "?name=a.pdf", makePng(16, 16, 0x336699), "application/pdf", 422, "document"},
        {"a PDF cut short", "?name=a.pdf", makePdf().substr(0, 120), "application/pdf", 422, "document"},
        {"no name", "", makePdf(), "application/pdf", 422, "name"},
        {"a name of nothing but a path", "?name=" + queryEncode("folder/"), makePdf(), "application/pdf", 422, "name"},
        {"a name that is not UTF-8", "?name=%FF.pdf", makePdf(), "application/pdf", 422, "name"},
        {"two names", "?name=a.pdf&name=b.pdf", makePdf(), "application/pdf", 422, "name"},
        {"a picture's label", "?name=a.pdf", makePdf(), "image/png", 415, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        auto refused = upload(*server, path + c.query, c.body, c.type, seller);
        ASSERT_EQ(refused.status, c.status) << refused.body;
        if (c.status == 422)
            EXPECT_TRUE(refused.json["errors"].contains(c.field)) << refused.body;
    }
    // The two documents accepted above and nothing from the refused cases.
    EXPECT_EQ(stored("documents"), 2);

    // Five at most; deleting one makes room again and takes its bytes with it.
    for (int i = 2; i < 5; ++i)
        ASSERT_EQ(upload(*server, path + "?name=d.pdf", makePdf(), "application/pdf", seller).status, 200);
    // The name was accepted three times just before, so only the count can be the reason for this
    // refusal.
    auto sixth = upload(*server, path + "?name=d.pdf", makePdf(), "application/pdf", seller);
    ASSERT_EQ(sixth.status, 422) << sixth.body;
    EXPECT_EQ(sixth.json["errors"]["document"], json::array({"A listing has at most 5 documents."}));
    const auto firstId = document["id"].get<std::int64_t>();
    auto deleted = server->post(path + "/" + std::to_string(firstId) + "/delete", {}, seller);
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.json["data"]["documents"].size(), 4u);
    EXPECT_EQ(fetch(*server, document["url"])->status, 404);
    EXPECT_EQ(stored("documents"), 4);
}

// The hour's uploads are counted in the database, deleted ones too: deleting and uploading again
// does not get round the rate.
TEST_P(ListingMediaTest, UploadsPastTheHoursRateAre429UntilTheHourHasPassed)
{
    // Replaces the server from SetUp with one that allows two uploads an hour, so the third is
    // refused.
    Settings settings;
    settings.uploadsPerHour = 2;
    start(settings);
    auto first = addPicture(makeJpeg(8, 8));
    ASSERT_EQ(first.status, 200);
    const auto id = first.json["data"]["pictures"][0]["id"].get<std::int64_t>();
    ASSERT_EQ(server->post("/api/products/" + slug + "/pictures/" + std::to_string(id) + "/delete", {}, seller).status,
              200);
    // The second upload is a document: pictures and documents draw on the same rate.
    ASSERT_EQ(
        upload(*server, "/api/products/" + slug + "/documents?name=a.pdf", makePdf(), "application/pdf", seller).status,
        200);
    // Uses the client directly because the upload helper does not pass on headers, and Retry-After
    // is needed here.
    httplib::Client c("127.0.0.1", server->port());
    auto refused =
        c.Post("/api/products/" + slug + "/pictures", {{"authorization", seller}}, makeJpeg(8, 8), "image/jpeg");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429) << refused->body;
    const int wait = std::atoi(refused->get_header_value("Retry-After").c_str());
    // The wait lasts until the first upload is an hour old: 3600 seconds less the little time
    // since then. The lower bound leaves a slow run 100 seconds.
    EXPECT_GT(wait, 3500);
    EXPECT_LE(wait, 3600);
    EXPECT_EQ(stored("products"), 0);
    // One second more than the hour, by the server's own clock, so the test does not have to wait.
    server->advance(std::chrono::seconds(3601));
    EXPECT_EQ(addPicture(makeJpeg(8, 8)).status, 200);
}

// The profile's photo goes the same way: a phone's photo is kept upright and without its GPS.
TEST_P(ListingMediaTest, AProfilePhotoLosesItsMetadataToo)
{
    // This route takes the photo as a data URL inside the form rather than as a raw body, so it
    // reaches the picture code by another way than the listing uploads.
    Fields form = {{"name", "Seller"},
                   {"username", "seller"},
                   {"email", "seller@example.com"},
                   {"phone", "4912345"},
                   {"password", ""},
                   {"confirm_password", ""},
                   {"about", ""},
                   {"latitude", ""},
                   {"longitude", ""},
                   {"country", ""},
                   {"photo", dataUrl(withExif(makeJpeg(40, 20), 6))},
                   {"cover", ""}};
    auto r = server->post("/api/auth/update", form, seller);
    ASSERT_EQ(r.status, 200) << r.body;
    auto served = fetch(*server, r.json["data"]["photo"]);
    ASSERT_TRUE(served);
    EXPECT_TRUE(jpegBlocks(served->body).empty());
    const Decoded d = decoded(served->body);
    // 40 x 20 with a quarter turn is 20 x 40; the swapped sides show that the turn was applied to
    // the pixels before the tag was dropped.
    EXPECT_EQ(d.width, 20);
    EXPECT_EQ(d.height, 40);
}

// A seller who deletes their account takes their pictures and documents along, also from the
// listings that stay in buyers' orders under their title.
TEST_P(ListingMediaTest, ADeletedAccountsPicturesAndDocumentsGoWithIt)
{
    ASSERT_EQ(addPicture(makeJpeg(8, 8)).status, 200);
    ASSERT_EQ(
        upload(*server, "/api/products/" + slug + "/documents?name=a.pdf", makePdf(), "application/pdf", seller).status,
        200);
    server->setBalance("buyer", 100);
    // The id is read while the seller still exists, as their token is of no use once the account
    // is deleted.
    const auto productId = listing(seller)["id"].get<std::int64_t>();
    // The purchase is what keeps the listing's row after its seller is gone; without it there
    // would be no order to look at below.
    ASSERT_EQ(server->post("/api/purchases/buy-info", {{"product_id", std::to_string(productId)}}, buyer).status, 200);
    ASSERT_EQ(server->post("/api/auth/delete", {{"password", "correct horse"}}, seller).status, 200);
    const json bought = server->get("/api/purchases", buyer).json["data"][0]["product"];
    EXPECT_EQ(bought["name"], "Copper wire");
    EXPECT_TRUE(bought["pictures"].empty()) << bought.dump();
    EXPECT_TRUE(bought["documents"].empty());
    EXPECT_TRUE(bought["photo"].is_null());
    // Empty lists in the reply could still leave the bytes in the table, so the rows are counted
    // as well.
    EXPECT_EQ(stored("products"), 0);
    EXPECT_EQ(stored("documents"), 0);
}

// A deleted listing takes its pictures and documents along; one whose contact a buyer holds is
// kept with them for the buyer's order, as it was shown.
TEST_P(ListingMediaTest, ADeletedListingsPicturesAndDocumentsGoUnlessABuyerKeepsIt)
{
    // An ASSERT inside this lambda leaves only the lambda, not the test, so a failed upload is
    // reported and the test goes on.
    auto addBoth = [&](const std::string &s) {
        ASSERT_EQ(upload(*server, "/api/products/" + s + "/pictures", makeJpeg(8, 8), "image/jpeg", seller).status,
                  200);
        ASSERT_EQ(upload(*server, "/api/products/" + s + "/documents?name=a.pdf", makePdf(), "application/pdf", seller)
                      .status,
                  200);
    };
    addBoth(slug);
    const std::string bought = server->publishListing(seller, category, "Brass rods")["slug"];
    addBoth(bought);
    // One row for each listing, although both pictures were made with the same arguments.
    EXPECT_EQ(stored("products"), 2) << "a picture no larger than a thumbnail is stored once";
    server->setBalance("buyer", 100);
    const auto boughtId = server->get("/api/products/" + bought, seller).json["data"]["id"].get<std::int64_t>();
    ASSERT_EQ(server->post("/api/purchases/buy-info", {{"product_id", std::to_string(boughtId)}}, buyer).status, 200);

    ASSERT_EQ(server->post("/api/products/" + slug + "/delete", {}, seller).status, 200);
    // What remains belongs to the listing that was bought; the other listing's picture and
    // document are gone.
    EXPECT_EQ(stored("products"), 1);
    EXPECT_EQ(stored("documents"), 1);
    // The seller's delete succeeds in this case too; the difference shows only in what the buyer's
    // order still holds.
    ASSERT_EQ(server->post("/api/products/" + bought + "/delete", {}, seller).status, 200);
    const json kept = server->get("/api/purchases", buyer).json["data"][0]["product"];
    ASSERT_EQ(kept["pictures"].size(), 1u) << kept.dump();
    EXPECT_EQ(fetch(*server, kept["pictures"][0]["url"])->status, 200);
    EXPECT_EQ(fetch(*server, kept["documents"][0]["url"])->status, 200);
}

// Listings with a photo from before (the demo listings, and those of an older schema) show it as
// their first picture, which their owner can order and delete like any other.
TEST_P(ListingMediaTest, AListingsPhotoFromBeforeIsItsFirstPicture)
{
    std::ostringstream out;
    seedDemoData(server->database(), server->service(), server->settings(), out);
    // Takes the first seeded listing whose photo lies in the products folder, so the test does not
    // depend on a particular demo title.
    const auto seeded = server->database().read([](db::Connection &c) {
        return c.exec("SELECT slug, photo FROM products WHERE photo LIKE 'products/%' ORDER BY id LIMIT 1")[0].text(0);
    });
    const json demo = server->get("/api/products/" + seeded, buyer).json["data"];
    ASSERT_EQ(demo["pictures"].size(), 1u) << demo.dump();
    EXPECT_EQ(demo["pictures"][0]["url"], demo["photo"]);
    // A photo from before exists in one size only, so the same address serves as display picture
    // and thumbnail.
    EXPECT_EQ(demo["pictures"][0]["thumb"], demo["photo"]);
    EXPECT_EQ(demo["pictures"][0]["width"], 96);
    EXPECT_EQ(demo["pictures"][0]["height"], 96);

    // A row as an older schema left it: a photo of its own and no list.
    server->database().write([&](db::Connection &c) {
        // The row is written past the routes, since an upload would fill in the list that this
        // case needs to be missing.
        PictureStore::put(c, "products/old.png", makePng(30, 20, 0x884422), 0);
        c.exec("UPDATE products SET photo = 'products/old.png', media = NULL WHERE slug = $1", {slug});
        // Returns how many listings were given a list. Only the row just reset counts, so the
        // seeded ones must have theirs already, and the second call finds nothing left to do. The
        // size comes from the stored bytes, read through the function passed in.
        EXPECT_EQ(MediaStore(c).adoptPhotos(pictureSize, 0), 1);
        EXPECT_EQ(MediaStore(c).adoptPhotos(pictureSize, 0), 0) << "once";
    });
    const json old = listing(seller);
    ASSERT_EQ(old["pictures"].size(), 1u);
    EXPECT_EQ(old["pictures"][0]["width"], 30);
    EXPECT_EQ(old["pictures"][0]["height"], 20);
    auto added = addPicture(makeJpeg(8, 8));
    ASSERT_EQ(added.status, 200) << added.body;
    // A new picture goes behind the adopted one, so the listing's photo stays the same until the
    // old picture is deleted.
    EXPECT_EQ(added.json["data"]["photo"], old["photo"]);
    const auto oldId = old["pictures"][0]["id"].get<std::int64_t>();
    auto r = server->post("/api/products/" + slug + "/pictures/" + std::to_string(oldId) + "/delete", {}, seller);
    ASSERT_EQ(r.status, 200) << r.body;
    // With the old picture gone, the one added after it moves to the front and becomes the photo.
    EXPECT_EQ(r.json["data"]["photo"], r.json["data"]["pictures"][0]["url"]);
    EXPECT_EQ(fetch(*server, old["photo"])->status, 404);
}

// Runs each test of the fixture once on SQLite and once on PostgreSQL. The picture limits above
// are a plain test and run once, as they need neither a server nor a database.
INSTANTIATE_TEST_SUITE_P(Engines, ListingMediaTest, ::testing::Values(db::Engine::Sqlite, db::Engine::Postgres),
                         engineName);

} // namespace
} // namespace tolvana::test
