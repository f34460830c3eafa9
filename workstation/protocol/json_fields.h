#pragma once

// Reads one protocol line, a JSON object, into the values of the top-level
// fields the caller knows. The JSON itself is parsed by nlohmann-json; on top
// of it hold the protocol's own rules: the line is one object, no object at
// any depth names a field twice, nesting is limited, texts are strict UTF-8.
// Fields the caller does not know are checked the same and dropped.

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace workstation::protocol::json {

// Containers nested deeper than this, the line's own object included, make
// the line an error, so a hostile line costs no more than a plain one.
constexpr int kMaxDepth = 64;

struct Value {
    enum class Kind : std::uint8_t {
        Missing,
        Text,
        Negative, // an integer literal with a minus sign, in 64 bits ("-0" included)
        Unsigned, // an integer literal without one, in 64 bits
        Fraction, // any other number: a fraction, an exponent, or beyond 64 bits
        Boolean,
        Null,
        Composite, // an object or an array
    };
    Kind kind = Kind::Missing;
    bool boolean = false;
    std::int64_t negative = 0;
    std::uint64_t unsignedValue = 0;
    double fraction = 0;
    std::string text; // UTF-8, escapes resolved
    // A known field that is an object or an array keeps what it holds,
    // flattened: each scalar inside under its path ("group", "target.orderId",
    // "0" for an array's first element, "0.1" deeper down), in the order read.
    // A container inside is not a member itself; only its scalars are.
    bool isArray = false;
    std::vector<std::pair<std::string, Value>> members;
};

// A name from the other side as error texts show it: cut short.
QString shownName(std::string_view name);

// The order the known field names are given in: shorter first, then by bytes,
// so a lookup compares lengths before it compares any text.
constexpr bool keyBefore(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// keys: the known field names, sorted by keyBefore; values: one per key, all
// Missing.
// Returns an empty text when the line is a JSON object that keeps the rules,
// else what is wrong with it.
QString readFields(QByteArrayView line, std::span<const std::string_view> keys,
                   std::span<Value> values);

} // namespace workstation::protocol::json
