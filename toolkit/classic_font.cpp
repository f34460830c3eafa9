#include "classic_font.h"

#include <QApplication>
#include <QFont>

namespace toolkit {

void useClassicFont() {
    const QString& family = kClassicFontFamily;
    QFont::insertSubstitutions(family, {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                        QStringLiteral("DejaVu Sans")});
    QFont font(family);
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
}

} // namespace toolkit
