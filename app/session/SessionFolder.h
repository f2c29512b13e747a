// What the server's open request may change: the folder the choices are
// stored in and the name the program's clients take on the MIDI service.
#pragma once

#include <cstdint>
#include <string>

// Makes the session's folder at `path` (an absolute path without "..") and
// keeps the store there from now on. False, with the protocol's error code
// and a message, when the path is refused or no store can be made there.
bool UseSessionFolder(const std::string& path, std::int32_t& code, std::string& why);

// The client id as a name on the MIDI service: the rule device names follow
// (no control or reordering characters, valid UTF-8), no ':' (it parts a
// client's name from its port's), at most 31 bytes.
std::string ClientNameFromId(const std::string& clientId);
