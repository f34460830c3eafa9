/*
 * Takes a window program from its command line to its icon: it answers help and version requests,
 * steers Qt towards a real display with an offscreen fallback, and names the application. The
 * platform choice travels through QT_QPA_PLATFORM, so it has to be made before the QGuiApplication
 * is constructed. Checking which platform was opened and setting the icon need that application to
 * exist.
 */
#include "toolkit/program_start/program_start.h"

#include "terms/wire.h"

#include "toolkit/program_start/after_first_frame.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QList>
#include <cstdio>
#include <cstring>

namespace toolkit {

namespace {

void printLine(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

bool isOneOf(const char* argument, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (std::strcmp(argument, name) == 0)
            return true;
    }
    return false;
}

bool environmentSet(const char* name) {
    return !qEnvironmentVariableIsEmpty(name);
}

// A platform entry is "name" or "name:options"; these two never show a window.
bool drawsNowhere(const QByteArray& entry) {
    // Options and surrounding blanks are dropped before comparing, so " minimal:x" counts as
    // "minimal".
    const qsizetype colon = entry.indexOf(':');
    const QByteArray name = (colon < 0 ? entry : entry.first(colon)).trimmed();
    return name == "offscreen" || name == "minimal";
}

// All three values go into one arg call, so a percent sign in the summary is not taken for a place
// marker.
QString helpText(const ProgramIdentity& program) {
    return QStringLiteral("Usage: %1 [--help | --version]\n"
                          "%2\n"
                          "\n"
                          "It opens its window and links to the workstation at 127.0.0.1:%3,\n"
                          "or at the address WORKSTATION_ADDRESS=host:port names.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     Show this help and exit.\n"
                          "  -v, --version  Show the version and exit.")
        .arg(program.command, program.summary, QString::number(terms::kDefaultPort));
}

} // namespace

QString toolsVersion() {
    return QStringLiteral(TOOLS_VERSION);
}

// Returns the exit code to end with, or no value when the program should go on and open its
// window. An unknown argument ends the scan with 2 even after --help, and help wins when both
// options are given.
std::optional<int> readBareCommandLine(const ProgramIdentity& program, int argc,
                                       const char* const* argv) {
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        if (isOneOf(argv[i], {"--help", "-h"})) {
            help = true;
        } else if (isOneOf(argv[i], {"--version", "-v"})) {
            version = true;
        } else {
            printLine(stderr, QStringLiteral("%1: unknown argument \"%2\" (%1 takes no arguments "
                                             "but --help and --version)")
                                  .arg(program.command, QString::fromLocal8Bit(argv[i])));
            return 2;
        }
    }
    if (help) {
        printLine(stdout, helpText(program));
        return 0;
    }
    if (version) {
        printLine(stdout, program.command + u' ' + toolsVersion());
        return 0;
    }
    return std::nullopt;
}

// Tells only that a variable names a display, not that the display can be opened; displayOpened
// answers that afterwards.
bool displayNamed() {
    return environmentSet("DISPLAY") || environmentSet("WAYLAND_DISPLAY");
}

// Only the first entry counts, as Qt tries them in order: "offscreen;xcb" is headless,
// "xcb;offscreen" is not.
bool headlessPlatformChosen() {
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    return !chosen.trimmed().isEmpty() && drawsNowhere(chosen.split(';').constFirst());
}

// Builds the list Qt tries from left to right. With nothing chosen and both displays named it
// gives "xcb;wayland;offscreen"; "xcb" becomes "xcb;offscreen"; "xcb;minimal" comes back
// unchanged. A choice that starts headless gives an empty result, meaning there is nothing to
// change.
QByteArray platformsToTry(const QByteArray& chosen, bool x11Named, bool waylandNamed) {
    if (chosen.trimmed().isEmpty()) {
        QByteArray platforms;
        if (x11Named)
            platforms += "xcb;";
        if (waylandNamed)
            platforms += "wayland;";
        return platforms + "offscreen";
    }
    const QList<QByteArray> entries = chosen.split(';');
    if (drawsNowhere(entries.constFirst()))
        return {};
    for (const QByteArray& entry : entries) {
        if (drawsNowhere(entry))
            return chosen; // a fallback of the user's own
    }
    return chosen + ";offscreen";
}

bool tryDisplaysThenOffscreen() {
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    const QByteArray platforms =
        platformsToTry(chosen, environmentSet("DISPLAY"), environmentSet("WAYLAND_DISPLAY"));
    // False means the environment was left as it was, so the caller can tell whether the offscreen
    // fallback was added here.
    if (platforms.isEmpty() || platforms == chosen)
        return false;
    qputenv("QT_QPA_PLATFORM", platforms);
    return true;
}

bool displayOpened() {
    return !drawsNowhere(QGuiApplication::platformName().toUtf8());
}

QString noDisplaySentence(const QString& command) {
    return QStringLiteral("%1: no display to open its window on; start it from a desktop "
                          "session, or set QT_QPA_PLATFORM=offscreen for a headless run")
        .arg(command);
}

void identify(const ProgramIdentity& program) {
    QCoreApplication::setApplicationName(program.name);
    QCoreApplication::setApplicationVersion(toolsVersion());
    QGuiApplication::setDesktopFileName(program.desktopId);
    // The names above are static settings that need no application object; the steps below wait
    // for a paint event, so they are skipped without a GUI application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    markFirstPaintWhenAsked();
    // Reading the icon theme and loading the SVG renderer cost about as much
    // as the rest of a window's start: the icon follows the first frame.
    afterFirstFrame([command = program.command] {
        // Runs after identify has returned, hence the command captured by value. The bundled SVG
        // is used when the theme has no icon of that name.
        QGuiApplication::setWindowIcon(
            QIcon::fromTheme(command, QIcon(QStringLiteral(":/icons/%1.svg").arg(command))));
    });
}

} // namespace toolkit
