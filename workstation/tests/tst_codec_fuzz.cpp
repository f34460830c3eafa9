/*
 * Builds 100,000 lines from a table of message shapes, decodes and re-encodes them, and holds the
 * results against what the way a line was built predicts. Generator fills a randomly picked shape
 * with fields kept in two spellings, the encoder's own and a varied one; lineOf() joins them, and
 * one of fifteen kinds leaves the line good, damages it or replaces it with noise. check() then
 * tests the line without knowing its kind, and where the kind fixes the answer the decoder's error
 * text is compared as well. Lines that the buffer can return unchanged are collected and go
 * through LineBuffer after the loop. One Generator supplies the randomness, so adding or removing
 * a draw changes the lines that follow it.
 */
#include "testsupport/test_registry.h"
#include "workstation/protocol/protocol_codec.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTest>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

// Seeded random and mutated lines through both decoders and the line buffer:
// nothing crashes, every line is either a message or an error saying what is
// wrong, and the lines the generator knows to be good or bad come out so.

using namespace workstation::protocol;

namespace {

constexpr int kLines = 100000;
// Fixed, so that a failing line number can be reached again. The engine's sequence is laid down by
// the C++ standard but the distributions' results are not, so another standard library may produce
// other lines from the same seed.
constexpr std::uint64_t kSeed = 20020722;

// Int has 32 bits and Int64 has 64; Group is either an empty text or a 32-bit integer. A new value
// needs a case in Generator::field() and another in the wrong-type switch of the test.
enum class Type { Int, Int64, Float, Text, Bool, Group };

struct FieldShape {
    const char* name;
    Type type;
    bool optional = false; // a protocol 2 field, absent under protocol 1
};

// isCall selects both the key that opens the line, "call" or "event", and the decoder whose error
// is judged. Fields stand in the order the encoder writes them: canonical lines follow this order
// and are compared with the encoder's output byte for byte.
struct MessageShape {
    bool isCall;
    const char* name;
    std::vector<FieldShape> fields;
};

// The table is a function-local static, built on first use and never changed, so the FieldShape
// pointers kept in Written stay valid for the whole run.
const std::vector<MessageShape>& messages() {
    static const std::vector<MessageShape> shapes = {
        {true,
         "openConnection",
         {{"host", Type::Text},
          {"port", Type::Int},
          {"protocol", Type::Int},
          {"session", Type::Text, true},
          {"client", Type::Text, true}}},
        {true, "postConnectRequest", {}},
        {true,
         "subscribeQuotes",
         {{"tickerId", Type::Int},
          {"symbol", Type::Text},
          {"secType", Type::Text},
          {"expiry", Type::Text},
          {"strike", Type::Float},
          {"right", Type::Text},
          {"exchange", Type::Text},
          {"currency", Type::Text}}},
        {true, "unsubscribeQuotes", {{"tickerId", Type::Int}}},
        {true,
         "submitOrder",
         {{"orderId", Type::Int},
          {"action", Type::Text},
          {"quantity", Type::Int},
          {"symbol", Type::Text},
          {"secType", Type::Text},
          {"expiry", Type::Text},
          {"strike", Type::Float},
          {"right", Type::Text},
          {"exchange", Type::Text},
          {"currency", Type::Text},
          {"orderType", Type::Text},
          {"price", Type::Float},
          {"auxPrice", Type::Float},
          {"sentAt", Type::Int64, true}}},
        {true, "orderGroup", {{"value", Type::Group}}},
        {false,
         "connected",
         {{"protocol", Type::Int}, {"server", Type::Text}, {"resumed", Type::Bool, true}}},
        {false, "caughtUp", {}},
        {false, "heartbeat", {}},
        {false, "onNextValidId", {{"orderId", Type::Int}}},
        {false,
         "onPriceTick",
         {{"tickerId", Type::Int}, {"tickType", Type::Int}, {"price", Type::Float}}},
        {false,
         "onSizeTick",
         {{"tickerId", Type::Int}, {"tickType", Type::Int}, {"size", Type::Int}}},
        {false,
         "onOrderStatus",
         {{"orderId", Type::Int},
          {"status", Type::Text},
          {"filled", Type::Int},
          {"remaining", Type::Int},
          {"avgFillPrice", Type::Float}}},
        {false, "error", {{"id", Type::Int}, {"code", Type::Int}, {"message", Type::Text}}},
    };
    return shapes;
}

// A field as written on a line, and as the encoder would write it.
struct Written {
    // Goes between quotes without escaping, so it must hold no character that JSON would want
    // escaped.
    std::string key;
    std::string value;
    // The kinds that plant a wrong value overwrite this member and not value, because they call
    // lineOf() with canonical set to true.
    std::string canonical;
    const FieldShape* shape = nullptr; // null for a field the message does not have
};

const std::vector<qint32> kEdgeInts = {std::numeric_limits<qint32>::min(),
                                       std::numeric_limits<qint32>::max(), -1, 3030};
// The limits need all 64 bits: a reader passing through double would turn 9223372036854775807 into
// 9223372036854775808 and fail the comparison with the canonical line.
const std::vector<qint64> kEdgeInt64s = {std::numeric_limits<qint64>::min(),
                                         std::numeric_limits<qint64>::max(), -1,
                                         Q_INT64_C(1026000000123)};
// Each is valid JSON and its numbers lie within double's range, so an unknown field holding one
// must not make the line fail. The 30-digit number is about 1.2e29: too big for any integer type
// here, yet harmless where nobody reads it.
const std::vector<std::string> kScalars = {"true", "false",     "null",
                                           "0",    "-1.5e-300", "123456789012345678901234567890"};
// JSON whitespace except "\n", which would end the line as far as the line buffer is concerned.
const std::vector<std::string> kSpaces = {" ", "\t", "  ", "\r"};

// Yields well-formed pieces only; damage is done by the test itself. That lets the test state the
// exact error, since the one fault in a line is the one it put there.
class Generator {
public:
    explicit Generator(std::uint64_t seed)
        : m_rng(seed) {}

