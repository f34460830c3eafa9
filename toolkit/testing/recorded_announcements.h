#pragma once

#include "toolkit/accessibility_events.h"

#include <QAccessible>
#include <QStringList>
#include <utility>

namespace toolkit {

// Test aid: what the windows' announcers told while it lives, as a screen
// reader hears it: a notification's name each time it shows.
struct RecordedAnnouncements {
    QStringList told;
    AccessibilityRecorder previous;

    RecordedAnnouncements() {
        previous = recordAccessibility([this](QAccessibleEvent& event) {
            if (previous)
                previous(event);
            if (event.type() != QAccessible::ObjectShow)
                return;
            QAccessibleInterface* face = event.accessibleInterface();
            if (face && face->role() == QAccessible::Notification)
                told << face->text(QAccessible::Name);
        });
    }
    ~RecordedAnnouncements() { recordAccessibility(std::move(previous)); }
    RecordedAnnouncements(const RecordedAnnouncements&) = delete;
    RecordedAnnouncements& operator=(const RecordedAnnouncements&) = delete;
};

} // namespace toolkit
