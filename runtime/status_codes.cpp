/*
 * Finds the name or meaning of a status code by a linear search of a table built from the status
 * list, so a row added there needs no edit here.
 */
#include "runtime/status_codes.h"

namespace Qorva {
namespace {

// Both strings are literals, so the pointers handed out stay valid and are not freed.
struct StatusRow {
    DWORD code;
    const char* name;
    const char* meaning;
};

constexpr StatusRow kStatusRows[] = {
#define QORVA_STATUS(name, value, meaning) {value, #name, meaning},
#include "runtime/status_list.h"
#undef QORVA_STATUS
};

const StatusRow* FindStatus(DWORD code) noexcept {
    for (const StatusRow& row : kStatusRows)
        if (row.code == code)
            return &row;
    return nullptr;
}

}  // namespace

const char* StatusCodeName(DWORD code) noexcept {
    const StatusRow* row = FindStatus(code);
    return row ? row->name : nullptr;
}

const char* StatusCodeMeaning(DWORD code) noexcept {
    const StatusRow* row = FindStatus(code);
    return row ? row->meaning : nullptr;
}

}  // namespace Qorva
