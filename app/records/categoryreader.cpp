#include "categoryreader.h"

#include "wire/backend.h"

#include <QJsonValue>

#include <cctype>
#include <cmath>
#include <cstring>

namespace tolvana {

namespace {

// Nesting deeper than this inside a listing is left to the general reader (which has its own
// limit and its own failure text).
constexpr int kMaxDepth = 32;

// A strict reader of JSON text over the reply's bytes. Every method returns false when the text is
// not what it expects; the caller then gives up and the general reader decides.
class Reader {
public:
    Reader(const char *begin, const char *end) : m_p(begin), m_end(end) { }

    bool atEnd()
    {
        skipSpace();
        return m_p == m_end;
    }
    void skipByteOrderMark()
    {
        if (m_end - m_p >= 3 && uchar(m_p[0]) == 0xEF && uchar(m_p[1]) == 0xBB && uchar(m_p[2]) == 0xBF)
            m_p += 3;
    }
    bool consume(char c)
    {
        skipSpace();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }
    bool peek(char c)
    {
        skipSpace();
        return m_p != m_end && *m_p == c;
    }

    // A string, checked (no control characters, valid UTF-8) and passed over: `raw` is what
    // stands between its quotes, `plain` whether that holds no escapes.
    bool scanString(QByteArrayView &raw, bool &plain)
    {
        skipSpace();
        if (m_p == m_end || *m_p != '"')
            return false;
        ++m_p;
        const char *start = m_p;
        plain = true;
        bool ascii = true;
        while (m_p != m_end && *m_p != '"') {
            const uchar c = uchar(*m_p);
            if (c < 0x20)
                return false;
            if (c == '\\') {
                plain = false;
                if (++m_p == m_end)
                    return false;
                // Only JSON's escapes, also in members the tiles pass over: the general reader
                // refuses a reply with any other, so this one must too.
                const char e = *m_p;
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k) {
                        if (++m_p == m_end || !std::isxdigit(uchar(*m_p)))
                            return false;
                    }
                } else if (e == '\0' || !std::strchr("\"\\/bfnrt", e)) {
                    return false;
                }
            } else if (c >= 0x80) {
                ascii = false;
            }
            ++m_p;
        }
        if (m_p == m_end)
            return false;
        raw = QByteArrayView(start, m_p - start);
        ++m_p; // the closing quote
        return ascii || raw.isValidUtf8();
    }

    // A string, decoded (escapes, UTF-8) into `out`.
    bool string(QString &out)
    {
        QByteArrayView raw;
        bool plain = true;
        if (!scanString(raw, plain))
            return false;
        if (plain) {
            out = QString::fromUtf8(raw);
            return true;
        }
        return unescape(raw, out);
    }

    // A member's name: compared as its bytes when it holds no escapes (`key` stays empty), decoded
    // otherwise.
    bool name(QByteArrayView &plainName, QString &key)
    {
        bool plain = true;
        if (!scanString(plainName, plain))
            return false;
        if (plain) {
            key.clear();
            return true;
        }
        const bool ok = unescape(plainName, key);
        plainName = QByteArrayView();
        return ok;
    }

    bool skipString()
    {
        QByteArrayView raw;
        bool plain = true;
        return scanString(raw, plain);
    }

    // A number, as the general reader turns it into a JSON value.
    bool number(QJsonValue &out)
    {
        skipSpace();
        const char *start = m_p;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end)
            return false;
        if (*m_p == '0') {
            ++m_p;
        } else if (*m_p >= '1' && *m_p <= '9') {
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        } else {
            return false;
        }
        bool whole = true;
        if (m_p != m_end && *m_p == '.') {
            whole = false;
            ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            whole = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        const QByteArray text = QByteArray::fromRawData(start, m_p - start);
        bool ok = false;
        if (whole) {
            const qlonglong n = text.toLongLong(&ok);
            if (ok) {
                out = QJsonValue(n);
                return true;
            }
        }
        const double d = text.toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return false;
        out = QJsonValue(d);
        return true;
    }

