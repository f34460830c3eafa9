/*
 * Sets the application's font to the project's own family name at 8.25 points, after registering
 * the faces Qt may substitute, in order of preference.
 */
#include "classic_font.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>

namespace toolkit {

void useClassicFont() {
    const QString& family = kClassicFontFamily;
    QFont::insertSubstitutions(
        family, {kClassicLayoutFace, QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
    QFont font(family);
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
}

QString resolvedClassicFace() {
    return QFontInfo(QApplication::font()).family();
}

} // namespace toolkit
