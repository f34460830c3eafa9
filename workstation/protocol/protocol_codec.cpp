/*
 * Turns typed calls and events into single JSON lines and back, driven by one compile-time table
 * per message. Encoding visits the variant and lets LineWriter append the fields in table order.
 * Decoding hands the line to json::readFields(), which puts the value of each known field into its
 * slot in kKeys; the message name then selects a table, and FieldReader converts the slots into
 * the struct's members. Both directions use the same tables, so a change to a row changes what is
 * written and what is accepted. Problems in a line come back as the error text of Decoded.
 */
#include "workstation/protocol/protocol_codec.h"

#include "toolkit/numbers/shortest_float.h"
#include "workstation/protocol/json_fields.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace workstation::protocol {

namespace {

// ---------------------------------------------------------------- the messages

// How a field goes on the wire. Plain: by its C++ type (qint32 and qint64 as
// integers, float as a number, QString as a text, bool; an empty std::optional
// is left out). GroupValue: an empty optional as "", else the integer.
struct Plain {};
struct GroupValue {};

// Ties a wire key to the struct member that holds its value. Wire is stored nowhere: it is a tag
// that picks the matching put() and read() overloads at compile time.
template <typename M, typename T, typename Wire = Plain> struct Field {
    std::string_view key;
    T M::*member;
};

template <typename M, typename T> constexpr Field<M, T> field(std::string_view key, T M::*member) {
    return {key, member};
}
// Accepts only std::optional<qint32> members, so using it for a member of another type does not
// compile.
template <typename M>
constexpr Field<M, std::optional<qint32>, GroupValue> groupValue(std::string_view key,
                                                                 std::optional<qint32> M::*member) {
    return {key, member};
}

// Each message once: its name on the wire and its fields in the order they
// are written. Decoding reads them in the same order, so the first problem of
// a line is named in that order.
template <typename M> struct Message;

// ---- calls

template <> struct Message<OpenConnection> {
    static constexpr std::string_view name = "openConnection";
    // A member without a row in this list is neither written nor read, so a new member of the
    // struct needs its own row.
    static constexpr auto fields = std::tuple{
        field("host", &OpenConnection::host),
        field("port", &OpenConnection::port),
        field("protocol", &OpenConnection::protocol),
        field("session", &OpenConnection::session), // protocol 2
        field("client", &OpenConnection::client),   // protocol 2
        field("token", &OpenConnection::token),
        field("run", &OpenConnection::run),
        field("since", &OpenConnection::since),
    };
};
template <> struct Message<PostConnectRequest> {
    static constexpr std::string_view name = "postConnectRequest";
    // With no fields, the whole line is {"call":"postConnectRequest"}, and decoding has nothing to
    // check beyond the name.
    static constexpr auto fields = std::tuple{};
};
template <> struct Message<SubscribeQuotes> {
    static constexpr std::string_view name = "subscribeQuotes";
    static constexpr auto fields = std::tuple{
        field("tickerId", &SubscribeQuotes::tickerId),
        field("symbol", &SubscribeQuotes::symbol),
        field("secType", &SubscribeQuotes::secType),
        field("expiry", &SubscribeQuotes::expiry),
        field("strike", &SubscribeQuotes::strike),
        field("right", &SubscribeQuotes::right),
        field("exchange", &SubscribeQuotes::exchange),
        field("currency", &SubscribeQuotes::currency),
    };
};
template <> struct Message<UnsubscribeQuotes> {
    static constexpr std::string_view name = "unsubscribeQuotes";
    static constexpr auto fields = std::tuple{field("tickerId", &UnsubscribeQuotes::tickerId)};
};
template <> struct Message<SubmitOrder> {
    static constexpr std::string_view name = "submitOrder";
    static constexpr auto fields = std::tuple{
        field("orderId", &SubmitOrder::orderId),
        field("action", &SubmitOrder::action),
        field("quantity", &SubmitOrder::quantity),
        field("symbol", &SubmitOrder::symbol),
        field("secType", &SubmitOrder::secType),
        field("expiry", &SubmitOrder::expiry),
        field("strike", &SubmitOrder::strike),
        field("right", &SubmitOrder::right),
        field("exchange", &SubmitOrder::exchange),
        field("currency", &SubmitOrder::currency),
        field("orderType", &SubmitOrder::orderType),
        field("price", &SubmitOrder::price),
        field("auxPrice", &SubmitOrder::auxPrice),
        field("sentAt", &SubmitOrder::sentAt), // protocol 2
        field("closing", &SubmitOrder::closing),
        field("exits", &SubmitOrder::exits),
    };
};
template <> struct Message<OrderGroup> {
    static constexpr std::string_view name = "orderGroup";
    // An empty value goes out as "value":"" and a value of 7 as "value":7; the key itself is
    // written in both cases.
    static constexpr auto fields = std::tuple{groupValue("value", &OrderGroup::value)};
};
template <> struct Message<ReqPositions> {
    static constexpr std::string_view name = "reqPositions";
    static constexpr auto fields = std::tuple{};
};
template <> struct Message<Ping> {
    // Heartbeat uses the same wire name. That works because one is a call and the other an event,
    // and names need to differ only within one of the two variants.
    static constexpr std::string_view name = "heartbeat";
    static constexpr auto fields = std::tuple{field("seq", &Ping::seq)};
};

// ---- events

template <> struct Message<Connected> {
    static constexpr std::string_view name = "connected";
    static constexpr auto fields = std::tuple{
        field("protocol", &Connected::protocol), field("server", &Connected::server),
        field("resumed", &Connected::resumed), // protocol 2
        field("features", &Connected::features), field("lateMs", &Connected::lateMs),
        field("venue", &Connected::venue),       field("venueName", &Connected::venueName),
    };
};
template <> struct Message<NextValidId> {
    static constexpr std::string_view name = "onNextValidId";
    static constexpr auto fields = std::tuple{field("orderId", &NextValidId::orderId)};
};
template <> struct Message<PriceTick> {
    static constexpr std::string_view name = "onPriceTick";
    static constexpr auto fields =
        std::tuple{field("tickerId", &PriceTick::tickerId), field("tickType", &PriceTick::tickType),
                   field("price", &PriceTick::price)};
};
template <> struct Message<SizeTick> {
    static constexpr std::string_view name = "onSizeTick";
    static constexpr auto fields =
        std::tuple{field("tickerId", &SizeTick::tickerId), field("tickType", &SizeTick::tickType),
                   field("size", &SizeTick::size)};
};
template <> struct Message<OrderStatus> {
    // "orderId" also appears in SubmitOrder and NextValidId. Messages that share a key share its
    // slot in kKeys, and each one reads that slot as its own member type.
    static constexpr std::string_view name = "onOrderStatus";
    static constexpr auto fields = std::tuple{
        field("orderId", &OrderStatus::orderId),
        field("status", &OrderStatus::status),
        field("filled", &OrderStatus::filled),
        field("remaining", &OrderStatus::remaining),
        field("avgFillPrice", &OrderStatus::avgFillPrice),
        field("reason", &OrderStatus::reason),
    };
};
template <> struct Message<Error> {
    static constexpr std::string_view name = "error";
    static constexpr auto fields = std::tuple{field("id", &Error::id), field("code", &Error::code),
                                              field("message", &Error::message)};
};
template <> struct Message<CaughtUp> { // protocol 2
    static constexpr std::string_view name = "caughtUp";
    static constexpr auto fields = std::tuple{field("mark", &CaughtUp::mark)};
};
template <> struct Message<Heartbeat> { // protocol 2
    static constexpr std::string_view name = "heartbeat";
    static constexpr auto fields = std::tuple{field("seq", &Heartbeat::seq)};
};
template <> struct Message<Position> {
    static constexpr std::string_view name = "position";
    static constexpr auto fields = std::tuple{
        field("symbol", &Position::symbol),     field("secType", &Position::secType),
        field("expiry", &Position::expiry),     field("exchange", &Position::exchange),
        field("position", &Position::position), field("avgCost", &Position::avgCost),
        field("closing", &Position::closing),
    };
};
template <> struct Message<PositionEnd> {
    static constexpr std::string_view name = "positionEnd";
    static constexpr auto fields = std::tuple{};
};
template <> struct Message<VenueState> {
    static constexpr std::string_view name = "venue";
    static constexpr auto fields = std::tuple{field("up", &VenueState::up)};
};

// The field that names the message: {"call": NAME, ...} or {"event": NAME, ...}.
template <typename V> constexpr std::string_view kKindKey = {};
template <> constexpr std::string_view kKindKey<Call> = "call";
template <> constexpr std::string_view kKindKey<Event> = "event";

// ---------------------------------------------------------------- field names

template <typename M>
constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cv_t<decltype(Message<M>::fields)>>;

// Left undefined except for std::variant. The specialisation unpacks the variant's message types,
// so work over the whole table can be written once and run for each message.
template <typename V> struct Alternatives;
template <typename... Ms> struct Alternatives<std::variant<Ms...>> {
    static constexpr std::size_t kFields = (kFieldCount<Ms> + ... + 0);

    // Calls f with the name and field tuple of each message, in the variant's order. The tuples
    // have different types, so f has to be generic in its second parameter.
    template <typename F> static constexpr void forEachMessage(F&& f) {
        (f(Message<Ms>::name, Message<Ms>::fields), ...);
    }
};

// Every field name of every message, sorted, once each: the names the line
// reader keeps, each at its own slot.
struct KeySet {
    // Room for the case where no two messages share a key: the two kind keys plus the fields of
    // all messages. Only the first size entries count once makeKeySet() has removed duplicates.
    std::array<std::string_view, 2 + Alternatives<Call>::kFields + Alternatives<Event>::kFields>
        keys{};
    std::size_t size = 0;
};

constexpr KeySet makeKeySet() {
    KeySet set;
    const auto add = [&set](std::string_view, const auto& fields) {
        std::apply([&set](const auto&... f) { ((set.keys[set.size++] = f.key), ...); }, fields);
    };
    set.keys[set.size++] = kKindKey<Call>;
    set.keys[set.size++] = kKindKey<Event>;
    Alternatives<Call>::forEachMessage(add);
    Alternatives<Event>::forEachMessage(add);
    // std::unique drops only neighbours that are equal, so the sort must come first. The order
    // must be keyBefore, because readFields() finds names by binary search with that same
    // comparison.
    std::sort(set.keys.begin(), set.keys.begin() + set.size, json::keyBefore);
    set.size = static_cast<std::size_t>(std::unique(set.keys.begin(), set.keys.begin() + set.size) -
                                        set.keys.begin());
    return set;
}

// Computed by the compiler. Its size also fixes the length of Values, so each distinct key has
// exactly one slot.
constexpr KeySet kKeys = makeKeySet();

// A plain search from the front, used here only in constant expressions, so it costs nothing while
// a line is read. An unknown key gives kKeys.size, one past the last slot, which readAllFields()
// rejects at compile time.
constexpr std::size_t slotOf(std::string_view key) {
    for (std::size_t i = 0; i < kKeys.size; ++i) {
        if (kKeys.keys[i] == key)
            return i;
    }
    return kKeys.size;
}

using Values = std::array<json::Value, kKeys.size>;

// A table that names a message twice, or a field twice in one message, is a
// mistake here, not on the wire.
template <typename V> constexpr bool namesAreDistinct() {
    bool distinct = true;
    std::array<std::string_view, std::variant_size_v<V>> names{};
    std::size_t n = 0;
    Alternatives<V>::forEachMessage([&](std::string_view name, const auto& fields) {
        names[n++] = name;
        std::apply(
            [&](const auto&... f) {
                const std::array<std::string_view, sizeof...(f)> keys{f.key...};
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    for (std::size_t j = 0; j < i; ++j)
                        distinct = distinct && keys[i] != keys[j];
                    // A field named like the kind key would put that key twice into one object,
                    // and the line reader refuses duplicates.
                    distinct = distinct && keys[i] != kKindKey<V>;
                }
            },
            fields);
    });
    std::sort(names.begin(), names.end());
    // After the sort, equal names are neighbours, so one pass over adjacent pairs finds a repeat.
    return distinct && std::adjacent_find(names.begin(), names.end()) == names.end();
}
static_assert(namesAreDistinct<Call>() && namesAreDistinct<Event>());