    // A value the tiles read: a string, number, true, false or null. Arrays and objects (which
    // show as their JSON text) are left to the general reader.
    bool scalar(QJsonValue &out)
    {
        skipSpace();
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '"': {
            QString s;
            if (!string(s))
                return false;
            out = QJsonValue(s);
            return true;
        }
        case 't':
            out = QJsonValue(true);
            return literal("true");
        case 'f':
            out = QJsonValue(false);
            return literal("false");
        case 'n':
            out = QJsonValue(QJsonValue::Null);
            return literal("null");
        default:
            return number(out);
        }
    }

    // Any value, checked and passed over.
    bool skipValue(int depth)
    {
        skipSpace();
        if (m_p == m_end || depth > kMaxDepth)
            return false;
        switch (*m_p) {
        case '"':
            return skipString();
        case '{': {
            ++m_p;
            if (consume('}'))
                return true;
            do {
                if (!skipString() || !consume(':') || !skipValue(depth + 1))
                    return false;
            } while (consume(','));
            return consume('}');
        }
        case '[': {
            ++m_p;
            if (consume(']'))
                return true;
            do {
                if (!skipValue(depth + 1))
                    return false;
            } while (consume(','));
            return consume(']');
        }
        default: {
            QJsonValue ignored;
            return scalar(ignored);
        }
        }
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    bool literal(const char *word)
    {
        const qsizetype n = qsizetype(qstrlen(word));
        if (m_end - m_p < n || QByteArrayView(m_p, n) != QByteArrayView(word, n))
            return false;
        m_p += n;
        return true;
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Escapes inside an already checked string. A \u escape of a surrogate (a pair, or a lone
    // one) is left to the general reader.
    static bool unescape(QByteArrayView raw, QString &out)
    {
        out.clear();
        out.reserve(raw.size());
        qsizetype runStart = 0;
        auto flush = [&](qsizetype upTo) {
            if (upTo > runStart)
                out.append(QString::fromUtf8(raw.sliced(runStart, upTo - runStart)));
        };
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\')
                continue;
            flush(i);
            const char e = raw[++i];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.append(QLatin1Char(e));
                break;
            case 'b':
                out.append(QLatin1Char('\b'));
                break;
            case 'f':
                out.append(QLatin1Char('\f'));
                break;
            case 'n':
                out.append(QLatin1Char('\n'));
                break;
            case 'r':
                out.append(QLatin1Char('\r'));
                break;
            case 't':
                out.append(QLatin1Char('\t'));
                break;
            case 'u': {
                if (raw.size() - i - 1 < 4)
                    return false;
                int code = 0;
                for (int k = 1; k <= 4; ++k) {
                    const int h = hexDigit(raw[i + k]);
                    if (h < 0)
                        return false;
                    code = code * 16 + h;
                }
                if (QChar::isSurrogate(char32_t(code)))
                    return false;
                out.append(QChar(char16_t(code)));
                i += 4;
                break;
            }
            default:
                return false;
            }
            runStart = i + 1;
        }
        flush(raw.size());
        return true;
    }

    const char *m_p;
    const char *m_end;
};

// Whether the member's name (as read by Reader::name) is `wanted`.
bool isNamed(QByteArrayView plainName, const QString &key, QLatin1String wanted)
{
    return plainName.data() ? plainName == QByteArrayView(wanted.data(), wanted.size()) : key == wanted;
}

// A member a tile reads, as it was sent: text stays text (no JSON value of its own is made for
// it), every other kind is held as the JSON value the general reader gives, absent as undefined.
// Each reading goes through the records' own rule for that value (records/values.h), as
// Listing::fromJson does.
struct Member {
    QString text;
    QJsonValue value = QJsonValue(QJsonValue::Undefined);
    bool isText = false;

    bool read(Reader &r)
    {
        if (r.peek('"')) {
            isText = true;
            return r.string(text);
        }
        return r.scalar(value);
    }
    // A text's text form is the text itself.
    QString shown() const { return isText ? text : textForm(value); }
    std::optional<double> number() const { return isText ? std::nullopt : numberOf(value); }
    bool flag() const { return !isText && isTrue(value); }
    QUrl picture() const { return isText ? loadablePicture(text) : loadablePicture(value); }
};

