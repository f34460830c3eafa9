// font-probe: prints the face the programs' windows are drawn in on this
// machine, resolved as their mains resolve it, and exits 1 when that is not
// the face they are laid out in (a fallback, which may cut captions). The
// package checks run it where the package is installed; it needs no display.

#include "toolkit/classic_font.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    toolkit::useClassicFont();
    const QString face = toolkit::resolvedClassicFace();
    std::printf("%s\n", qPrintable(face));
    if (face != toolkit::kClassicLayoutFace) {
        std::fprintf(stderr, "font-probe: the windows fall back to %s; they are laid out in %s\n",
                     qPrintable(face), qPrintable(toolkit::kClassicLayoutFace));
        return 1;
    }
    return 0;
}
