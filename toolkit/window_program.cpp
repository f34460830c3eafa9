/*
 * Takes a windowed program from its command line through the choice of display to its body, and
 * ends early with a status when no window can open.
 */
#include "toolkit/window_program.h"

#include "toolkit/classic_font.h"

#include <QApplication>
#include <cstdio>

namespace toolkit {

namespace {

int refuseWithoutDisplay(const ProgramIdentity& program) {
    std::fprintf(stderr, "%s\n", qPrintable(noDisplaySentence(program.command)));
    return 1;
}

} // namespace

int runWindowProgram(const ProgramIdentity& program, int argc, char** argv,
                     const std::function<int()>& body) {
    if (const std::optional<int> status = readBareCommandLine(program, argc, argv))
        return *status;
    // Qt would abort (status 134) for want of a display: say so plainly instead.
    if (!displayNamed() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return refuseWithoutDisplay(program);
    // Comes before QApplication, which loads its platform plugin when constructed.
    const bool offscreenIsOurFallback = tryDisplaysThenOffscreen();
    QApplication app(argc, argv);
    if (offscreenIsOurFallback && !displayOpened())
        return refuseWithoutDisplay(program);
    identify(program);
    useClassicFont();
    // app lives until the body returns, so the body may run the event loop.
    return body();
}

} // namespace toolkit
