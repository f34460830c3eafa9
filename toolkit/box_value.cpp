/*
 * Turns the text of a typed box into a number in force, or keeps the last good number and marks
 * the box. attach() must come first, since marking writes to the box and a refusal reads the
 * caption. Each text then goes through take(), which reads it, asks the rule and ends in mark(),
 * where the flag, the box's property, its tooltip and its colour are set together.
 */
#include "box_value.h"

#include "toolkit/numbers/numbers.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace toolkit {

namespace {

// A caption as the user reads it: "&Stop" shows as "Stop", "&&" as "&".
QString readCaption(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An "&" at the very end has nothing to underline and is kept: "A&" stays "A&".
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text.at(i));
    }
    return shown;
}

} // namespace

void BoxValue::attach(QWidget* box, const QLabel* caption) {
    m_box = box;
    m_caption = caption;
    // Read before the first mark, so that mark(false) has the unmarked colour to go back to.
    m_normalBase = box->palette().color(QPalette::Base);
}

void BoxValue::take(const QString& text) {
    m_shown = text;
    const std::optional<double> read = readNumber(text);
    if (read && m_rule(*read)) {
        m_value = read;
        mark(false);
    } else {
        mark(true);
    }
}

// m_shown keeps the text last taken, so refusalClause() must ask isCleared() before it looks at
// that text.
void BoxValue::clear() {
    m_value.reset();
    mark(false);
}

QString BoxValue::refusalText(std::initializer_list<const BoxValue*> boxes) {
    QStringList clauses;
    for (const BoxValue* box : boxes)
        if (!box->showsValueInForce())
            clauses << box->refusalClause();
    if (clauses.isEmpty())
        return QString();
    return clauses.join(QStringLiteral("; ")) + QStringLiteral(": nothing sent.");
}

QString BoxValue::refusalClause() const {
    const QString name = readCaption(m_caption->text());
    // A cleared box shows a placeholder, not a text of the user's.
    if (isCleared())
        return QStringLiteral("%1 shows its placeholder, not %2").arg(name, m_wording);
    if (m_shown.trimmed().isEmpty())
        return QStringLiteral("%1 is empty, which is not %2").arg(name, m_wording);
    return QStringLiteral("%1 shows '%2', which is not %3").arg(name, m_shown, m_wording);
}

void BoxValue::mark(bool marked) {
    m_marked = marked;
    m_box->setProperty("refused", marked);
    const QString inForce = marked ? QStringLiteral("in force: ") +
                                         (m_value ? formatPrice(*m_value) : QStringLiteral("none"))
                                   : QString();
    m_box->setToolTip(inForce);
    m_box->setAccessibleDescription(inForce);
    QPalette palette = m_box->palette();
    palette.setColor(QPalette::Base, marked ? QColor(0xff, 0xd6, 0xd6) : m_normalBase);
    m_box->setPalette(palette);
}

} // namespace toolkit
