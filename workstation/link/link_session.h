#pragma once

#include <QString>

namespace workstation {

// A fresh session name: 32 characters from A-Z a-z 0-9 - _, drawn from the
// system's random source. The link keeps one across runs (session_file.h).
QString newSessionName();

// A run name, the same alphabet and length, drawn afresh: the link draws one
// when it is made, so each run of a program has its own.
QString newRunName();

// Whether the text is a session name the workstation takes: 16 to 64
// characters from A-Z a-z 0-9 - _.
bool isSessionName(const QString& text);

// The client name the workstation shows: the given name, or the application's
// name lower-cased when none is given, cut to 32 characters (never inside a
// surrogate pair).
QString clientName(const QString& given);

} // namespace workstation
