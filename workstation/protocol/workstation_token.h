#pragma once

// The workstation's token: the door of a workstation that lists the feature
// "token". At start it draws a fresh token and writes it to a file only its
// user can read; a control reads that file and sends the token in
// openConnection, so only programs of that user get in.
//
// Where the file is, for a workstation on port PORT:
// $XDG_RUNTIME_DIR/paper-workstation/PORT.token, or, where XDG_RUNTIME_DIR is
// unset, $XDG_DATA_HOME/paper-workstation/PORT.token (~/.local/share when
// XDG_DATA_HOME is unset). A relative XDG folder counts as unset. The folder
// is 0700, the file 0600; the file holds the token, optionally followed by
// one newline. A control looks at WORKSTATION_TOKEN_FILE when it is set,
// else the runtime file, else the data file.

#include <QString>
#include <QStringList>

namespace workstation::token {

// A token is kMinLength to kMaxLength characters from A-Z a-z 0-9.
constexpr qsizetype kMinLength = 32;
constexpr qsizetype kMaxLength = 256;
// What the paper workstation draws: about 256 bits.
constexpr qsizetype kDrawnLength = 43;
// The file a control reads when set, whatever the port.
inline constexpr char kFileVariable[] = "WORKSTATION_TOKEN_FILE";

// A fresh token from the system's cryptographic random source.
QString draw();
bool isToken(const QString& text);
// Whether a token given is the token expected, in a time that does not tell
// how much of it was right.
bool matches(const QString& given, const QString& expected);

// $XDG_RUNTIME_DIR/paper-workstation/PORT.token; empty when XDG_RUNTIME_DIR is unset.
QString runtimePath(quint16 port);
// $XDG_DATA_HOME/paper-workstation/PORT.token, ~/.local/share when unset.
QString dataPath(quint16 port);
// Where a workstation on the port writes its token: runtimePath, else dataPath.
QString defaultPath(quint16 port);

// What a control found for a workstation on a port.
struct Found {
    QString token;         // empty when none was found
    QString path;          // the file it was read from, when one was there
    QStringList lookedFor; // every file looked for, in order
    QString problem;       // a file there that holds no token, or cannot be read
};
// Looks where a control looks: WORKSTATION_TOKEN_FILE when set, else the
// runtime file, else the data file (the first that exists).
Found find(quint16 port);

// The token a file holds; empty with *problem set when it holds anything
// else or cannot be read (*problem empty: there is no such file).
QString readFile(const QString& path, QString* problem);
// Writes the token atomically (a temporary file renamed) as one line, the
// file 0600, the folders it makes 0700. The default folder
// (paper-workstation) is made 0700 also when it was there. Empty on success,
// else why not.
QString writeFile(const QString& path, const QString& token);
// Removes the file if it still holds this token: another workstation may
// have put its own there since.
void removeFile(const QString& path, const QString& token);

} // namespace workstation::token
