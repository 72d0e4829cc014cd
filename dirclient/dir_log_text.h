// Narrow texts for the directory client's log lines.
#pragma once

#include <string>

#include "platform/types.h"

namespace Qorva {

// `text` converted to UTF-16 through codePage; when it does not convert (a
// piece cut inside a character, bytes of another code page) it is taken as
// UTF-8 with invalid sequences replaced, so the line is still written.
std::u16string DirNarrowForLog(const std::string& text, UINT codePage);

}  // namespace Qorva
