#pragma once

// Files only their owner may read: the links' sessions and the workstation's
// token. Folders made 0700 and files 0600, whatever the umask.

#include <QByteArray>
#include <QString>

namespace workstation::private_file {

// Makes the folder and whatever above it is missing, each 0700 whatever the
// umask. The folder itself, when it was there already, loses what group and
// others may do and keeps what its owner may (one made read-only stays so),
// unless tighten is false (a folder the user named, whose other files are
// not ours to hide). False with *error set when it cannot be made.
bool makeFolder(const QString& folder, QString* error, bool tighten = true);

// Writes the bytes to a temporary file beside `path` (0600), syncs it, then
// renames it over `path`: a reader sees the old content or the new, never
// half of it. False with *error set when it cannot be written.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error);

// Takes group and other permissions off an existing file; its owner's stay.
void keepToOwner(const QString& path);

} // namespace workstation::private_file