// ---------------------------------------------------------------- writing

// Builds one line: the message name first, then the fields in the order they
// are added, then "}\n".
class LineWriter {
public:
    // Leaves the object open after the kind field. Since that field is written first, the later
    // ones can each start with a comma and need no check for being first. kind and name are copied
    // without escaping, so table names must hold no quotes, backslashes or control characters.
    LineWriter(std::string_view kind, std::string_view name) {
        m_out.reserve(192);
        m_out.append("{\"");
        append(kind);
        m_out.append("\":\"");
        append(name);
        m_out.append('"');
    }

    void put(std::string_view key, const QString& value) {
        begin(key);
        quoted(value.toUtf8());
    }
    void put(std::string_view key, qint32 value) {
        begin(key);
        m_out.append(QByteArray::number(value));
    }
    void put(std::string_view key, qint64 value) {
        begin(key);
        m_out.append(QByteArray::number(value));
    }
    void put(std::string_view key, bool value) {
        begin(key);
        m_out.append(value ? "true" : "false");
    }
    // null when the value is not finite: JSON has no infinity or NaN.
    void put(std::string_view key, float value) {
        begin(key);
        // The float is not widened to double first: 0.1f as a double would need the digits
        // 0.10000000149011612.
        if (std::isfinite(value))
            append(toolkit::ShortestFloat(value).digits());
        else
            m_out.append("null");
    }
    // The shortest decimal that reads back as the same double.
    void put(std::string_view key, double value) {
        begin(key);
        putNumber(value);
    }
    void put(std::string_view key, const QStringList& values) {
        begin(key);
        m_out.append('[');
        // The comma goes before each element but the first, so an empty list gives [] and two
        // texts give ["a","b"].
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0)
                m_out.append(',');
            quoted(values[i].toUtf8());
        }
        m_out.append(']');
    }
    void put(std::string_view key, const AttachedExits& exits) {
        begin(key);
        // The group must be written first: putLeg() begins with a comma, which is valid only after
        // an earlier member.
        m_out.append("{\"group\":");
        m_out.append(QByteArray::number(exits.group));
        putLeg("target", exits.target);
        putLeg("stop", exits.stop);
        m_out.append('}');
    }
    // An empty optional writes nothing, not even its key. On the way back the slot stays Missing
    // and read() resets the member, so absence survives the round trip.
    template <typename T> void put(std::string_view key, const std::optional<T>& value) {
        if (value)
            put(key, *value);
    }

    // The member's type chooses the overload that writes it, so a message with a new member type
    // needs a put() here and a read() in FieldReader.
    template <typename M, typename T> void put(const Field<M, T, Plain>& f, const M& message) {
        put(f.key, message.*f.member);
    }
    template <typename M>
    void put(const Field<M, std::optional<qint32>, GroupValue>& f, const M& message) {
        // The empty text says "no group" openly. Leaving the field out would not do, as the reader
        // reports an absent group value as a missing field.
        if (const auto& value = message.*f.member)
            put(f.key, *value);
        else
            put(f.key, QString());
    }

    // Closes the object and adds the newline that LineBuffer splits on. The buffer is moved out,
    // so the writer is finished after this call.
    QByteArray finish() {
        m_out.append("}\n");
        return std::move(m_out);
    }

