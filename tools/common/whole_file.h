// The one whole-file reader of the tools (the tree file, the settings files,
// the server list, key files), with the system's reason on failure.
#pragma once

#include <cstddef>
#include <string>

namespace ToolCommon {

// Reads the file at `path` (UTF-8) whole into *out. false with *error an
// errno value: ENOENT when it is not there, EISDIR for a directory (told
// before the open, which succeeds on some systems and fails with another
// reason on others), EFBIG when it holds more than `limit` bytes (nothing
// beyond limit + 64 KiB is read), else the reason of the failed open or read
// (EACCES, ENAMETOOLONG, EIO, ...). *out is left empty on failure.
bool ReadWholeFile(const std::string& path, size_t limit, std::string* out, int* error);

// The text of such an error: "larger than 64 MiB" for EFBIG, else the
// system's text ("No such file or directory", "Is a directory", ...).
std::string ReadFailureText(int error, size_t limit);

}  // namespace ToolCommon
