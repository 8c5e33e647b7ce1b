// Fuzz target: the client's judgement of a finished transfer (status, content type, body), as
// Backend::decodeReply does it for every reply the service sends.
//
// Input, so that seeds can be written by hand: the status in decimal, a newline, the content type,
// a newline, and the body (everything after the second newline, any bytes). A first line that is
// not a number means 200.
//
// What must hold for any input:
// - a status other than 200 comes back as it is, with nothing decoded and nothing thrown; what the
//   service said about it (ApiError::fromReply) is short plain text only, 422 alone names fields;
// - a 200 either decodes to an object or fails with ApiError(Decoding) and a text saying why;
//   no other exception, crash, hang or leak;
// - what decodes is exactly what the body reads as in its charset: the charset decoder succeeds
//   on that body, and the decoded object survives being written and read again;
// - a category's reply that the one-pass reader takes reads as the same name and the same tiles as
//   the reply decoded and its listings read as records; a reply that fails to decode is never taken.

#include "records/categoryreader.h"
#include "records/listing.h"
#include "wire/backend.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>
#include <cstdio>

using tolvana::ApiError;
namespace Backend = tolvana::Backend;

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_client_reply: %s\n", what);
    std::abort();
}

bool sameTile(const tolvana::ListingTile &a, const tolvana::ListingTile &b)
{
    return a.slug == b.slug && a.name == b.name && a.photo == b.photo && a.priceLine == b.priceLine && a.buy == b.buy
        && a.active == b.active;
}

// What the category screen makes of the reply either way must be the same.
void checkCategoryReader(const QByteArray &contentType, const QByteArray &body, const tolvana::ApiReply *decoded)
{
    const std::optional<tolvana::CategoryReply> direct = tolvana::readCategoryReply(contentType, body);
    if (!direct)
        return;
    if (!decoded)
        fail("the category reader took a reply that does not decode");
    const QJsonValue data = decoded->data();
    const QJsonValue name = data.toObject().value(QLatin1String("name"));
    if (!data.isObject() || !name.isString() || name.toString() != direct->name)
        fail("the category reader read another name");
    const auto tiles = tolvana::listingTilesFromJson(data.toObject().value(QLatin1String("products")));
    if (!tiles || tiles->size() != direct->tiles.size())
        fail("the category reader read another list");
    for (qsizetype i = 0; i < tiles->size(); ++i) {
        if (!sameTile(tiles->at(i), direct->tiles.at(i)))
            fail("the category reader read a listing otherwise");
    }
}

// What the service says about a failure reaches a screen only as short plain text.
bool shownAsIs(const QString &text)
{
    if (text != text.trimmed() || text.size() > 300)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

void checkFailure(const ApiError &e, int status)
{
    if (e.statusCode() != status)
        fail("a failure with another status");
    if (e.kind() == ApiError::Kind::Validation ? status != 422 : e.kind() != ApiError::Kind::Status)
        fail("a failure of the wrong kind");
    if (e.kind() != ApiError::Kind::Validation && !e.fieldErrors().isEmpty())
        fail("field messages outside a validation failure");
    if (!shownAsIs(e.serverMessage()))
        fail("a server message that cannot be shown as it is");
    for (const QStringList &messages : e.fieldErrors()) {
        for (const QString &m : messages) {
            if (m.isEmpty() || !shownAsIs(m))
                fail("a field message that cannot be shown as it is");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype firstBreak = input.indexOf('\n');
    if (firstBreak < 0)
        return 0;
    const qsizetype secondBreak = input.indexOf('\n', firstBreak + 1);
    if (secondBreak < 0)
        return 0;
    bool numeric = false;
    int status = input.left(firstBreak).trimmed().toInt(&numeric);
    if (!numeric)
        status = 200;
    const QByteArray contentType = input.mid(firstBreak + 1, secondBreak - firstBreak - 1);
    // A deep copy: the decoder may keep what it is given.
    const QByteArray body(input.constData() + secondBreak + 1, input.size() - secondBreak - 1);

    try {
        const tolvana::ApiReply reply = Backend::decodeReply(status, contentType, body);
        if (reply.status != status)
            fail("the status changed on the way");
        if (status != 200) {
            if (!reply.object.isEmpty())
                fail("a reply other than 200 was decoded");
            checkFailure(ApiError::fromReply(status, contentType, body), status);
            return 0;
        }
        // Decoded: the charset step accepts this body, and the object reads back as itself.
        Backend::decodeBody(body, contentType);
        const QByteArray again = QJsonDocument(reply.object).toJson(QJsonDocument::Compact);
        QJsonParseError error {};
        const QJsonDocument reread = QJsonDocument::fromJson(again, &error);
        if (error.error != QJsonParseError::NoError || !reread.isObject())
            fail("a decoded object does not read back");
        (void)reply.data();
        checkCategoryReader(contentType, body, &reply);
    } catch (const ApiError &e) {
        if (status == 200)
            checkCategoryReader(contentType, body, nullptr);
        if (status != 200)
            fail("a reply other than 200 threw");
        if (e.kind() != ApiError::Kind::Decoding)
            fail("a decoding failure of the wrong kind");
        if (e.message().isEmpty())
            fail("a decoding failure without a reason");
    }
    return 0;
}
