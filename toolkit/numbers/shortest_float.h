#pragma once

// Single-precision values as the wire, the blotter and the logs write them:
// the shortest decimal that reads back as the same float (101.25, 4323.3,
// 1e+20, not 4323.2998046875). Qt Core only, so every layer can use it.

#include <QByteArray>
#include <QString>
#include <array>
#include <charconv>
#include <string_view>

namespace toolkit {

class ShortestFloat {
public:
    explicit ShortestFloat(float value) {
        const char* end =
            std::to_chars(m_digits.data(), m_digits.data() + m_digits.size(), value).ptr;
        m_size = static_cast<std::size_t>(end - m_digits.data());
    }

    // ASCII; "inf", "-inf" or "nan" for a value that is not finite.
    std::string_view digits() const { return {m_digits.data(), m_size}; }
    QString toString() const {
        return QString::fromLatin1(m_digits.data(), static_cast<qsizetype>(m_size));
    }

private:
    // The longest shortest form is 15 characters ("-1.17549435e-38").
    std::array<char, 32> m_digits{};
    std::size_t m_size = 0;
};

inline QString shortestFloatText(float value) {
    return ShortestFloat(value).toString();
}

} // namespace toolkit
