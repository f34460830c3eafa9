/*
 * Swaps each matching UTF-16 unit in a copy for one question mark, so length is kept and the
 * caller's text untouched.
 */
#include "paper/core/client_text.h"

namespace paper {

QString printable(const QString& text) {
    QString clean = text;
    for (QChar& c : clean) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u'?';
    }
    return clean;
}

} // namespace paper
