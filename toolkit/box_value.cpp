#include "box_value.h"

#include "toolkit/numbers.h"

#include <QColor>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace toolkit {

void BoxValue::attach(QWidget* box) {
    m_box = box;
    m_normalBase = box->palette().color(QPalette::Base);
}

void BoxValue::take(const QString& text) {
    const std::optional<double> read = readNumber(text);
    if (read && m_rule(*read)) {
        m_value = read;
        mark(false);
    } else {
        mark(true);
    }
}

void BoxValue::clear() {
    m_value.reset();
    mark(false);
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
