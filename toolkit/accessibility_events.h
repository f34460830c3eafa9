#pragma once

// The windows' own accessibility events (a cell's description changing, say)
// go through here to Qt, which hands them to the platform's bridge while
// assistive technology listens. Qt drops them all while none does, as under
// the offscreen platform of the tests: a test records them here instead.

#include <functional>

class QAccessibleEvent;

namespace toolkit {

void tellAccessibility(QAccessibleEvent& event);

// Sees every event told from now on, before Qt does; empty: none. Returns the
// one it replaces.
using AccessibilityRecorder = std::function<void(QAccessibleEvent& event)>;
AccessibilityRecorder recordAccessibility(AccessibilityRecorder recorder);

} // namespace toolkit