    // Gives 0 to n - 1, so n must be at least 1: below(4) gives 0, 1, 2 or 3. Callers that index a
    // list have to rule out an empty one first.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    // chance(30) holds for the draws 0 to 29 out of 0 to 99.
    bool chance(int percent) { return below(100) < percent; }
    // The list must not be empty. The result refers into it, so the list has to outlive the use.
    template <typename T> const T& pick(const std::vector<T>& items) {
        return items[std::size_t(below(int(items.size())))];
    }

    qint32 anyInt() {
        switch (below(4)) {
        case 0:
            return below(10);
        case 1:
            return pick(kEdgeInts);
        default:
            // A default-constructed distribution runs from 0 to the type's maximum, so negative
            // values come from kEdgeInts alone. The same holds for anyInt64() and its own list.
            return std::uniform_int_distribution<qint32>()(m_rng);
        }
    }

    qint64 anyInt64() {
        switch (below(3)) {
        case 0:
            return pick(kEdgeInt64s);
        default:
            return std::uniform_int_distribution<qint64>()(m_rng);
        }
    }

    float anyFloat() {
        // Half the values are multiples of 0.25 from 0 to 4999.75, which a float holds exactly and
        // which have short decimal forms.
        if (chance(50))
            return float(below(20000)) * 0.25f;
        float value;
        // Random bits reach tiny, huge and negative values that a uniform range would hardly ever
        // hit. JSON cannot write infinity or NaN, so those patterns are drawn again; they are the
        // ones with all exponent bits set, 1 in 256.
        do {
            const auto bits = std::uniform_int_distribution<quint32>()(m_rng);
            std::memcpy(&value, &bits, sizeof value);
        } while (!std::isfinite(value));
        return value;
    }

    // Code points for a text: plain, JSON's specials, controls, non-ASCII.
    std::u32string anyText() {
        // Whole code points only, with no surrogate halves: utf8() does not check for them and
        // would write bytes that are not valid UTF-8.
        static const std::vector<char32_t> special = {
            U'"', U'\\', U'/', U'\n',  U'\r',  U'\t',  U'\b',   U'\f',    0x01,  0x1f,
            0x7f, 0,     0xe9, 0x20ac, 0xfeff, 0xffff, 0x1f600, 0x10ffff, 0x2028};
        std::u32string text;
        // 0 to 11 code points, so empty texts and empty names occur as well.
        const int length = below(12);
        for (int i = 0; i < length; ++i)
            text += chance(70) ? char32_t(U'A' + below(26)) : pick(special);
        return text;
    }

