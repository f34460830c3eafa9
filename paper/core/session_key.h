#pragma once

// How the paper workstation keeps a protocol 2 session: by the SHA-256 of
// its name, in hex, never by the name itself. The name is what resumes the
// session, so the account (and anything the workstation prints) must not
// hold it: a copy of the account gives no one another program's session.
// The key is a one-way digest of a name drawn at random (32 characters from
// 64), so it cannot be turned back into the name.

#include <QString>

namespace paper {

// 64 lower-case hex digits.
QString sessionKey(const QString& sessionName);
// Whether the text is a key as sessionKey makes them.
bool isSessionKey(const QString& text);
// What a message may show of a session: the key's first 8 digits. A
// protocol 1 session ("p1:RUN:CLIENT") names no secret and is shown as it
// is; any other text is taken for a name, and its key's digits are shown.
QString fingerprint(const QString& key);

} // namespace paper
