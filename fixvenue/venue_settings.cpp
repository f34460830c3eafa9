/*
 * Reads a QuickFIX settings file and either prepares it for the venue or gives the reason it
 * cannot be used. The checks on the session come first; then missing values are filled in on
 * copies, the store and log folders are made, and a new settings object is built from the copies.
 * QuickFIX's configuration errors come back as text in error instead of being thrown.
 */
#include "fixvenue/venue_settings.h"

#include "fixvenue/private_folder.h"

#include <quickfix/Exceptions.h>
#include <quickfix/FixValues.h>
#include <quickfix/Values.h>

namespace fixvenue {

namespace {

// settings stays null in a refused result, so error must be tested before settings is used.
VenueSettings refused(const std::string& error) {
    VenueSettings result;
    result.error = error;
    return result;
}

} // namespace

VenueSettings loadSettings(const std::string& path, const std::string& folder) {
    const std::string where = "the FIX settings " + path;
    try {
        const FIX::SessionSettings read(path);
        const std::set<FIX::SessionID> sessions = read.getSessions();
        if (sessions.size() != 1)
            return refused(where + " must hold exactly one session, not " +
                           std::to_string(sessions.size()));
        const FIX::SessionID session = *sessions.begin();
        // QuickFIX has merged the file's defaults into this, so a value counts whether it stands
        // there or with the session.
        FIX::Dictionary dictionary = read.get(session);
        if (!dictionary.has(FIX::CONNECTION_TYPE) ||
            dictionary.getString(FIX::CONNECTION_TYPE) != "initiator")
            return refused(where + ": the venue connects out (ConnectionType=initiator)");
        if (session.getBeginString().getValue() != FIX::BeginString_FIX42)
            return refused(where + ": the venue speaks FIX.4.2, not " +
                           session.getBeginString().getValue());

        // Debian's QuickFIX ships no data dictionary files: unless the file
        // names one, messages are read with the venue's own groups.
        VenueSettings result;
        if (!dictionary.has(FIX::USE_DATA_DICTIONARY))
            dictionary.setString(FIX::USE_DATA_DICTIONARY, "N");
        // getBool throws on a missing key, which is why N is filled in first.
        result.ownDictionary = dictionary.getBool(FIX::USE_DATA_DICTIONARY);
        if (!dictionary.has(FIX::FILE_STORE_PATH))
            dictionary.setString(FIX::FILE_STORE_PATH, folder + "/store");
        if (!dictionary.has(FIX::FILE_LOG_PATH))
            dictionary.setString(FIX::FILE_LOG_PATH, folder + "/log");
        for (const char* key : {FIX::FILE_STORE_PATH, FIX::FILE_LOG_PATH}) {
            const std::string error = makePrivateFolder(dictionary.getString(key));
            if (!error.empty())
                return refused(where + ": " + error);
        }

        // QuickFIX's file log also keeps a log of its own, where the defaults
        // say: beside the session's.
        FIX::Dictionary defaults = read.get();
        for (const char* key : {FIX::FILE_STORE_PATH, FIX::FILE_LOG_PATH})
            if (!defaults.has(key))
                defaults.setString(key, dictionary.getString(key));
        // The additions so far are only in copies; a new object takes them to QuickFIX.
        result.settings.reset(new FIX::SessionSettings);
        result.settings->set(defaults);
        result.settings->set(session, dictionary);
        result.session = session;
        return result;
    } catch (const FIX::ConfigError& error) {
        // A file that cannot be opened ends here too, since SessionSettings throws ConfigError for
        // it.
        return refused(where + " cannot be used: " + error.what());
    } catch (const FIX::FieldConvertError& error) {
        return refused(where + " holds a value that is not understood: " + error.what());
    }
}

} // namespace fixvenue