    // Fills both spellings from one drawn value, so they must decode to the same thing. The shape
    // is kept by address and has to come from the messages() table, not from a temporary.
    Written field(const FieldShape& shape) {
        Written w;
        w.key = shape.name;
        w.shape = &shape;
        switch (shape.type) {
        case Type::Int: {
            const qint32 v = anyInt();
            w.canonical = std::to_string(v);
            // "-0" is a legal JSON integer and must read as 0, after which the encoder writes "0".
            // With a fraction, as "-0.0", it is among the refused forms in badInt.
            w.value = (v == 0 && chance(20)) ? "-0" : w.canonical;
            break;
        }
        case Type::Int64: {
            const qint64 v = anyInt64();
            w.canonical = std::to_string(v);
            w.value = (v == 0 && chance(20)) ? "-0" : w.canonical;
            break;
        }
        case Type::Bool:
            w.value = w.canonical = chance(50) ? "true" : "false";
            break;
        case Type::Float: {
            const float v = anyFloat();
            w.canonical = shortest(v);
            // Three spellings of one float: the shortest, and two with more digits than a float
            // needs. All must read back to the same float, and the encoder must return to the
            // shortest.
            switch (below(3)) {
            case 0:
                w.value = w.canonical;
                break;
            case 1:
                w.value = longForm(double(v), std::chars_format::scientific);
                break;
            default:
                w.value = longForm(double(v), std::chars_format::general);
                break;
            }
            break;
        }
        case Type::Text: {
            const std::u32string text = anyText();
            w.value = quote(text, false);
            w.canonical = quote(text, true);
            break;
        }
        case Type::Group:
            // Both spellings are alike here, as neither an empty text nor a plain integer is
            // varied.
            if (chance(30)) {
                w.value = w.canonical = "\"\"";
            } else {
                w.value = w.canonical = std::to_string(anyInt());
            }
            break;
        }
        return w;
    }

    // A well-formed JSON value of limited depth, for unknown fields.
    std::string anyJson(int depth) {
        // Beyond depth 3 only the four scalar cases can be drawn, which ends the recursion.
        // Started at 0, a value has at most four containers inside one another; started at 3, at
        // most one.
        switch (below(depth > 3 ? 4 : 6)) {
        case 0:
            return quote(anyText(), false);
        case 1:
            return pick(kScalars);
        case 2:
            return std::to_string(anyInt());
        case 3:
            return shortest(anyFloat());
        case 4: {
            std::string s = "[";
            for (int i = below(4); i > 0; --i)
                s += anyJson(depth + 1) + (i > 1 ? "," : "");
            return s + "]";
        }
        default: { // names made distinct by their last character
            std::string s = "{";
            // Counts down, so i is 1 for the last member and the comma is left off there. With
            // three members the names end in d, c and b; without that letter two equal random
            // names, such as two empty ones, would make the line fail as a duplicate.
            for (int i = below(4); i > 0; --i)
                s += quote(anyText() + char32_t(U'a' + i), false) + ":" + anyJson(depth + 1) +
                     (i > 1 ? "," : "");
            return s + "}";
        }
        }
    }

    std::string space() { return chance(80) ? std::string() : pick(kSpaces); }

    static std::string shortest(float v) {
        // std::to_chars() writes no terminating zero, so the string is cut at the pointer it
        // returns. Without a format or precision it picks the fewest digits that read back to the
        // same float.
        std::array<char, 64> buf{};
        return std::string(buf.data(), std::to_chars(buf.data(), buf.data() + buf.size(), v).ptr);
    }
    // The scientific format puts 17 digits after the point and the general one uses up to 17
    // significant digits: 0.25 becomes "2.50000000000000000e-01" or "0.25". Either is enough to
    // restore the double exactly, and so the float it was made from.
    static std::string longForm(double v, std::chars_format format) {
        std::array<char, 64> buf{};
        return std::string(buf.data(),
                           std::to_chars(buf.data(), buf.data() + buf.size(), v, format, 17).ptr);
    }

    // canonical: the encoder's way (only ", \ and controls escaped, as \u00XX);
    // otherwise a random mix of raw characters, short escapes and \u escapes.
    std::string quote(const std::u32string& text, bool canonical) {
        std::string out = "\"";
        for (const char32_t c : text) {
            // JSON forbids these raw inside a string, so even the varied spelling has to escape
            // them. U+007F is not among them and may stand as it is.
            const bool mustEscape = c == U'"' || c == U'\\' || c < 0x20;
            // The canonical spelling takes this branch for each character. The varied one comes
            // here only with characters that may stand raw, four times out of five, so the two
            // escaping branches inside serve the canonical spelling.
            if (canonical || (!mustEscape && chance(80))) {
                if (c == U'"' || c == U'\\') {
                    out += '\\';
                    out += char(c);
                } else if (c < 0x20) {
                    out += hexEscape(c);
                } else {
                    out += utf8(c);
                }
                continue;
            }
            switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'/':
                out += "\\/";
                break;
            default:
                if (c >= 0x10000) {
                    const char32_t v = c - 0x10000;
                    out += hexEscape(0xd800 + (v >> 10), chance(50)) +
                           hexEscape(0xdc00 + (v & 0x3ff), chance(50));
                } else {
                    out += hexEscape(c, chance(50));
                }
            }
        }
        return out + "\"";
    }

