#pragma once

#include <QString>

namespace workstation {

// A session name for one link: 32 characters from A-Z a-z 0-9 - _, drawn from
// the system's random source, so no two runs of a program share one.
QString newSessionName();

// The client name the workstation shows: the given name, or the application's
// name lower-cased when none is given, cut to 32 characters (never inside a
// surrogate pair).
QString clientName(const QString& given);

} // namespace workstation
