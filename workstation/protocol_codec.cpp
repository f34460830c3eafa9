/*
 * Turns calls and events into single JSON lines and back, and cuts a byte stream into such lines.
 * encode visits the message and lets a LineWriter put its fields down in a fixed order. decodeCall
 * and decodeEvent go through parseLine, where Reader checks the whole line and fills a Fields
 * array; readCall or readEvent then takes typed values out through FieldReader, which keeps the
 * first error. Fields holds views into the line, so the line's bytes must stay in place until
 * decoding is done. LineBuffer works apart from this: append collects bytes and nextLine hands out
 * complete lines.
 */
#include "workstation/protocol_codec.h"

#include <QStringDecoder>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace workstation::protocol {

namespace {

// ---------------------------------------------------------------- writing

// Builds one line: the message name first, then the fields in the order they
// are added, then "}\n".
class LineWriter {
public:
    // Leaves the object open after the name, as in {"call":"orderGroup", so begin can put a comma
    // before each further field without tracking whether it is the first. The kind and name are
    // written unescaped and must be plain literals.
    LineWriter(std::string_view kind, std::string_view name) {
        m_out.reserve(192);
        m_out.append("{\"");
        append(kind);
        m_out.append("\":\"");
        append(name);
        m_out.append('"');
    }

    // Returns the writer so that calls can be chained. A null QString is written as "", the same
    // as an empty one.
    LineWriter& text(std::string_view key, const QString& value) {
        begin(key);
        quoted(value.toUtf8());
        return *this;
    }
    LineWriter& integer(std::string_view key, qint32 value) {
        begin(key);
        m_out.append(QByteArray::number(value));
        return *this;
    }
    LineWriter& integer64(std::string_view key, qint64 value) {
        begin(key);
        m_out.append(QByteArray::number(value));
        return *this;
    }
    LineWriter& boolean(std::string_view key, bool value) {
        begin(key);
        m_out.append(value ? "true" : "false");
        return *this;
    }
    // The shortest decimal that reads back as the same float; null when the
    // value is not finite (JSON has no infinity or NaN).
    LineWriter& single(std::string_view key, float value) {
        begin(key);
        if (!std::isfinite(value)) {
            m_out.append("null");
            return *this;
        }
        // The shortest form of a float is well under 32 characters, for example -1.1754944e-38
        // with 14, so the result code needs no check. to_chars also ignores the locale, so the
        // decimal point stays a point.
        std::array<char, 32> digits{};
        const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        m_out.append(digits.data(), result.ptr - digits.data());
        return *this;
    }
    // Moves the buffer out, so a writer can be finished only once and must not be added to
    // afterwards.
    QByteArray finish() {
        m_out.append("}\n");
        return std::move(m_out);
    }

private:
    void append(std::string_view s) { m_out.append(s.data(), static_cast<qsizetype>(s.size())); }
    // Keys are not escaped either: they must be literals without quotes, backslashes or control
    // characters.
    void begin(std::string_view key) {
        m_out.append(",\"");
        append(key);
        m_out.append("\":");
    }
    void quoted(const QByteArray& utf8) {
        static constexpr char kHex[] = "0123456789abcdef";
        m_out.append('"');
        for (const char c : utf8) {
            // Where char is signed, bytes of 0x80 and above are negative and would pass the test
            // below 0x20; the cast keeps UTF-8 sequences out of the escape branch.
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                m_out.append('\\');
                m_out.append(c);
            } else if (byte < 0x20) {
                m_out.append("\\u00");
                m_out.append(kHex[byte >> 4]);
                m_out.append(kHex[byte & 0xf]);
            } else {
                m_out.append(c);
            }
        }
        m_out.append('"');
    }

    QByteArray m_out;
};

// ---------------------------------------------------------------- reading

// Every field name the protocol knows. Only these are kept while reading a
// line; any other field is checked for well-formed JSON and dropped.
enum class F : int {
    // The values index both kFieldNames and Fields, so a new field goes before Count and its name
    // goes at the same place in kFieldNames.
    Call,
    Event,
    Host,
    Port,
    Protocol,
    TickerId,
    Symbol,
    SecType,
    Expiry,
    Strike,
    Right,
    Exchange,
    Currency,
    OrderId,
    Action,
    Quantity,
    OrderType,
    Price,
    AuxPrice,
    Value,
    Server,
    TickType,
    Size,
    Status,
    Filled,
    Remaining,
    AvgFillPrice,
    Id,
    Code,
    Message,
    Session,
    Client,
    Resumed,
    SentAt,
    Count
};

// In the same order as F. The array takes its size from Count, so too many names do not compile,
// but a missing or swapped name does, and would tie fields to the wrong names.
constexpr std::array<std::string_view, static_cast<int>(F::Count)> kFieldNames = {
    "call",     "event",    "host",      "port",   "protocol",  "tickerId",     "symbol",
    "secType",  "expiry",   "strike",    "right",  "exchange",  "currency",     "orderId",
    "action",   "quantity", "orderType", "price",  "auxPrice",  "value",        "server",
    "tickType", "size",     "status",    "filled", "remaining", "avgFillPrice", "id",
    "code",     "message",  "session",   "client", "resumed",   "sentAt"};