// The tile of a listing, as ListingTile::fromListing makes it from the listing's record.
ListingTile tileOf(const Member &slug, const Member &name, const Member &photo, const Member &currency,
                   const Member &price, const Member &unit, const Member &selling, const Member &active)
{
    return ListingTile {slug.shown(),
                        name.shown(),
                        photo.picture(),
                        Listing::priceLine(currency.shown(), price.shown(), unit.shown()),
                        Listing::isBuyRequest(selling.number()),
                        active.flag()};
}

// One listing: the members a tile reads, each at most once; every other member is checked and
// passed over.
bool readListing(Reader &r, QList<ListingTile> &tiles)
{
    if (!r.consume('{'))
        return false;
    enum { Slug, Name, Photo, Currency, Price, Unit, Selling, Active, FieldCount };
    static const QLatin1String kNames[FieldCount] = {
        QLatin1String("slug"),  QLatin1String("name"), QLatin1String("photo"),   QLatin1String("currency"),
        QLatin1String("price"), QLatin1String("unit"), QLatin1String("selling"), QLatin1String("active"),
    };
    Member members[FieldCount];
    bool seen[FieldCount] = {};
    if (!r.consume('}')) {
        QByteArrayView plainName;
        QString key;
        do {
            if (!r.name(plainName, key) || !r.consume(':'))
                return false;
            int field = -1;
            for (int i = 0; i < FieldCount; ++i) {
                if (isNamed(plainName, key, kNames[i])) {
                    field = i;
                    break;
                }
            }
            if (field < 0) {
                if (!r.skipValue(1))
                    return false;
                continue;
            }
            if (seen[field])
                return false; // which of the two counts is the general reader's rule
            seen[field] = true;
            if (!members[field].read(r))
                return false;
        } while (r.consume(','));
        if (!r.consume('}'))
            return false;
    }
    tiles.append(tileOf(members[Slug], members[Name], members[Photo], members[Currency], members[Price], members[Unit],
                        members[Selling], members[Active]));
    return true;
}

bool readProducts(Reader &r, QList<ListingTile> &tiles)
{
    if (!r.consume('['))
        return false;
    if (r.consume(']'))
        return true;
    do {
        if (!readListing(r, tiles))
            return false;
    } while (r.consume(','));
    return r.consume(']');
}

// "data": the category's name and its listings, each exactly once.
bool readData(Reader &r, CategoryReply &out)
{
    if (!r.consume('{'))
        return false;
    bool name = false;
    bool products = false;
    bool next = false;
    if (r.consume('}'))
        return false;
    QByteArrayView plainName;
    QString key;
    do {
        if (!r.name(plainName, key) || !r.consume(':'))
            return false;
        if (isNamed(plainName, key, QLatin1String("name"))) {
            if (name || !r.peek('"') || !r.string(out.name))
                return false;
            name = true;
        } else if (isNamed(plainName, key, QLatin1String("products"))) {
            if (products || !readProducts(r, out.tiles))
                return false;
            products = true;
        } else if (isNamed(plainName, key, QLatin1String("next"))) {
            // Read as the general reader reads it: text is a cursor, anything else none.
            if (next)
                return false;
            next = true;
            Member cursor;
            if (!cursor.read(r))
                return false;
            if (cursor.isText && !cursor.text.isEmpty())
                out.next = cursor.text;
        } else if (!r.skipValue(1)) {
            return false;
        }
    } while (r.consume(','));
    return r.consume('}') && name && products;
}

} // namespace

std::optional<CategoryReply> readCategoryReply(const QByteArray &contentType, const QByteArray &body)
{
    if (!Backend::readsAsUtf8(contentType))
        return std::nullopt;
    Reader r(body.constData(), body.constData() + body.size());
    r.skipByteOrderMark();
    if (!r.consume('{'))
        return std::nullopt;
    CategoryReply out;
    bool data = false;
    if (r.consume('}'))
        return std::nullopt;
    QByteArrayView plainName;
    QString key;
    do {
        if (!r.name(plainName, key) || !r.consume(':'))
            return std::nullopt;
        if (isNamed(plainName, key, QLatin1String("data"))) {
            if (data || !readData(r, out))
                return std::nullopt;
            data = true;
        } else if (!r.skipValue(0)) {
            return std::nullopt;
        }
    } while (r.consume(','));
    if (!r.consume('}') || !r.atEnd() || !data)
        return std::nullopt;
    return out;
}

} // namespace tolvana
