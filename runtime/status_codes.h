// Status codes of the transport and connection components (the rows of
// status_list.h) as constants kStatus<Name>, with their names and meanings
// for log lines.
#pragma once

#include "platform/types.h"

namespace Qorva {

enum StatusCode : int {
#define QORVA_STATUS(name, value, meaning) kStatus##name = value,
#include "runtime/status_list.h"
#undef QORVA_STATUS
};

// "ConnectTimeout" for 0x2C000001, ...; null for a code that is not a status code.
const char* StatusCodeName(DWORD code) noexcept;
// The meaning of a status code; null for a code that is not one.
const char* StatusCodeMeaning(DWORD code) noexcept;

}  // namespace Qorva
