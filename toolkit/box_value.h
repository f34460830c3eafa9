#pragma once

#include <QColor>
#include <QString>
#include <initializer_list>
#include <optional>
#include <utility>

class QLabel;
class QWidget;

namespace toolkit {

// The number a typed box holds in force. Text that reads whole as a number the
// rule accepts comes in force; any other text leaves the last good number in
// force and marks the box (a reddish field, the property "refused" and the
// tooltip "in force: 2.00"), so what is shown is never mistaken for what is used.
// The kept number is for when the box holds a good text again: a click must not
// send it while the box shows something else (showsValueInForce, refusalText).
class BoxValue {
public:
    using Rule = bool (*)(double value);

    // `wording` names what the rule accepts, as a refusal says it: "a price in whole ticks".
    BoxValue(Rule rule, QString wording)
        : m_rule(rule)
        , m_wording(std::move(wording)) {}

    // The box whose text this is, and the label whose caption names it;
    // before its first text is taken.
    void attach(QWidget* box, const QLabel* caption);

    // The box's text after an edit or a choice.
    void take(const QString& text);
    // Nothing in force, no mark: the box shows a placeholder, not a value.
    void clear();

    std::optional<double> value() const { return m_value; }
    bool isMarked() const { return m_marked; }
    // Cleared and nothing typed since: the box still shows its placeholder.
    bool isCleared() const { return !m_value && !m_marked; }

    // True when the text the box shows, read whole, is the value in force: what
    // a click would use is what the user sees.
    bool showsValueInForce() const { return m_value && !m_marked; }

    // "Preset Stop shows 'abc', which is not a distance in whole ticks: nothing
    // sent." for the boxes among `boxes` that do not show their value in force,
    // one clause each, in the order given; empty when all of them do.
    static QString refusalText(std::initializer_list<const BoxValue*> boxes);

private:
    void mark(bool marked);
    QString refusalClause() const;

    QWidget* m_box = nullptr;
    const QLabel* m_caption = nullptr;
    Rule m_rule;
    QString m_wording;
    QColor m_normalBase;
    QString m_shown; // the text last taken
    std::optional<double> m_value;
    bool m_marked = false;
};

} // namespace toolkit
