#pragma once

#include <QString>

namespace paper {

// Client text as the blotter and the console show it: one line, and nothing
// that hides or reorders what follows. Control characters, line and paragraph
// separators and invisible formatting characters (the bidirectional
// embeddings, overrides and isolates among them) become "?".
QString printable(const QString& text);

} // namespace paper