// Gives the F value as an int, or -1 for a name the protocol does not know. The sizes are compared
// first, so the first characters and memcmp only touch bytes that both names have.
int fieldIndex(QByteArrayView name) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        const std::string_view known = kFieldNames[i];
        if (static_cast<qsizetype>(known.size()) == name.size() && known[0] == name[0] &&
            std::memcmp(known.data(), name.data(), known.size()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

QString fieldName(F field) {
    const std::string_view name = kFieldNames[static_cast<std::size_t>(field)];
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// Missing is the starting state, and Reader also uses it to spot a field given twice. Null and
// Composite are recorded so that a present value of the wrong type is not reported as missing.
enum class Kind { Missing, Text, Number, Boolean, Null, Composite };

struct Field {
    Kind kind = Kind::Missing;
    QByteArray text;       // UTF-8, escapes resolved (Text)
    // For true, false and null this holds the word itself, which is how optionalBoolean tells true
    // from false. It points into the line and is valid only as long as the line's bytes are.
    QByteArrayView number; // the literal as written (Number)
};

using Fields = std::array<Field, static_cast<std::size_t>(F::Count)>;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // How many bytes must follow the first one.
        int more = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
        // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII
        // characters; they fall through to the refusal at the end.
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            // The narrowed ranges shut out what the first byte alone cannot: 0xe0 0x80 would begin
            // an overlong form, and 0xed 0xa0 0x80 would be the surrogate U+D800.
            if (c == 0xe0)
                low = 0xa0;
            else if (c == 0xed)
                high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            // In the same way 0xf0 needs at least 0x90 next, or the character would have fitted in
            // three bytes, and 0xf4 at most 0x8f, or it would lie above U+10FFFF.
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        // A character needs more + 1 bytes. With a first byte 0xc3 as the last byte of the line,
        // end - p is 1 and more is 1, so the cut-off character is refused before p[1] is read.
        if (end - p <= more)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        // The second byte has been checked against its own range; the rest may be any continuation
        // byte.
        for (int i = 2; i <= more; ++i) {
            if (p[i] < 0x80 || p[i] > 0xbf)
                return false;
        }
        p += more + 1;
    }
    return true;
}

// Writes a code point as one to four bytes. U+20AC takes the three-byte branch and gives 0xe2 0x82
// 0xac. No check is made for surrogates: readString has refused or paired them before it calls
// this.
void appendUtf8(QByteArray& out, char32_t code) {
    if (code < 0x80) {
        out.append(static_cast<char>(code));
    } else if (code < 0x800) {
        out.append(static_cast<char>(0xc0 | (code >> 6)));
        out.append(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out.append(static_cast<char>(0xe0 | (code >> 12)));
        out.append(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.append(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out.append(static_cast<char>(0xf0 | (code >> 18)));
        out.append(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
        out.append(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.append(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

// Checked UTF-8 to text, keeping a leading U+FEFF: it is part of the value,
// not a byte-order mark (QString::fromUtf8 would drop it).
QString fromUtf8(const QByteArray& utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

// A JSON reader for one line holding one object. Only the top-level fields the
// protocol knows are kept; everything else is checked and skipped. Nesting is
// limited so a hostile line cannot exhaust the stack.
class Reader {
public:
    // Values of the outer object are read at depth 1 and a composite at depth 64 is refused, so 63
    // levels can be nested below the outer object.
    static constexpr int kMaxDepth = 64;

    // Keeps only pointers into the line and copies nothing.
    explicit Reader(QByteArrayView line)
        : m_p(line.data())
        , m_end(line.data() + line.size()) {}

    // Reads the whole line into fields; an error text otherwise.
    QString readObject(Fields& fields) {
        // On an error, fields may be partly filled; callers must go by the returned text and not
        // use them.
        skipSpace();
        if (!at('{'))
            return notAnObject();
        ++m_p;
        skipSpace();
        if (at('}')) {
            ++m_p;
        } else {
            for (;;) {
                QByteArray key;
                if (!at('"') || !readString(&key))
                    return failure();
                skipSpace();
                if (!at(':'))
                    return notAnObject();
                ++m_p;
                skipSpace();
                const int index = key.isEmpty() ? -1 : fieldIndex(key);
                if (index >= 0) {
                    Field& field = fields[static_cast<std::size_t>(index)];
                    // Holds for a first value of any kind, null included, because readValue sets
                    // the kind of whatever it accepts. Names the protocol does not know may be
                    // repeated, as they leave no trace.
                    if (field.kind != Kind::Missing)
                        return QStringLiteral("duplicate field %1").arg(fieldName(F(index)));
                    // Values directly in the outer object are at depth 1; readComposite counts on
                    // from there.
                    if (!readValue(1, &field))
                        return failure();
                } else if (!readValue(1, nullptr)) {
                    return failure();
                }
                skipSpace();
                // After a comma the loop demands a quote again, so a trailing comma as in
                // {"call":"x",} is refused.
                if (at(',')) {
                    ++m_p;
                    skipSpace();
                    continue;
                }
                if (at('}')) {
                    ++m_p;
                    break;
                }
                return notAnObject();
            }
        }
        skipSpace();
        // Anything but white space after the closing brace makes the line invalid, such as a
        // second object.
        if (m_p != m_end)
            return notAnObject();
        return {};
    }

private:
    static QString notAnObject() { return QStringLiteral("not a JSON object"); }
    // The reading methods return only true or false; m_tooDeep is what lets the error text name
    // the one special cause.
    QString failure() const {
        return m_tooDeep ? QStringLiteral("nested too deeply") : notAnObject();
    }

    // False at the end of the line too, so callers can test for a character without a bounds check
    // of their own.
    bool at(char c) const { return m_p < m_end && *m_p == c; }
    void skipSpace() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    // field is null when the value is skipped.
    bool readValue(int depth, Field* field) {
        // The switch reads *m_p, so a line that ends where a value should start, as in {"port":,
        // must be caught first.
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '"':
            if (field)
                field->kind = Kind::Text;
            return readString(field ? &field->text : nullptr);
        case '{':
        case '[':
            if (field)
                field->kind = Kind::Composite;
            return readComposite(depth);
        case 't':
            return readWord("true", Kind::Boolean, field);
        case 'f':
            return readWord("false", Kind::Boolean, field);
        case 'n':
            return readWord("null", Kind::Null, field);
        // Whatever starts no other kind of value is tried as a number; readNumber refuses it
        // unless a minus or a digit comes first.
        default: {
            const char* start = m_p;
            if (!readNumber())
                return false;
            if (field) {
                field->kind = Kind::Number;
                // The literal is kept as written, not converted, because only FieldReader knows
                // whether the message wants a 32-bit integer, a 64-bit one or a float.
                field->number = QByteArrayView(start, m_p - start);
            }
            return true;
        }
        }
    }

    // Looks only at the word's own length. In trueX the word is accepted, and the caller then
    // fails because X is neither a comma nor a closing bracket.
    bool readWord(std::string_view word, Kind kind, Field* field) {
        if (m_end - m_p < static_cast<qsizetype>(word.size()) ||
            std::memcmp(m_p, word.data(), word.size()) != 0)
            return false;
        if (field) {
            field->kind = kind;
            field->number = QByteArrayView(m_p, static_cast<qsizetype>(word.size()));
        }
        m_p += word.size();
        return true;
    }

    // An object or array below the top level: checked, not kept.
    bool readComposite(int depth) {
        // Each level costs stack through readValue and readComposite calling each other, so the
        // depth is checked before anything inside the bracket is read.
        if (depth >= kMaxDepth) {
            m_tooDeep = true;
            return false;
        }
        // One loop serves objects and arrays; the closing character decides whether a key is
        // expected before each value.
        const char close = *m_p == '{' ? '}' : ']';
        const bool isObject = close == '}';
        ++m_p;
        skipSpace();
        if (at(close)) {
            ++m_p;
            return true;
        }
        for (;;) {
            if (isObject) {
                if (!at('"') || !readString(nullptr))
                    return false;
                skipSpace();
                if (!at(':'))
                    return false;
                ++m_p;
                skipSpace();
            }
            // The null field means that nothing inside is stored, so a name like price in a nested
            // object cannot be mistaken for the message's own field.
            if (!readValue(depth + 1, nullptr))
                return false;
            skipSpace();
            // A trailing comma in an array, as in [1,], fails on the next turn because readValue
            // finds a bracket where a value should be.
            if (at(',')) {
                ++m_p;
                skipSpace();
                continue;
            }
            if (at(close)) {
                ++m_p;
                return true;
            }
            return false;
        }
    }

    // True when at least one digit was passed; this is what refuses a bare minus, 1. and 1e.
    bool readDigits() {
        const char* start = m_p;
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p != start;
    }

    // Follows the JSON grammar, which is stricter than from_chars: no leading plus, and digits on
    // both sides of the point.
    bool readNumber() {
        if (at('-'))
            ++m_p;
        // A leading zero stands alone. For 01 the number ends after 0, and the caller refuses the
        // 1 that is left over.
        if (at('0')) {
            ++m_p;
        } else if (!readDigits()) {
            return false;
        }
        if (at('.')) {
            ++m_p;
            if (!readDigits())
                return false;
        }
        if (at('e') || at('E')) {
            ++m_p;
            if (at('+') || at('-'))
                ++m_p;
            if (!readDigits())
                return false;
        }
        return true;
    }

    int readHex4() {
        if (m_end - m_p < 4)
            return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value |= c - 'A' + 10;
            else
                return -1;
        }
        return value;
    }

    // At the opening quote. out is null when the text is skipped. The line's
    // UTF-8 has been checked already, so plain runs are copied as they are.
    bool readString(QByteArray* out) {
        ++m_p;
        for (;;) {
            // Text is taken in runs up to the next quote, backslash or control character, so a
            // string without escapes is copied with one append.
            const char* run = m_p;
            while (m_p < m_end && *m_p != '"' && *m_p != '\\' &&
                   static_cast<unsigned char>(*m_p) >= 0x20)
                ++m_p;
            if (out && m_p != run)
                out->append(run, m_p - run);
            // Ends both an unclosed string and one with a raw control character in it; JSON wants
            // those escaped.
            if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20)
                return false;
            if (*m_p == '"') {
                ++m_p;
                return true;
            }
            ++m_p; // the backslash
            if (m_p == m_end)
                return false;
            const char escape = *m_p++;
            char plain = 0;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                plain = escape;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                const int unit = readHex4();
                if (unit < 0)
                    return false;
                char32_t code = static_cast<char32_t>(unit);
                // Text values must become valid UTF-8, which has no form for surrogates, so a half
                // pair has to be refused here rather than stored.
                if (unit >= 0xdc00 && unit <= 0xdfff)
                    return false; // a low surrogate on its own is no character
                if (unit >= 0xd800 && unit <= 0xdbff) {
                    // The second half needs six more characters, a backslash, u and four digits,
                    // directly after the first.
                    if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u')
                        return false;
                    m_p += 2;
                    const int low = readHex4();
                    // Also catches the -1 readHex4 gives for bad digits, since that is below
                    // 0xdc00.
                    if (low < 0xdc00 || low > 0xdfff)
                        return false;
                    code = 0x10000 + ((code - 0xd800) << 10) + static_cast<char32_t>(low - 0xdc00);
                }
                if (out)
                    appendUtf8(*out, code);
                // The character has been appended as UTF-8 already; going on here skips the append
                // of plain below, which would add a zero byte.
                continue;
            }
            default:
                return false;
            }
            if (out)
                out->append(plain);
        }
    }

    const char* m_p;
    const char* m_end;
    // Set once by readComposite and not cleared, so a Reader serves for one line.
    bool m_tooDeep = false;
};

// Reads typed fields out of a parsed line; the first problem is kept.
class FieldReader {
public:
    // Keeps a reference, so the Fields array must outlive the reader.
    explicit FieldReader(const Fields& fields)
        : m_fields(fields) {}

    const QString& error() const { return m_error; }

    // Gives the raw field without noting any error, for a caller that accepts more than one kind,
    // as orderGroup does.
    const Field& field(F id) const { return m_fields[static_cast<std::size_t>(id)]; }

    // Like the other required getters it returns a neutral value on failure and notes the error. A
    // message can thus be read straight through, as long as error() is checked before the result
    // is used.
    QString text(F id) {
        const Field& f = field(id);
        if (f.kind == Kind::Text)
            return fromUtf8(f.text);
        fail(id, QStringLiteral("a text"));
        return {};
    }

    // A JSON integer: digits with an optional minus, no fraction or exponent,
    // within 32 bits.
    qint32 integer(F id) {
        // A number such as 1.5 or 3000000000 is of the right kind but has no 32-bit value, so it
        // ends in the same error as a text would.
        const Field& f = field(id);
        if (f.kind == Kind::Number) {
            if (const auto value = asInteger(f.number))
                return *value;
        }
        fail(id, QStringLiteral("an integer"));
        return 0;
    }

    // Any JSON number, read as double and narrowed to float. A value beyond
    // float's range is an error, not an infinity.
    float single(F id) {
        const Field& f = field(id);
        if (f.kind != Kind::Number) {
            fail(id, QStringLiteral("a number"));
            return 0;
        }
        double value = 0;
        // from_chars does not depend on the locale, and the end pointer is compared below so that
        // the whole literal must have been used.
        const auto result = std::from_chars(f.number.data(), f.number.data() + f.number.size(),
                                            value, std::chars_format::general);
        // Below FLT_MAX plus half its last place, rounding gives FLT_MAX.
        constexpr double kBeyondFloat = 0x1.ffffffp+127;
        // 1e999 already fails in from_chars; 1e39 is a fine double but exceeds the limit. The
        // limit itself is refused too, as it lies halfway between FLT_MAX and 2^128 and would
        // round to infinity.
        if (result.ec != std::errc() || result.ptr != f.number.data() + f.number.size() ||
            !std::isfinite(value) || std::fabs(value) >= kBeyondFloat) {
            // Set here and not through fail, whose text would say the type is wrong although the
            // value is a number.
            if (m_error.isEmpty())
                m_error = QStringLiteral("field %1 is out of range").arg(fieldName(id));
            return 0;
        }
        // The shortest text for FLT_MAX is 3.4028235e+38, which as a double lies slightly above
        // FLT_MAX. Returning the limit directly lets that value survive a round trip without
        // relying on how a cast treats doubles past float's range.
        if (std::fabs(value) > static_cast<double>(FLT_MAX))
            return std::signbit(value) ? -FLT_MAX : FLT_MAX;
        return static_cast<float>(value);
    }

    // A field that may be absent: nothing when it is, else as text().
    std::optional<QString> optionalText(F id) {
        if (field(id).kind == Kind::Missing)
            return std::nullopt;
        return text(id);
    }

    // Only a missing field counts as absent; null or any other type is an error. As both cases
    // return nothing, error() is what tells them apart.
    std::optional<bool> optionalBoolean(F id) {
        const Field& f = field(id);
        if (f.kind == Kind::Missing)
            return std::nullopt;
        if (f.kind == Kind::Boolean)
            return f.number == QByteArrayView("true");
        fail(id, QStringLiteral("a boolean"));
        return std::nullopt;
    }

    // A JSON integer within 64 bits, or nothing when the field is absent.
    std::optional<qint64> optionalInteger64(F id) {
        // Absent and wrong both come back as nothing here too, and only the second one leaves an
        // error.
        const Field& f = field(id);
        if (f.kind == Kind::Missing)
            return std::nullopt;
        if (f.kind == Kind::Number) {
            if (const auto value = asInteger64(f.number))
                return *value;
        }
        fail(id, QStringLiteral("an integer"));
        return std::nullopt;
    }

    // Goes by the spelling, not the value: 1e3 and 5.0 are refused although they are whole
    // numbers. A value beyond 64 bits is refused by from_chars.
    static std::optional<qint64> asInteger64(QByteArrayView literal) {
        for (const char c : literal) {
            if (c == '.' || c == 'e' || c == 'E')
                return std::nullopt;
        }
        qint64 value = 0;
        const auto result =
            std::from_chars(literal.data(), literal.data() + literal.size(), value, 10);
        if (result.ec != std::errc() || result.ptr != literal.data() + literal.size())
            return std::nullopt;
        return value;
    }

    static std::optional<qint32> asInteger(QByteArrayView literal) {
        for (const char c : literal) {
            if (c == '.' || c == 'e' || c == 'E')
                return std::nullopt;
        }
        // Parsed with 64 bits first and then narrowed after the range check, so 2147483647 passes
        // and 2147483648 gives nothing instead of wrapping round.
        qint64 value = 0;
        const auto result =
            std::from_chars(literal.data(), literal.data() + literal.size(), value, 10);
        if (result.ec != std::errc() || result.ptr != literal.data() + literal.size())
            return std::nullopt;
        if (value < std::numeric_limits<qint32>::min() ||
            value > std::numeric_limits<qint32>::max())
            return std::nullopt;
        return static_cast<qint32>(value);
    }

    // Only the first error is kept, so the text names the first field that failed in reading
    // order.
    void setError(const QString& error) {
        if (m_error.isEmpty())
            m_error = error;
    }

private:
    // Decides between a missing field and one of the wrong type by the field's kind, so the
    // getters need not tell these cases apart themselves.
    void fail(F id, const QString& what) {
        if (!m_error.isEmpty())
            return;
        if (field(id).kind == Kind::Missing)
            m_error = QStringLiteral("missing field %1").arg(fieldName(id));
        else
            m_error = QStringLiteral("field %1 must be %2").arg(fieldName(id), what);
    }

    const Fields& m_fields;
    QString m_error;
};

// Takes off at most one "\n" or "\r\n", so a line works with or without its ending. A "\r" with no
// "\n" after it stays, and Reader passes over it as white space if it follows the object.
QByteArrayView withoutEnding(QByteArrayView line) {
    if (line.endsWith('\n')) {
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return line;
}

// Names in error texts are cut short: they come from the other side.
QString quotedName(const QString& name) {
    // A name of 41 characters is shown as its first 40 and three dots, so the error text stays
    // short however long the name was.
    constexpr qsizetype kShown = 40;
    if (name.size() <= kShown)
        return name;
    return name.left(kShown) + QStringLiteral("...");
}

template <typename T> Decoded<T> failed(const QString& error) {
    Decoded<T> decoded;
    decoded.error = error;
    return decoded;
}

// Parses a line and reads the message name from the given field; the name is
// empty on failure and error says why.
QString parseLine(QByteArrayView line, F nameField, Fields& fields, QString& error) {
    line = withoutEnding(line);
    // Must come before Reader, which copies the bytes of a string as they are and relies on this
    // check.
    if (!isValidUtf8(line)) {
        error = QStringLiteral("not valid UTF-8");
        return {};
    }
    error = Reader(line).readObject(fields);
    if (!error.isEmpty())
        return {};
    // The line is good JSON by now; this adds the errors for a message name that is missing or is
    // not a text.
    FieldReader reader(fields);
    QString name = reader.text(nameField);
    error = reader.error();
    return name;
}

// Picks the message by name and reads the fields it needs. All getters run even after one has
// failed; the half-filled message is then dropped at the end. Known fields that the message does
// not use are left unread and cause no error.
Decoded<Call> readCall(const QString& name, const Fields& fields) {
    FieldReader r(fields);
    std::optional<Call> call;
    if (name == u"openConnection") {
        OpenConnection m;
        m.host = r.text(F::Host);
        m.port = r.integer(F::Port);
        m.protocol = r.integer(F::Protocol);
        // These two may be left out of the line; the members then stay empty, which is not the
        // same as an empty text.
        m.session = r.optionalText(F::Session);
        m.client = r.optionalText(F::Client);
        call = m;
    } else if (name == u"postConnectRequest") {
        call = PostConnectRequest{};
    } else if (name == u"subscribeQuotes") {
        SubscribeQuotes m;
        m.tickerId = r.integer(F::TickerId);
        m.symbol = r.text(F::Symbol);
        m.secType = r.text(F::SecType);
        m.expiry = r.text(F::Expiry);
        m.strike = r.single(F::Strike);
        m.right = r.text(F::Right);
        m.exchange = r.text(F::Exchange);
        m.currency = r.text(F::Currency);
        call = m;
    } else if (name == u"unsubscribeQuotes") {
        UnsubscribeQuotes m;
        m.tickerId = r.integer(F::TickerId);
        call = m;
    } else if (name == u"submitOrder") {
        SubmitOrder m;
        m.orderId = r.integer(F::OrderId);
        m.action = r.text(F::Action);
        m.quantity = r.integer(F::Quantity);
        m.symbol = r.text(F::Symbol);
        m.secType = r.text(F::SecType);
        m.expiry = r.text(F::Expiry);
        m.strike = r.single(F::Strike);
        m.right = r.text(F::Right);
        m.exchange = r.text(F::Exchange);
        m.currency = r.text(F::Currency);
        m.orderType = r.text(F::OrderType);
        m.price = r.single(F::Price);
        m.auxPrice = r.single(F::AuxPrice);
        // Needs 64 bits, unlike the other integers of the order, and may be absent.
        m.sentAt = r.optionalInteger64(F::SentAt);
        call = m;
    } else if (name == u"orderGroup") {
        OrderGroup m;
        // This field has two valid forms, so it is taken raw: "" gives no value and 7 gives 7,
        // while "7", 1.5 and null are errors.
        const Field& value = r.field(F::Value);
        if (value.kind == Kind::Missing) {
            // Needs its own branch, or an absent field would be reported as one of the wrong type.
            r.setError(QStringLiteral("missing field value"));
        } else if (value.kind == Kind::Text && value.text.isEmpty()) {
            m.value = std::nullopt;
        } else if (const auto number = value.kind == Kind::Number
                                           ? FieldReader::asInteger(value.number)
                                           : std::nullopt) {
            m.value = *number;
        } else {
            r.setError(QStringLiteral("field value must be \"\" or an integer"));
        }
        call = m;
    } else {
        // Returns at once, since no field has been read and the reader has no error to report.
        return failed<Call>(QStringLiteral("unknown call %1").arg(quotedName(name)));
    }
    // The one place where errors of the getters above take effect; without it the neutral values
    // they return would pass as real data.
    if (!r.error().isEmpty())
        return failed<Call>(r.error());
    Decoded<Call> decoded;
    decoded.message = std::move(call);
    return decoded;
}

// Works like readCall, for the messages of the other direction: fields are read in one go and
// errors are checked once at the end.
Decoded<Event> readEvent(const QString& name, const Fields& fields) {
    FieldReader r(fields);
    std::optional<Event> event;
    if (name == u"connected") {
        Connected m;
        m.protocol = r.integer(F::Protocol);
        m.server = r.text(F::Server);
        // Keeps three states apart: true, false and not sent.
        m.resumed = r.optionalBoolean(F::Resumed);
        event = m;
    } else if (name == u"onNextValidId") {
        NextValidId m;
        m.orderId = r.integer(F::OrderId);
        event = m;
    } else if (name == u"onPriceTick") {
        PriceTick m;
        m.tickerId = r.integer(F::TickerId);
        m.tickType = r.integer(F::TickType);
        m.price = r.single(F::Price);
        event = m;
    } else if (name == u"onSizeTick") {
        SizeTick m;
        m.tickerId = r.integer(F::TickerId);
        m.tickType = r.integer(F::TickType);
        m.size = r.integer(F::Size);
        event = m;
    } else if (name == u"onOrderStatus") {
        OrderStatus m;
        m.orderId = r.integer(F::OrderId);
        m.status = r.text(F::Status);
        m.filled = r.integer(F::Filled);
        m.remaining = r.integer(F::Remaining);
        m.avgFillPrice = r.single(F::AvgFillPrice);
        event = m;
    } else if (name == u"caughtUp") {
        // These events carry no fields, so nothing can fail once the name is known.
        event = CaughtUp{};
    } else if (name == u"heartbeat") {
        event = Heartbeat{};
    } else if (name == u"error") {
        Error m;
        m.id = r.integer(F::Id);
        m.code = r.integer(F::Code);
        m.message = r.text(F::Message);
        event = m;
    } else {
        return failed<Event>(QStringLiteral("unknown event %1").arg(quotedName(name)));
    }
    // As in readCall, this must come after the last getter and before the event is handed on.
    if (!r.error().isEmpty())
        return failed<Event>(r.error());
    Decoded<Event> decoded;
    decoded.message = std::move(event);
    return decoded;
}

// Joins several lambdas into one object with an overload for each, from which std::visit picks by
// message type. A message type that no lambda accepts is a compile error, so a new one cannot be
// forgotten.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

// ---------------------------------------------------------------- encoding

QByteArray encode(const Call& call) {
    // Field names and types must agree with what readCall reads for the same call. The order is
    // free for the decoder, which finds fields by name.
    return std::visit(
        Overloaded{
            [](const OpenConnection& m) {
                // Held in a variable, not chained to the end, because the optional fields are
                // added only under a condition.
                LineWriter writer("call", "openConnection");
                writer.text("host", m.host).integer("port", m.port).integer("protocol", m.protocol);
                // An empty optional writes no key at all; writing null instead would make
                // optionalText fail on the other side.
                if (m.session)
                    writer.text("session", *m.session);
                if (m.client)
                    writer.text("client", *m.client);
                return writer.finish();
            },
            [](const PostConnectRequest&) {
                return LineWriter("call", "postConnectRequest").finish();
            },
            [](const SubscribeQuotes& m) {
                return LineWriter("call", "subscribeQuotes")
                    .integer("tickerId", m.tickerId)
                    .text("symbol", m.symbol)
                    .text("secType", m.secType)
                    .text("expiry", m.expiry)
                    .single("strike", m.strike)
                    .text("right", m.right)
                    .text("exchange", m.exchange)
                    .text("currency", m.currency)
                    .finish();
            },
            [](const UnsubscribeQuotes& m) {
                return LineWriter("call", "unsubscribeQuotes")
                    .integer("tickerId", m.tickerId)
                    .finish();
            },
            [](const SubmitOrder& m) {
                LineWriter writer("call", "submitOrder");
                writer.integer("orderId", m.orderId)
                    .text("action", m.action)
                    .integer("quantity", m.quantity)
                    .text("symbol", m.symbol)
                    .text("secType", m.secType)
                    .text("expiry", m.expiry)
                    .single("strike", m.strike)
                    .text("right", m.right)
                    .text("exchange", m.exchange)
                    .text("currency", m.currency)
                    .text("orderType", m.orderType)
                    .single("price", m.price)
                    .single("auxPrice", m.auxPrice);
                // Written with 64 bits to match optionalInteger64; the 32-bit integer method would
                // cut the value.
                if (m.sentAt)
                    writer.integer64("sentAt", *m.sentAt);
                return writer.finish();
            },
            [](const OrderGroup& m) {
                LineWriter writer("call", "orderGroup");
                // No value is sent as "", not left out, since readCall treats a missing value
                // field as an error.
                if (m.value)
                    writer.integer("value", *m.value);
                else
                    writer.text("value", QString());
                return writer.finish();
            },
        },
        call);
}

QByteArray encode(const Event& event) {
    // The counterpart of readEvent, bound to it by the same names and types.
    return std::visit(
        Overloaded{
            [](const Connected& m) {
                LineWriter writer("event", "connected");
                writer.integer("protocol", m.protocol).text("server", m.server);
                // Left out when unset, so the decoder gives back an unset optional and not false.
                if (m.resumed)
                    writer.boolean("resumed", *m.resumed);
                return writer.finish();
            },
            [](const CaughtUp&) { return LineWriter("event", "caughtUp").finish(); },
            [](const Heartbeat&) { return LineWriter("event", "heartbeat").finish(); },
            [](const NextValidId& m) {
                return LineWriter("event", "onNextValidId").integer("orderId", m.orderId).finish();
            },
            [](const PriceTick& m) {
                return LineWriter("event", "onPriceTick")
                    .integer("tickerId", m.tickerId)
                    .integer("tickType", m.tickType)
                    .single("price", m.price)
                    .finish();
            },
            [](const SizeTick& m) {
                return LineWriter("event", "onSizeTick")
                    .integer("tickerId", m.tickerId)
                    .integer("tickType", m.tickType)
                    .integer("size", m.size)
                    .finish();
            },
            [](const OrderStatus& m) {
                return LineWriter("event", "onOrderStatus")
                    .integer("orderId", m.orderId)
                    .text("status", m.status)
                    .integer("filled", m.filled)
                    .integer("remaining", m.remaining)
                    .single("avgFillPrice", m.avgFillPrice)
                    .finish();
            },
            [](const Error& m) {
                return LineWriter("event", "error")
                    .integer("id", m.id)
                    .integer("code", m.code)
                    .text("message", m.message)
                    .finish();
            },
        },
        event);
}

// ---------------------------------------------------------------- decoding

Decoded<Call> decodeCall(QByteArrayView line) {
    // The result holds values of its own, as texts are decoded into new strings and numbers are
    // converted, so the line may go away once this returns.
    Fields fields;
    QString error;
    // Looks for the field call, so a line that holds an event fails here with a missing field.
    const QString name = parseLine(line, F::Call, fields, error);
    if (!error.isEmpty())
        return failed<Call>(error);
    return readCall(name, fields);
}

Decoded<Event> decodeEvent(QByteArrayView line) {
    Fields fields;
    QString error;
    // Looks for the field event instead, so a call is refused in the same way.
    const QString name = parseLine(line, F::Event, fields, error);
    if (!error.isEmpty())
        return failed<Event>(error);
    return readEvent(name, fields);
}

// The names repeat those used by encode and readCall and must be changed together with them.
QString nameOf(const Call& call) {
    return std::visit(
        Overloaded{
            [](const OpenConnection&) { return QStringLiteral("openConnection"); },
            [](const PostConnectRequest&) { return QStringLiteral("postConnectRequest"); },
            [](const SubscribeQuotes&) { return QStringLiteral("subscribeQuotes"); },
            [](const UnsubscribeQuotes&) { return QStringLiteral("unsubscribeQuotes"); },
            [](const SubmitOrder&) { return QStringLiteral("submitOrder"); },
            [](const OrderGroup&) { return QStringLiteral("orderGroup"); },
        },
        call);
}

// Tied to encode and readEvent in the same way: a name changed only here would no longer be the
// one on the wire.
QString nameOf(const Event& event) {
    return std::visit(Overloaded{
                          [](const Connected&) { return QStringLiteral("connected"); },
                          [](const NextValidId&) { return QStringLiteral("onNextValidId"); },
                          [](const PriceTick&) { return QStringLiteral("onPriceTick"); },
                          [](const SizeTick&) { return QStringLiteral("onSizeTick"); },
                          [](const OrderStatus&) { return QStringLiteral("onOrderStatus"); },
                          [](const CaughtUp&) { return QStringLiteral("caughtUp"); },
                          [](const Heartbeat&) { return QStringLiteral("heartbeat"); },
                          [](const Error&) { return QStringLiteral("error"); },
                      },
                      event);
}

// ---------------------------------------------------------------- lines

void LineBuffer::append(QByteArrayView bytes) {
    // After an overflow further bytes are ignored, because the place where the next good line
    // starts is no longer known.
    if (m_overflowed || bytes.isEmpty())
        return;
    // Drop lines already handed out once they are at least half the buffer,
    // so each byte is moved a bounded number of times.
    if (m_lineStart > 0 && m_lineStart * 2 >= m_buffer.size()) {
        // Both positions are offsets into the buffer and must shift with it. m_lineStart never
        // exceeds m_scanFrom, so neither becomes negative.
        m_buffer.remove(0, m_lineStart);
        m_scanFrom -= m_lineStart;
        m_lineStart = 0;
    }
    qsizetype pos = m_buffer.size();
    m_buffer.append(bytes);
    // Taken only after the append, which may move the buffer to new memory.
    const char* const data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    // Only the new bytes are scanned: m_scanFrom is where the unfinished line starts.
    while (pos < size) {
        const void* found = std::memchr(data + pos, '\n', static_cast<std::size_t>(size - pos));
        if (!found)
            break;
        const qsizetype end = static_cast<const char*>(found) - data;
        // Measured from the start of the unfinished line, which may have come in earlier chunks.
        // With "ab\r\ncd" end is 3, the length goes from 3 to 2 without the "\r", and the next
        // line starts at 4.
        qsizetype length = end - m_scanFrom;
        if (length > 0 && data[end - 1] == '\r')
            --length;
        // A complete line is checked as well, since one large chunk can bring a long line together
        // with its ending.
        if (length > kMaxLineBytes) {
            overflowAt(m_scanFrom);
            return;
        }
        m_scanFrom = end + 1;
        pos = end + 1;
    }
    // The unfinished line is already too long, counting a "\r" that may be
    // waiting for its "\n".
    const qsizetype tail = size - m_scanFrom;
    // One byte over the limit is allowed if it is a "\r": with a "\n" next, the line would be
    // exactly kMaxLineBytes long. Checking here bounds the memory held for a line whose ending
    // does not come.
    if (tail > kMaxLineBytes + 1 || (tail == kMaxLineBytes + 1 && data[size - 1] != '\r'))
        overflowAt(m_scanFrom);
}

void LineBuffer::overflowAt(qsizetype lineStart) {
    // The lines before the long one still come out; it and anything after it never do.
    m_overflowed = true;
    // Cutting at the line's start leaves only complete lines in the buffer, which is what nextLine
    // relies on.
    m_buffer.truncate(lineStart);
    m_scanFrom = lineStart;
}

std::optional<QByteArray> LineBuffer::nextLine() {
    // Everything from m_lineStart up to m_scanFrom is complete lines. When the two meet, at most
    // an unfinished line is left, and it must wait for more bytes.
    if (m_lineStart >= m_scanFrom)
        return std::nullopt;
    const char* const data = m_buffer.constData();
    // The search cannot fail: m_scanFrom sits just behind a "\n", so there is one in the range.
    // That is why found is used without a check.
    const void* found =
        std::memchr(data + m_lineStart, '\n', static_cast<std::size_t>(m_scanFrom - m_lineStart));
    const qsizetype end = static_cast<const char*>(found) - data;
    qsizetype length = end - m_lineStart;
    if (length > 0 && data[end - 1] == '\r')
        --length;
    // Copies the bytes, so the line stays valid when the buffer is changed later. An empty line
    // gives an empty array, which callers must tell from nullopt.
    QByteArray line(data + m_lineStart, length);
    m_lineStart = end + 1;
    // With every byte handed out, the offsets can go back to zero and the next append has nothing
    // to move.
    if (m_lineStart == m_buffer.size()) {
        m_buffer.truncate(0); // keeps its capacity for the next chunk
        m_lineStart = 0;
        m_scanFrom = 0;
    }
    return line;
}

// Drops unread lines and the unfinished one together and lifts the overflow mark, so append takes
// bytes again, as for a new stream.
void LineBuffer::clear() {
    m_buffer.clear();
    m_lineStart = 0;
    m_scanFrom = 0;
    m_overflowed = false;
}

} // namespace workstation::protocol
