#pragma once

// What the four executables share around their first window: the project's
// version, the command line of a program that takes no options, the display
// to open (and a plain sentence instead of Qt's abort when there is none),
// and the names a desktop matches a window to its menu entry and icon by.
// Qt Core and Gui only, so the paper workstation can use it without widgets.

#include <QByteArray>
#include <QString>
#include <optional>

namespace toolkit {

struct ProgramIdentity {
    QString command;   // "velquor": the executable, and its icon's name
    QString name;      // "Velquor": the application name, the class of its windows on X11
                       // (what a desktop entry's StartupWMClass names)
    QString desktopId; // "org.example.velquor": its desktop entry without ".desktop", the
                       // app id of its windows on Wayland
    QString summary;   // what it does, one sentence, for --help
};

// The project's version, as CMake's project() declares it.
QString toolsVersion();

// The command line of a program that takes no options but --help and
// --version (-h, -v). nullopt: go on. Otherwise the exit status, after
// printing: the help or the version on stdout and 0; for anything else one
// line on stderr and 2.
std::optional<int> readBareCommandLine(const ProgramIdentity& program, int argc,
                                       const char* const* argv);

// Whether DISPLAY or WAYLAND_DISPLAY names a display.
bool displayNamed();
// Whether QT_QPA_PLATFORM chose a platform that draws nowhere (offscreen,
// minimal): a headless run was asked for.
bool headlessPlatformChosen();

// The platforms for Qt to try, in order: the ones QT_QPA_PLATFORM chose (or,
// when it is unset, those of the displays named: X11, as Qt itself prefers,
// then Wayland), with offscreen last, so that a display that cannot be opened
// ends on a platform this can see instead of in Qt's abort. Empty when a
// headless platform was chosen: Qt's choice then stands.
QByteArray platformsToTry(const QByteArray& chosen, bool x11Named, bool waylandNamed);
// Before the application is made: QT_QPA_PLATFORM set to the above for this
// process's environment. True when offscreen is a fallback this added (not
// one the user chose), so landing on it means no display could be opened.
bool tryDisplaysThenOffscreen();
// After it is made: whether a display was opened, as opposed to landing on a
// platform that draws nowhere without a headless run being asked for.
bool displayOpened();

// "velquor: no display to open its window on; start it from a desktop
// session, or set QT_QPA_PLATFORM=offscreen for a headless run"
QString noDisplaySentence(const QString& command);

// Once the application exists: its name and version, its desktop entry, and
// (with a GUI application) the windows' icon: the theme's, else the one built
// into the program (":/icons/<command>.svg").
void identify(const ProgramIdentity& program);

} // namespace toolkit
