#include "workstation/protocol/json_fields.h"

#include <QStringDecoder>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

namespace workstation::protocol::json {

QString shownName(std::string_view name) {
    constexpr qsizetype kShown = 40;
    const QString shown = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (shown.size() > kShown)
        return shown.left(kShown) + QStringLiteral("...");
    return shown;
}

namespace {

// The SAX handler: follows the parse, keeps the known top-level fields'
// values and stops at the first broken rule.
class FieldCollector {
public:
    using Json = nlohmann::json;

    FieldCollector(std::span<const std::string_view> keys, std::span<Value> values)
        : m_keys(keys)
        , m_values(values) {}

    const QString& error() const { return m_error; }

    bool null() {
        if (Value* v = scalar())
            v->kind = Value::Kind::Null;
        return m_error.isEmpty();
    }
    bool boolean(bool value) {
        if (Value* v = scalar()) {
            v->kind = Value::Kind::Boolean;
            v->boolean = value;
        }
        return m_error.isEmpty();
    }
    // The reader calls this for literals with a minus sign only: "0" comes
    // as unsigned, "-0" here.
    bool number_integer(Json::number_integer_t value) {
        if (Value* v = scalar()) {
            v->kind = Value::Kind::Negative;
            v->negative = value;
        }
        return m_error.isEmpty();
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (Value* v = scalar()) {
            v->kind = Value::Kind::Unsigned;
            v->unsignedValue = value;
        }
        return m_error.isEmpty();
    }
    bool number_float(Json::number_float_t value, const Json::string_t&) {
        if (Value* v = scalar()) {
            v->kind = Value::Kind::Fraction;
            v->fraction = value;
        }
        return m_error.isEmpty();
    }
    bool string(Json::string_t& value) {
        if (Value* v = scalar()) {
            v->kind = Value::Kind::Text;
            v->text = value;
        }
        return m_error.isEmpty();
    }
    bool binary(Json::binary_t&) { return notAnObject(); } // never from JSON text

    bool start_object(std::size_t) {
        if (!enter(true))
            return false;
        if (m_keySets.size() < m_objects)
            m_keySets.emplace_back();
        else
            m_keySets[m_objects - 1].clear();
        return true;
    }
    bool end_object() {
        --m_objects;
        return leave();
    }
    bool start_array(std::size_t) { return enter(false); }
    bool end_array() { return leave(); }

    bool key(Json::string_t& name) {
        if (m_depth == 1) {
            m_value = nullptr;
            const auto known =
                std::lower_bound(m_keys.begin(), m_keys.end(), std::string_view(name), keyBefore);
            if (known != m_keys.end() && *known == name) {
                Value& value = m_values[static_cast<std::size_t>(known - m_keys.begin())];
                if (value.kind != Value::Kind::Missing)
                    return duplicate(name);
                m_value = &value;
                m_field = *known;
                return true;
            }
        }
        if (m_depth >= 2 && m_value && !m_path.empty())
            m_path.back().key = name;
        const auto [at, added] = m_keySets[m_objects - 1].insert(name);
        if (!added)
            return duplicate(name);
        if (m_depth == 1)
            m_field = *at; // the set keeps it for as long as the line is read
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
        constexpr int kNumberOverflow = 406;
        if (error.id == kNumberOverflow && m_depth > 0)
            m_error = QStringLiteral("field %1 is out of range").arg(shownName(m_field));
        else
            notAnObject();
        return false;
    }

private:
    // Where a value just read goes: a known top-level field, a member of
    // one that is a container, or nowhere.
    Value* scalar() {
        if (m_depth == 0) {
            notAnObject();
            return nullptr;
        }
        if (m_depth == 1)
            return m_value;
        if (!m_value)
            return nullptr;
        if (m_value->members.size() >= kMaxMembers) {
            m_error = QStringLiteral("field %1 holds too much").arg(shownName(m_field));
            return nullptr;
        }
        m_value->members.emplace_back(path(), Value{});
        elementDone();
        return &m_value->members.back().second;
    }

    // Where the value being read sits inside the known container.
    std::string path() const {
        std::string out;
        for (const PathStep& step : m_path) {
            if (!out.empty())
                out += '.';
            out += step.isArray ? std::to_string(step.index) : step.key;
        }
        return out;
    }
    // An array's element was read: the next one takes the next index.
    void elementDone() {
        if (!m_path.empty() && m_path.back().isArray)
            ++m_path.back().index;
    }

    bool enter(bool object) {
        if (m_depth == 0 && !object)
            return notAnObject();
        if (m_depth == 1 && m_value) {
            m_value->kind = Value::Kind::Composite;
            m_value->isArray = !object;
        }
        if (m_depth >= 1 && m_value)
            m_path.push_back({!object, {}, 0});
        if (++m_depth > kMaxDepth) {
            m_error = QStringLiteral("nested too deeply");
            return false;
        }
        if (object)
            ++m_objects;
        return true;
    }
    bool leave() {
        --m_depth;
        if (m_depth >= 1 && m_value && !m_path.empty()) {
            m_path.pop_back();
            elementDone();
        }
        return true;
    }

    bool duplicate(std::string_view name) {
        m_error = QStringLiteral("duplicate field %1").arg(shownName(name));
        return false;
    }
    bool notAnObject() {
        m_error = QStringLiteral("not a JSON object");
        return false;
    }

    // A known field's container may hold this many scalars: a line is at
    // most 64 KiB anyway, and no message needs more than a few.
    static constexpr std::size_t kMaxMembers = 256;
    struct PathStep {
        bool isArray = false;
        std::string key;       // an object's member being read
        std::size_t index = 0; // an array's element being read
    };

    std::span<const std::string_view> m_keys;
    std::span<Value> m_values;
    std::vector<PathStep> m_path; // the containers open inside the known field
    int m_depth = 0;              // containers open, the line's object included
    std::size_t m_objects = 0;    // of which objects
    // The names seen in each open object, but for the known top-level ones
    // (their values say whether they were seen).
    std::vector<std::unordered_set<std::string>> m_keySets;
    Value* m_value = nullptr; // the known top-level field being read
    std::string_view m_field; // the top-level field being read, for error texts
    QString m_error;
};

} // namespace

QString readFields(QByteArrayView line, std::span<const std::string_view> keys,
                   std::span<Value> values) {
    // The reader would skip a byte-order mark before the object; on a line
    // it is not white space.
    if (line.startsWith("\xef\xbb\xbf"))
        return QStringLiteral("not a JSON object");
    FieldCollector collector(keys, values);
    const char* begin = line.data();
    if (nlohmann::json::sax_parse(begin, begin + line.size(), &collector))
        return {};
    // The reader refuses ill-formed UTF-8 in texts and any byte outside them
    // that JSON has no place for; either way, a line that is not UTF-8 at all
    // is named so, wherever the reader stopped.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(line); // decode() alone converts nothing
    if (utf8.hasError())
        return QStringLiteral("not valid UTF-8");
    if (collector.error().isEmpty())
        return QStringLiteral("not a JSON object");
    return collector.error();
}

} // namespace workstation::protocol::json
