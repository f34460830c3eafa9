#pragma once

#include <QColor>
#include <QString>
#include <optional>

class QWidget;

namespace toolkit {

// The number a typed box holds in force. Text that reads as a number the
// rule accepts comes in force; any other text leaves the last good number in
// force and marks the box (a reddish field, the property "refused" and the
// tooltip "in force: 2.00"), so what is shown is never mistaken for what is used.
class BoxValue {
public:
    using Rule = bool (*)(double value);

    explicit BoxValue(Rule rule)
        : m_rule(rule) {}

    // The box whose text this is; before its first text is taken.
    void attach(QWidget* box);

    // The box's text after an edit or a choice.
    void take(const QString& text);
    // Nothing in force, no mark: the box shows a placeholder, not a value.
    void clear();

    std::optional<double> value() const { return m_value; }
    bool isMarked() const { return m_marked; }

private:
    void mark(bool marked);

    QWidget* m_box = nullptr;
    Rule m_rule;
    QColor m_normalBase;
    std::optional<double> m_value;
    bool m_marked = false;
};

} // namespace toolkit
