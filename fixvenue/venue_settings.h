#pragma once

// The QuickFIX settings file as the venue uses it: one initiator session on
// FIX 4.2, its message store and log in private folders.

#include <memory>
#include <quickfix/SessionID.h>
#include <quickfix/SessionSettings.h>
#include <string>

namespace fixvenue {

struct VenueSettings {
    std::unique_ptr<FIX::SessionSettings> settings;
    // Named in full: QuickFIX's default SessionID leaves a member unset.
    FIX::SessionID session{std::string(), std::string(), std::string()};
    // The settings name a data dictionary of their own; otherwise the venue
    // reads messages with its own groups only (fix_messages.h).
    bool ownDictionary = false;
    std::string error; // empty when the settings can be used
};

// `folder` holds the store and the log unless the file places them itself.
VenueSettings loadSettings(const std::string& path, const std::string& folder);

} // namespace fixvenue
