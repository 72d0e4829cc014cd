// What dirclient checks in a home before it fetches, so that a wrong key or
// a broken file is told by name rather than as a fetch for service 0 or "no
// server could be reached". The library itself goes on with its defaults
// (the settings) or its backup (the server list); these checks only read.
#pragma once

#include <string>
#include <vector>

namespace DirClient {

// The settings files the library reads from HOME/config.
constexpr const char* kSettingsFiles[] = {"commonconfig.cfg", "dirsystemconfig.cfg"};

// One enciphered settings file: false with *why ("missing", "does not
// decipher with the key ...", "deciphers, but is not well-formed XML: line
// L, column C: ...") when the library would not read settings from it.
bool CheckSettingsFile(const std::string& path, const unsigned char key[16], std::string* why);

// The key the library reads the settings with (QORVA_CONFIG_KEY, else its
// default); false with *why for a setting the library refuses.
bool SettingsKey(unsigned char key[16], std::string* why);

// The server list: one line "PATH:LINE: what" per problem the library's
// reader would meet (none for a good list, or for one that is missing or
// enciphered: the library reports those itself), or one line "PATH: why"
// for a list that cannot be read or is larger than the library reads.
std::vector<std::string> CheckServerList(const std::string& path, const std::string& section,
                                         bool* syntaxError);

}  // namespace DirClient