private:
    void putLeg(std::string_view key, const ExitLeg& leg) {
        begin(key);
        m_out.append("{\"orderId\":");
        m_out.append(QByteArray::number(leg.orderId));
        m_out.append(",\"offset\":");
        if (std::isfinite(leg.offset))
            append(toolkit::ShortestFloat(leg.offset).digits());
        else
            m_out.append("null");
        m_out.append('}');
    }
    // FieldReader does not count null as a number, so a line holding one for a numeric field is
    // refused when it is decoded.
    void putNumber(double value) {
        if (!std::isfinite(value)) {
            m_out.append("null");
            return;
        }
        // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters,
        // so 32 are enough and ec needs no check.
        std::array<char, 32> digits{};
        const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        m_out.append(digits.data(), static_cast<qsizetype>(end - digits.data()));
    }
    void append(std::string_view s) { m_out.append(s.data(), static_cast<qsizetype>(s.size())); }
    // Writes the comma, the quoted key and the colon. The key is not escaped, which holds as long
    // as keys are plain ASCII names from this code.
    void begin(std::string_view key) {
        m_out.append(",\"");
        append(key);
        m_out.append("\":");
    }
    void quoted(const QByteArray& utf8) {
        static constexpr char kHex[] = "0123456789abcdef";
        m_out.append('"');
        for (const char c : utf8) {
            // char may be signed. Without the cast, a UTF-8 byte such as 0xC3 would be negative,
            // pass the test for being below 0x20 and be escaped by mistake.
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

template <typename V> QByteArray encodeMessage(const V& message) {
    // visit() supplies the concrete message type, which selects the table. The fold then calls
    // put() once per row, from left to right, which fixes the order on the wire.
    return std::visit(
        [](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            LineWriter writer(kKindKey<V>, Message<M>::name);
            std::apply([&](const auto&... f) { (writer.put(f, m), ...); }, Message<M>::fields);
            return writer.finish();
        },
        message);
}

// ---------------------------------------------------------------- reading

using Kind = json::Value::Kind;

// Latin-1 is enough because the names passed in come from the tables, which are ASCII; text from
// the other side goes through shownName() or textOf() instead.
QString keyText(std::string_view key) {
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

// Checked UTF-8 to text, keeping a leading U+FEFF: it is part of the value,
// not a byte-order mark (QString::fromUtf8 would drop it).
QString textOf(const std::string& utf8) {
    const QByteArrayView bytes(utf8.data(), static_cast<qsizetype>(utf8.size()));
    if (!bytes.startsWith("\xef\xbb\xbf"))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// Reads typed fields out of a parsed line; the first problem is kept.
class FieldReader {
public:
    const QString& error() const { return m_error; }
    // The fields present whose values were wrong.
    const QStringList& wrongFields() const { return m_wrong; }

    template <typename M, typename T>
    void read(const Field<M, T, Plain>& f, const json::Value& value, M& message) {
        read(f.key, value, message.*f.member);
    }
    template <typename M>
    void read(const Field<M, std::optional<qint32>, GroupValue>& f, const json::Value& value,
              M& message) {
        // Four outcomes: "" clears the member, 7 sets it, an absent field is reported as missing,
        // and anything else, such as "7" or null, is a wrong value.
        if (value.kind == Kind::Text && value.text.empty()) {
            (message.*f.member).reset();
        } else if (const auto number = integer(value, std::numeric_limits<qint32>::min(),
                                               std::numeric_limits<qint32>::max())) {
            message.*f.member = static_cast<qint32>(*number);
        } else if (value.kind == Kind::Missing) {
            // The empty description is not used, since fail() has its own wording for a missing
            // field.
            fail(f.key, value, {});
        } else {
            wrong(f.key, QStringLiteral("field %1 must be \"\" or an integer").arg(keyText(f.key)));
        }
    }

private:
    // A plain integer literal (no fraction, no exponent) within [low, high].
    static std::optional<std::int64_t> integer(const json::Value& value, std::int64_t low,
                                               std::int64_t high) {
        // One bound per kind is enough: a Negative is at most 0 and an Unsigned at least 0. For
        // qint32, 2147483648 lies above high and gives nothing, and 1.0 or 1e3 arrive as Fraction
        // and are refused too. high must not be negative, because it is compared as unsigned.
        if (value.kind == Kind::Negative && value.negative >= low)
            return value.negative;
        if (value.kind == Kind::Unsigned && value.unsignedValue <= static_cast<std::uint64_t>(high))
            return static_cast<std::int64_t>(value.unsignedValue);
        return std::nullopt;
    }

    void read(std::string_view key, const json::Value& value, qint32& out) {
        if (const auto number = integer(value, std::numeric_limits<qint32>::min(),
                                        std::numeric_limits<qint32>::max()))
            out = static_cast<qint32>(*number);
        else
            fail(key, value, QStringLiteral("an integer"));
    }
    void read(std::string_view key, const json::Value& value, qint64& out) {
        if (const auto number = integer(value, std::numeric_limits<qint64>::min(),
                                        std::numeric_limits<qint64>::max()))
            out = *number;
        else
            fail(key, value, QStringLiteral("an integer"));
    }
    // Any JSON number, read as double and narrowed to float. A value beyond
    // float's range is an error, not an infinity.
    void read(std::string_view key, const json::Value& value, float& out) {
        double number = 0;
        switch (value.kind) {
        case Kind::Negative:
            // "-0" arrives as a Negative holding 0. An integer cannot carry that sign, so it is
            // put back here.
            number = value.negative == 0 ? -0.0 : static_cast<double>(value.negative);
            break;
        case Kind::Unsigned:
            number = static_cast<double>(value.unsignedValue);
            break;
        case Kind::Fraction:
            number = value.fraction;
            break;
        default:
            fail(key, value, QStringLiteral("a number"));
            return;
        }
        // Below FLT_MAX plus half its last place, rounding gives FLT_MAX.
        constexpr double kBeyondFloat = 0x1.ffffffp+127;
        // The limit lies halfway between FLT_MAX and 2 to the power 128. From there on, rounding
        // to float would no longer give FLT_MAX.
        if (!std::isfinite(number) || std::fabs(number) >= kBeyondFloat) {
            wrong(key, QStringLiteral("field %1 is out of range").arg(keyText(key)));
            return;
        }
        // A decimal such as 3.4028235e38 is slightly above FLT_MAX as a double but below the
        // limit, so it becomes FLT_MAX. Converting such a value directly is not defined by the
        // language, hence the explicit choice.
        if (std::fabs(number) > static_cast<double>(FLT_MAX))
            out = std::signbit(number) ? -FLT_MAX : FLT_MAX;
        else
            out = static_cast<float>(number);
    }
    void read(std::string_view key, const json::Value& value, double& out) {
        switch (value.kind) {
        case Kind::Negative:
            out = value.negative == 0 ? -0.0 : static_cast<double>(value.negative);
            return;
        case Kind::Unsigned:
            // Integers beyond 2 to the power 53 are rounded to the nearest double:
            // 9007199254740993 becomes 9007199254740992.
            out = static_cast<double>(value.unsignedValue);
            return;
        case Kind::Fraction:
            if (std::isfinite(value.fraction)) {
                out = value.fraction;
                return;
            }
            wrong(key, QStringLiteral("field %1 is out of range").arg(keyText(key)));
            return;
        default:
            fail(key, value, QStringLiteral("a number"));
        }
    }
    // An array of texts, nothing else in it.
    void read(std::string_view key, const json::Value& value, QStringList& out) {
        if (value.kind != Kind::Composite || !value.isArray) {
            fail(key, value, QStringLiteral("an array of texts"));
            return;
        }
        out.clear();
        for (const auto& [path, member] : value.members) {
            // The members are flattened, so a dot in the path reveals nesting: ["a",["b"]] arrives
            // as "0" and "1.0", and the second one is refused.
            if (member.kind != Kind::Text || path.find('.') != std::string::npos) {
                fail(key, json::Value{Kind::Null}, QStringLiteral("an array of texts"));
                return;
            }
            out.append(textOf(member.text));
        }
    }
    // {"group": G, "target": {"orderId": T, "offset": X}, "stop": {...}}.
    void read(std::string_view key, const json::Value& value, AttachedExits& out) {
        if (value.kind != Kind::Composite || value.isArray) {
            fail(key, value, QStringLiteral("an object"));
            return;
        }
        const QString name = keyText(key);
        // Looks a path up among the flattened members. One that is not there comes back as a
        // default Value, whose kind is Missing, so the ordinary read() reports it as a missing
        // field.
        const auto member = [&value](std::string_view path) -> json::Value {
            for (const auto& [at, v] : value.members)
                if (at == path)
                    return v;
            return {};
        };
        // Builds the full name for error texts, so a fault inside the field reads like "missing
        // field exits.stop.offset".
        const auto sub = [&name](std::string_view path) {
            return name + QLatin1Char('.') + keyText(path);
        };
        // All five are read even after one has failed: the first error is the one kept, while
        // wrongFields() still collects the later wrong values.
        readNamed(sub("group"), member("group"), out.group);
        readNamed(sub("target.orderId"), member("target.orderId"), out.target.orderId);
        readNamed(sub("target.offset"), member("target.offset"), out.target.offset);
        readNamed(sub("stop.orderId"), member("stop.orderId"), out.stop.orderId);
        readNamed(sub("stop.offset"), member("stop.offset"), out.stop.offset);
    }
    // A member of an object field, named by its path in error texts.
    template <typename T> void readNamed(const QString& name, const json::Value& value, T& out) {
        // Must stay a named local, because the string_view passed to read() points into its bytes.
        const QByteArray utf8 = name.toUtf8();
        read(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), value, out);
    }
    void read(std::string_view key, const json::Value& value, QString& out) {
        if (value.kind == Kind::Text)
            out = textOf(value.text);
        else
            fail(key, value, QStringLiteral("a text"));
    }
    void read(std::string_view key, const json::Value& value, bool& out) {
        if (value.kind == Kind::Boolean)
            out = value.boolean;
        else
            fail(key, value, QStringLiteral("a boolean"));
    }
    // A field that may be absent: nothing when it is.
    template <typename T>
    void read(std::string_view key, const json::Value& value, std::optional<T>& out) {
        // Only absence means empty. A null is a value of the wrong type and ends in an error.
        if (value.kind == Kind::Missing) {
            out.reset();
            return;
        }
        // emplace() creates a default value that read() fills in. If reading fails the optional
        // still holds that default, but readMessage() then discards the whole message.
        read(key, value, out.emplace());
    }

    // Tells the two failures apart: a missing field only sets the error, while a field that is
    // present with an unsuitable value is also listed in m_wrong.
    void fail(std::string_view key, const json::Value& value, const QString& what) {
        if (value.kind == Kind::Missing) {
            setError(QStringLiteral("missing field %1").arg(keyText(key)));
            return;
        }
        m_wrong.append(keyText(key));
        setError(QStringLiteral("field %1 must be %2").arg(keyText(key), what));
    }
    // For a present value that needs its own error text, such as a number out of range.
    void wrong(std::string_view key, const QString& error) {
        m_wrong.append(keyText(key));
        setError(error);
    }
    void setError(const QString& error) {
        // The first error stays. Fields are read in table order, so the message reports the
        // earliest problem in that order and not in the order of the line.
        if (m_error.isEmpty())
            m_error = error;
    }

    QString m_error;
    QStringList m_wrong;
};

template <typename V> Decoded<V> failed(const QString& error) {
    Decoded<V> decoded;
    decoded.error = error;
    return decoded;
}

// Where the I-th field of M waits in a parsed line.
template <typename M, std::size_t I>
constexpr std::size_t kSlot = slotOf(std::get<I>(Message<M>::fields).key);

template <typename M, std::size_t... I>
void readAllFields(FieldReader& reader, const Values& values, M& message,
                   std::index_sequence<I...>) {
    // Stops the build if a key has no slot, which would otherwise index past the end of values.
    static_assert(((kSlot<M, I> < kKeys.size) && ...));
    (reader.read(std::get<I>(Message<M>::fields), values[kSlot<M, I>], message), ...);
}

template <typename V, typename M> Decoded<V> readMessage(const Values& values) {
    M message;
    FieldReader reader;
    readAllFields(reader, values, message, std::make_index_sequence<kFieldCount<M>>{});
    // On an error the half-filled message is dropped, and the result carries the message name and
    // its wrong fields. Failures found earlier, in decodeMessage(), return the error text without
    // filling in either.
    if (!reader.error().isEmpty()) {
        Decoded<V> decoded = failed<V>(reader.error());
        decoded.name = keyText(Message<M>::name);
        decoded.wrongFields = reader.wrongFields();
        return decoded;
    }
    Decoded<V> decoded;
    decoded.message = std::move(message);
    return decoded;
}

template <typename V> struct Reading;
template <typename... Ms> struct Reading<std::variant<Ms...>> {
    using V = std::variant<Ms...>;
    // Tries the names in the variant's order and stops at the first match. The comma expression
    // yields true whether or not readMessage() succeeded, so a known message with a bad field
    // keeps its own error and is not reported as unknown.
    static Decoded<V> byName(std::string_view name, const Values& values) {
        Decoded<V> decoded;
        const bool known =
            ((name == Message<Ms>::name ? (decoded = readMessage<V, Ms>(values), true) : false) ||
             ...);
        if (!known)
            decoded.error =
                QStringLiteral("unknown %1 %2").arg(keyText(kKindKey<V>), json::shownName(name));
        return decoded;
    }
};

// Lets a line be decoded with its ending, as encode() produces it, or without, as LineBuffer hands
// it out. A "\r" is removed only together with a following "\n".
QByteArrayView withoutEnding(QByteArrayView line) {
    if (line.endsWith('\n')) {
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return line;
}

template <typename V> Decoded<V> decodeMessage(QByteArrayView line) {
    // Made afresh for each line, since readFields() needs all slots to start as Missing and takes
    // a filled one for a duplicate.
    Values values;
    const QString error =
        json::readFields(withoutEnding(line),
                         std::span<const std::string_view>(kKeys.keys.data(), kKeys.size), values);
    if (!error.isEmpty())
        return failed<V>(error);
    // Only this direction's kind key is looked at. {"event":"connected"} given to decodeCall()
    // parses well but ends as "missing field call".
    constexpr std::size_t kNameSlot = slotOf(kKindKey<V>);
    const json::Value& name = values[kNameSlot];
    if (name.kind != Kind::Text) {
        const QString key = keyText(kKindKey<V>);
        return failed<V>(name.kind == Kind::Missing
                             ? QStringLiteral("missing field %1").arg(key)
                             : QStringLiteral("field %1 must be a text").arg(key));
    }
    return Reading<V>::byName(name.text, values);
}

template <typename V> QString nameOfMessage(const V& message) {
    return std::visit(
        [](const auto& m) { return keyText(Message<std::decay_t<decltype(m)>>::name); }, message);
}

} // namespace

QByteArray encode(const Call& call) {
    return encodeMessage(call);
}

QByteArray encode(const Event& event) {
    return encodeMessage(event);
}

Decoded<Call> decodeCall(QByteArrayView line) {
    return decodeMessage<Call>(line);
}

Decoded<Event> decodeEvent(QByteArrayView line) {
    return decodeMessage<Event>(line);
}

// Gives the wire name, which can differ from the type's: a Ping is "heartbeat".
QString nameOf(const Call& call) {
    return nameOfMessage(call);
}

QString nameOf(const Event& event) {
    return nameOfMessage(event);
}

} // namespace workstation::protocol
