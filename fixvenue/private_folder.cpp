#include "fixvenue/private_folder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace fixvenue {

namespace {

std::string failure(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::string makePrivateFolder(const std::string& path) {
    if (path.empty())
        return "no folder was given for the venue's message store and log";
    // Each missing parent on the way is made private too: nobody else has
    // made it, so nobody else needs to see into it.
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (!isFolder(parent) && ::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            return failure("cannot make the folder", parent);
    }
    if (!isFolder(path) && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return failure("cannot make the folder", path);
    if (!isFolder(path))
        return "not a folder: " + path;
    if (::chmod(path.c_str(), 0700) != 0)
        return failure("cannot make private the folder", path);
    return {};
}

} // namespace fixvenue