    // As the encoder writes it: lower-case hex. Readers take either case.
    static std::string hexEscape(char32_t unit, bool upper = false) {
        char buf[8];
        std::snprintf(buf, sizeof buf, upper ? "\\u%04X" : "\\u%04x", unsigned(unit));
        return buf;
    }

    // Puts the length into the lead byte and six bits into each byte after it. U+20AC takes the
    // third branch: 0xe0 | 2, 0x80 | 2 and 0x80 | 0x2c give e2 82 ac.
    static std::string utf8(char32_t c) {
        std::string out;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
        return out;
    }

    // For std::shuffle, so that shuffling draws from the same seeded sequence as everything else.
    std::mt19937_64& rng() { return m_rng; }

private:
    std::mt19937_64 m_rng;
};

// Joins the kind, the name and the fields into one object, without a line ending. canonical
// selects the spelling of the values; g, which may be null, adds random spaces around the commas
// and inside the braces. A line as the encoder writes it needs canonical set and g null. The kind
// always comes first, whatever the order of the fields.
std::string lineOf(const char* kind, const char* name, const std::vector<Written>& fields,
                   bool canonical, Generator* g) {
    std::string s;
    s.reserve(256);
    s += "{";
    if (g)
        s += g->space();
    s += "\"";
    s += kind;
    s += "\":\"";
    s += name;
    s += "\"";
    for (const Written& w : fields) {
        if (g)
            s += g->space();
        s += ",";
        if (g)
            s += g->space();
        s += "\"";
        s += w.key;
        s += "\":";
        s += canonical ? w.canonical : w.value;
    }
    if (g)
        s += g->space();
    s += "}";
    return s;
}

// Passes the size along, because a line may contain zero bytes, at which a plain C string would
// end.
QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace

class TestCodecFuzz : public QObject {
    Q_OBJECT

    int m_valid = 0, m_invalid = 0;

    // consistent starts out false, so each early return in check() counts as a failure. The two
    // error texts are handed back to save the caller a second decoding.
    struct Outcome {
        bool consistent = false;
        QString callError, eventError;
    };

    // Holds for every line whatever it is: a message or an error text, and a
    // message re-encodes into a line that decodes to the same.
    static Outcome check(const QByteArray& line) {
        // Both decoders see each line, whichever kind it was meant for, so each also has to cope
        // with the other's messages.
        const auto call = decodeCall(line);
        const auto event = decodeEvent(line);
        Outcome outcome{false, call.error, event.error};
        if (call.ok() != call.error.isEmpty() || event.ok() != event.error.isEmpty()) {
            // Percent-encoded, because the line may hold control characters or bytes that are not
            // text and would garble the log.
            qWarning() << "neither message nor error:" << line.toPercentEncoding();
            return outcome;
        }
        if (call.ok() || event.ok()) {
            // Messages are compared through their encodings: the line is decoded and encoded, then
            // that output is decoded and encoded again, and both outputs must be the same bytes.
            // The input itself may differ, as it can carry other spacing or unknown fields.
            const QByteArray again = call.ok() ? encode(*call.message) : encode(*event.message);
            const auto reCall = decodeCall(again);
            const auto reEvent = decodeEvent(again);
            const bool reread = call.ok() ? reCall.ok() : reEvent.ok();
            // The failed reread is tested first, so that no message is dereferenced where there is
            // none.
            if (!reread ||
                again != (call.ok() ? encode(*reCall.message) : encode(*reEvent.message))) {
                qWarning() << "re-encoding is not stable:" << line.toPercentEncoding();
                return outcome;
            }
            // Whatever the reader takes is JSON by any other reader too.
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject()) {
                qWarning() << "accepted but not JSON:" << line.toPercentEncoding();
                return outcome;
            }
        }
        outcome.consistent = true;
        return outcome;
    }

