// The per-thread error detail of the codec.
#pragma once

#include "codec/qdr_net.h"

namespace qdr_internal {

// The calling thread's detail buffer (QDR_ERROR_DETAIL_SIZE bytes), here so
// that emptying it on every call is a single inline store.
inline thread_local char t_detail[QDR_ERROR_DETAIL_SIZE];

inline char* DetailBuffer() {
    return t_detail;
}

inline void ClearDetail() {
    DetailBuffer()[0] = '\0';
}

// Formats the detail (printf style) and appends "; lib_src\qdr\qdr_net:<line>"
// when line > 0. Cut to the buffer, never past it.
void SetDetail(int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qdr_internal
