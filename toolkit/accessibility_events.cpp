/*
 * Passes accessibility events on to Qt, after showing each to a replaceable recorder if one is
 * set.
 */
#include "accessibility_events.h"

#include <QAccessible>

#include <utility>

namespace toolkit {

namespace {

AccessibilityRecorder& recorder() {
    // Built on first use, so it does not depend on static initialisation order.
    static AccessibilityRecorder kept;
    return kept;
}

} // namespace

void tellAccessibility(QAccessibleEvent& event) {
    if (recorder())
        recorder()(event);
    QAccessible::updateAccessibility(&event);
}

AccessibilityRecorder recordAccessibility(AccessibilityRecorder replacement) {
    return std::exchange(recorder(), std::move(replacement));
}

} // namespace toolkit
