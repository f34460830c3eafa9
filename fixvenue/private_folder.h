#pragma once

// The venue's message store and log hold every order sent: they are kept in
// folders only their owner can enter (0700), made so when they exist already.

#include <string>

namespace fixvenue {

// Makes `path` (and any missing parent) a folder, then makes it private.
// Empty when done, else a plain sentence saying what failed.
std::string makePrivateFolder(const std::string& path);

} // namespace fixvenue