private Q_SLOTS:
    // Picks a shape, writes its canonical line, then lets the drawn kind set three things: line,
    // expected and known. The checks after the switch read nothing else of the kind, except that
    // kinds 0 to 2 are also compared with the canonical line.
    void randomAndMutatedLines() {
        Generator g(kSeed);
        QList<QByteArray> stream; // every line without "\n", for the line buffer below
        stream.reserve(kLines);
        static const std::vector<std::string> badUtf8 = {"\xff",
                                                         "\xfe",
                                                         "\x80",
                                                         "\xc0\xaf",
                                                         "\xc1\xbf",
                                                         "\xe0\x80\xaf",
                                                         "\xed\xa0\x80",
                                                         "\xf4\x90\x80\x80",
                                                         "\xf8\x88\x80\x80\x80",
                                                         "\xe2\x82",
                                                         "\xc3"};
        // "1.0", "1e2" and "-0.0" have whole values but not the form of an integer, and are
        // refused for it. 2147483648 and -2147483649 lie one past the 32-bit limits; they too must
        // give the "must be an integer" error and not the range error.
        static const std::vector<std::string> badInt = {
            "1.5",  "1.0", "1e2", "-0.0", "\"1\"",      "true",        "false",
            "null", "[]",  "{}",  "[1]",  "2147483648", "-2147483649", "99999999999999999999999"};
        // 9223372036854775808 is one past the maximum, and 18446744073709551616 is 2^64, which
        // would wrap round to 0 in a 64-bit accumulator that does not check for overflow.
        static const std::vector<std::string> badInt64 = {"1.5",
                                                          "1e2",
                                                          "-0.0",
                                                          "\"1\"",
                                                          "true",
                                                          "null",
                                                          "[]",
                                                          "9223372036854775808",
                                                          "-9223372036854775809",
                                                          "18446744073709551616"};
        static const std::vector<std::string> badBool = {"1", "0", "\"true\"", "null", "[]", "{}"};
        // Beyond double: the JSON reader refuses the line there, whatever the field.
        static const std::vector<std::string> beyondDouble = {"1e400", "-1e999", "[1e309]"};
        static const std::vector<std::string> badNumber = {"\"1\"", "true", "null", "[1]", "{}"};
        // The largest float is about 3.4028235e38, so "3.4028236e38" lies just past it. "1e39"
        // fits a double and must be caught by the float field's own range check; "1e400" does not
        // even fit a double. The error text is the same for both.
        static const std::vector<std::string> beyondFloat = {"1e39", "-3.5e38", "1e400", "-1e999",
                                                             "3.4028236e38"};
        static const std::vector<std::string> badText = {"1",  "-2.5",      "true",   "null",
                                                         "[]", "{\"a\":1}", "[\"x\"]"};
        static const std::vector<std::string> badGroup = {"\"1\"", "\"x\"", " \" \"", "1.5",
                                                          "true",  "null",  "[]",     "2147483648"};
        static const std::vector<std::string> tokens = {"{",
                                                        "}",
                                                        "[",
                                                        "]",
                                                        ":",
                                                        ",",
                                                        "\"call\"",
                                                        "\"event\"",
                                                        "\"onPriceTick\"",
                                                        "\"submitOrder\"",
                                                        "\"price\"",
                                                        "1",
                                                        "-",
                                                        "0",
                                                        ".",
                                                        "e",
                                                        "\"",
                                                        "\\",
                                                        "true",
                                                        "nul",
                                                        " ",
                                                        "\"\\u",
                                                        "d800",
                                                        "\n"};

        for (int i = 0; i < kLines; ++i) {
            const MessageShape& shape = g.pick(messages());
            const char* kind = shape.isCall ? "call" : "event";
            std::vector<Written> fields;
            fields.reserve(shape.fields.size() + 4);
            for (const FieldShape& f : shape.fields) {
                // A dropped optional field is missing from the canonical line as well, so the
                // encoder has to leave it out again and not write a default for it.
                if (!f.optional || g.chance(70))
                    fields.push_back(g.field(f));
            }
            const std::string canonical = lineOf(kind, shape.name, fields, true, nullptr) + "\n";
            QByteArray line;
            // "*" stands for any error, for damage where the text depends on the place the reader
            // stops. Anything else must match exactly.
            QString expected; // the error a bad line must give; empty: must decode
            // False where the outcome cannot be told beforehand; such lines only have to pass
            // check() and enter neither count.
            bool known = true;
            // Each kind is equally likely, and default takes number 14. A new case needs a larger
            // bound here, and it shifts the shares that the two counts after the loop depend on.
            const int kindOfLine = g.below(15);
            switch (kindOfLine) {
            case 0:
            case 1: { // valid, written as the encoder would
                line = bytes(canonical);
                break;
            }
            case 2: { // valid, written differently: spacing, escapes, order, unknown fields
                std::vector<Written> mixed = fields;
                // The counter in the name keeps the extra fields apart even if the random part
                // repeats, for example x2_417 and x1_417. They are not in the canonical line, so
                // the decoder has to drop them.
                for (int extra = g.below(3); extra > 0; --extra)
                    mixed.push_back(
                        {"x" + std::to_string(extra) + "_" + std::to_string(g.below(1000)),
                         g.anyJson(0), ""});
                std::shuffle(mixed.begin(), mixed.end(), g.rng());
                line = bytes(lineOf(kind, shape.name, mixed, false, &g));
                if (g.chance(30))
                    line += g.chance(50) ? "\n" : "\r\n";
                break;
            }
            case 3: { // truncated before its closing brace
                // The canonical line ends in "}\n", and the cut keeps at most size - 2 bytes, so
                // the brace is always lost. The heartbeat line has 22 bytes, of which 0 to 20
                // stay. An empty line must give an error too.
                line = bytes(canonical).left(g.below(int(canonical.size()) - 1));
                expected = "*";
                break;
            }
            case 4: {                 // one field of the wrong type
                if (fields.empty()) { // only the name: make that the wrong type
                    line = QByteArray("{\"") + kind + "\":5}";
                    expected = QStringLiteral("field %1 must be a text").arg(QLatin1String(kind));
                    break;
                }
                const std::size_t at = std::size_t(g.below(int(fields.size())));
                const FieldShape& f = *fields[at].shape;
                const QString name = QString::fromLatin1(f.name);
                std::vector<Written> changed = fields;
                // One time in ten the value is a number no double can hold. The range error must
                // then come whatever the field's type, even for a text field or with the number
                // inside an array.
                if (g.chance(10)) {
                    changed[at].canonical = g.pick(beyondDouble);
                    expected = QStringLiteral("field %1 is out of range").arg(name);
                    line = bytes(lineOf(kind, shape.name, changed, true, nullptr));
                    break;
                }
                switch (f.type) {
                case Type::Int:
                    changed[at].canonical = g.pick(badInt);
                    expected = QStringLiteral("field %1 must be an integer").arg(name);
                    break;
                case Type::Int64:
                    changed[at].canonical = g.pick(badInt64);
                    expected = QStringLiteral("field %1 must be an integer").arg(name);
                    break;
                case Type::Bool:
                    changed[at].canonical = g.pick(badBool);
                    expected = QStringLiteral("field %1 must be a boolean").arg(name);
                    break;
                case Type::Float:
                    if (g.chance(50)) {
                        changed[at].canonical = g.pick(badNumber);
                        expected = QStringLiteral("field %1 must be a number").arg(name);
                    } else {
                        changed[at].canonical = g.pick(beyondFloat);
                        expected = QStringLiteral("field %1 is out of range").arg(name);
                    }
                    break;
                case Type::Text:
                    changed[at].canonical = g.pick(badText);
                    expected = QStringLiteral("field %1 must be a text").arg(name);
                    break;
                case Type::Group:
                    changed[at].canonical = g.pick(badGroup);
                    expected = QStringLiteral("field value must be \"\" or an integer");
                    break;
                }
                line = bytes(lineOf(kind, shape.name, changed, true, nullptr));
                break;
            }
            case 5: { // one field missing
                if (fields.empty()) {
                    line = "{}";
                    expected = QStringLiteral("missing field %1").arg(QLatin1String(kind));
                    break;
                }
                const std::size_t at = std::size_t(g.below(int(fields.size())));
                std::vector<Written> fewer = fields;
                fewer.erase(fewer.begin() + std::ptrdiff_t(at));
                line = bytes(lineOf(kind, shape.name, fewer, true, nullptr));
                // A protocol 2 field may be left out.
                if (!fields[at].shape->optional)
                    expected = QStringLiteral("missing field %1")
                                   .arg(QLatin1String(fields[at].shape->name));
                break;
            }
            case 6: { // invalid UTF-8 at a character boundary
                std::string s = canonical;
                std::size_t at = std::size_t(g.below(int(s.size())));
                // Moves past continuation bytes to the start of the next character. Inside a
                // character, an incomplete sequence might be completed by the bytes behind it. The
                // search cannot run off the end, because the line closes with the ASCII bytes
                // "}\n".
                while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80)
                    ++at;
                s.insert(at, g.pick(badUtf8));
                line = bytes(s);
                expected = QStringLiteral("not valid UTF-8");
                break;
            }
            case 7: { // deep nesting in an unknown field
                // Containers under the line's own object: 63 is the most it takes.
                const int depth = g.chance(20)   ? 62 + g.below(3)
                                  : g.chance(50) ? 1 + g.below(30)
                                                 : 100 + g.below(g.chance(2) ? 30000 : 1000);
                // Unclosed containers always break the line: depth + 1 are open with the line's
                // own object, and lineOf() adds a single closing brace.
                const bool closed = g.chance(70);
                const char open = g.chance(50) ? '[' : '{';
                std::string value;
                if (open == '[') {
                    value = std::string(std::size_t(depth), '[') +
                            (closed ? std::string(std::size_t(depth), ']') : "");
                } else {
                    for (int d = 0; d < depth; ++d)
                        value += "{\"a\":";
                    value += "1";
                    if (closed)
                        value += std::string(std::size_t(depth), '}');
                }
                std::vector<Written> deeper = fields;
                deeper.push_back({"deep", value, value});
                line = bytes(lineOf(kind, shape.name, deeper, true, nullptr));
                // Depths 62, 63 and 64 are drawn on purpose to meet the limit from both sides. If
                // the value is both too deep and unclosed, either error may be met first, so any
                // will do; if it is closed and within the limit, the line must decode.
                if (depth > 63)
                    expected = closed ? QStringLiteral("nested too deeply") : "*";
                else if (!closed)
                    expected = "*";
                break;
            }
            case 8: { // a field of the message, or one it does not have, twice
                std::vector<Written> twice = fields;
                Written copy;
                if (twice.empty() || g.chance(30)) {
                    const std::string value = g.anyJson(1);
                    copy = {"x" + std::to_string(g.below(1000)), value, value};
                    twice.insert(twice.begin() + g.below(int(twice.size()) + 1), copy);
                } else {
                    // Copied out of the vector before the insertion below, which may move the
                    // elements.
                    copy = twice[std::size_t(g.below(int(twice.size())))];
                }
                // The copy can land before the original, so a value of the wrong type may be the
                // first one read. The duplicate must be reported all the same, ahead of any
                // complaint about the type.
                if (g.chance(50)) // the second time with another value
                    copy.canonical = g.anyJson(1);
                twice.insert(twice.begin() + g.below(int(twice.size()) + 1), copy);
                line = bytes(lineOf(kind, shape.name, twice, true, nullptr));
                expected =
                    QStringLiteral("duplicate field %1").arg(QString::fromStdString(copy.key));
                break;
            }
            case 12: { // a name twice in an object nested in a field the message does not have
                const std::u32string name = g.anyText();
                std::string value = "{" + g.quote(name, false) + ":" + g.anyJson(3) + "," +
                                    g.quote(name + U'!', false) + ":" + g.anyJson(3) + "," +
                                    g.quote(name, false) + ":" + g.anyJson(3) + "}";
                // Up to 19 wrappers around the object, which with everything inside stays far
                // below the limit of 63, so the nesting error cannot come first.
                for (int wrap = g.below(20); wrap > 0; --wrap)
                    value = g.chance(50) ? "[" + g.anyJson(3) + "," + value + "]"
                                         : "{\"w\":" + g.anyJson(3) + ",\"v\":" + value + "}";
                std::vector<Written> nested = fields;
                nested.insert(nested.begin() + g.below(int(nested.size()) + 1),
                              {"deep", value, value});
                line = bytes(lineOf(kind, shape.name, nested, true, nullptr));
                expected =
                    QStringLiteral("duplicate field %1").arg(QString::fromStdU32String(name));
                break;
            }
            case 13: { // the same names again in sibling and nested objects: fine
                const std::u32string name = g.anyText();
                // Names need to be distinct only within one object. The value below repeats this
                // one in neighbouring objects of an array and in an object inside another, so a
                // reader with one set of names for the whole line would refuse it.
                const std::string inner = "{" + g.quote(name, false) + ":" + g.anyJson(3) + "}";
                const std::string value =
                    "[" + inner + ",{" + g.quote(name, false) + ":" + inner + "}," + inner + "]";
                std::vector<Written> nested = fields;
                nested.insert(nested.begin() + g.below(int(nested.size()) + 1),
                              {"deep", value, value});
                line = bytes(lineOf(kind, shape.name, nested, true, nullptr));
                break;
            }
            case 9: { // random bytes
                const int length = g.below(120);
                for (int b = 0; b < length; ++b)
                    line += char(g.below(256));
                // Random bytes will hardly ever form a message, but nothing rules it out, so no
                // error is demanded.
                known = false;
                break;
            }
            case 10: { // JSON-like tokens in random order
                for (int t = g.below(30); t > 0; --t)
                    line += bytes(g.pick(tokens));
                known = false;
                break;
            }
            case 11: { // a few bytes of a valid line changed
                line = bytes(canonical);
                // One to three bytes change, and the line may still be good, for instance when one
                // letter of a text replaces another.
                for (int n = 1 + g.below(3); n > 0; --n)
                    line[g.below(int(line.size()))] = char(g.below(256));
                known = false;
                break;
            }
            default: { // the other decoder's kind of line
                line = bytes(canonical);
                expected = QStringLiteral("missing field %1").arg(shape.isCall ? "event" : "call");
                // The line is sound JSON, so the other decoder must complain about its missing
                // kind and nothing else. The comparison comes first so that QCOMPARE, which
                // returns from the test on a mismatch, runs only when there is something to
                // report.
                const QString got = shape.isCall ? decodeEvent(line).error : decodeCall(line).error;
                if (got != expected)
                    QCOMPARE(got, expected);
                expected.clear(); // and as its own kind it decodes
                break;
            }
            }

            // Messages are built only on failure: the loop runs 100,000 times.
            const Outcome outcome = check(line);
            if (!outcome.consistent)
                QFAIL(qPrintable(QStringLiteral("line %1 is inconsistent").arg(i)));
            if (known) {
                // Only the decoder for the line's own kind is judged. The other's error was merely
                // checked for being consistent.
                const QString& error = shape.isCall ? outcome.callError : outcome.eventError;
                if (expected.isEmpty()) {
                    if (!error.isEmpty())
                        QFAIL(qPrintable(QStringLiteral("line %1 should decode: %2 -> %3")
                                             .arg(i)
                                             .arg(QString::fromUtf8(line.toPercentEncoding()))
                                             .arg(error)));
                    ++m_valid;
                    // The other good kinds are left out. A line of kind 5, for one, lacks a field
                    // that the canonical line still shows.
                    if (kindOfLine <= 2) {
                        // Decodes to what was written: the encoder gives the canonical line.
                        const QByteArray again = shape.isCall ? encode(*decodeCall(line).message)
                                                              : encode(*decodeEvent(line).message);
                        if (again != bytes(canonical))
                            QCOMPARE(again, bytes(canonical));
                    }
                } else {
                    if (error.isEmpty())
                        QFAIL(qPrintable(QStringLiteral("line %1 should not decode: %2")
                                             .arg(i)
                                             .arg(QString::fromUtf8(line.toPercentEncoding()))));
                    if (expected != u"*" && error != expected)
                        QCOMPARE(error, expected);
                    ++m_invalid;
                }
            }
            QByteArray plain = line;
            // More than one newline can stand at the end, as random tokens include it. A "\r"
            // before it stays and becomes part of the line.
            while (plain.endsWith('\n'))
                plain.chop(1);
            // A newline inside would come out of the buffer as two lines, and an overlong line
            // would count as overflow; either would spoil the comparison with the stream.
            if (!plain.contains('\n') && plain.size() <= kMaxLineBytes)
                stream.append(plain);
        }
        // Guards against a generator that drifts into lines nobody can judge. Kinds 0, 1, 2, 13
        // and 14 must decode, a third of all lines, well above this fifth.
        QVERIFY(m_valid > kLines / 5);
        // Kinds 3, 4, 6, 8 and 12 are always bad, which makes about a third; the bad lines of
        // kinds 5 and 7 lift the count clearly above it.
        QVERIFY(m_invalid > kLines / 3);

        // The same lines through the line buffer in random chunks come out whole
        // and in order.
        QByteArray joined;
        // The buffer is expected to take one "\r" off together with the newline. A line that
        // itself ends in "\r" therefore gets "\r\n": "}\r" goes in as "}\r\r\n" and must come out
        // as "}\r". With a bare "\n" it would lose its own last byte.
        for (const QByteArray& line : std::as_const(stream))
            joined += line + (line.endsWith('\r') || g.chance(50) ? "\r\n" : "\n");
        LineBuffer buffer;
        QList<QByteArray> out;
        out.reserve(stream.size());
        for (qsizetype at = 0; at < joined.size();) {
            // Mostly 1 to 300 bytes and sometimes up to 70,000, so one chunk may hold many lines
            // or a small part of one, and a cut may fall between "\r" and "\n". At least one byte
            // is taken each time, which ends the loop, and never more than is left, as sliced()
            // requires.
            const qsizetype n =
                qMin<qsizetype>(1 + g.below(g.chance(10) ? 70000 : 300), joined.size() - at);
            buffer.append(QByteArrayView(joined).sliced(at, n));
            at += n;
            // Takes out all finished lines before the next chunk, so that only an unfinished one
            // waits in the buffer. The stream contains empty lines too, and they must not be
            // mistaken for the end.
            while (auto line = buffer.nextLine())
                out.append(std::move(*line));
        }
        QVERIFY(!buffer.overflowed());
        // Sizes first: a mismatch is reported with both numbers, while the comparison below can
        // only say that the lists differ.
        QCOMPARE(out.size(), stream.size());
        QVERIFY(out == stream);
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the code moc generates for it has to be
// included below, after the definition.
REGISTER_TEST(TestCodecFuzz)
#include "tst_codec_fuzz.moc"
