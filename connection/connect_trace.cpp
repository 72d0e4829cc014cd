#include "connection/connect_trace.h"

#include "platform/wstring.h"
#include "runtime/helpers/string_manipulate.h"

namespace Qorva {

namespace {
// The longest fragment: an address text of 259 units and the separator.
constexpr int kFragmentChars = kConnectTraceChars + 64;
using Text = StringManipulate<CConnectTrace>;
}  // namespace

void CConnectTrace::Add(LPCWSTR fragment) {
    Text::Append(m_text, kConnectTraceChars, fragment);
}

void CConnectTrace::AddAttempt(LPCWSTR address, int port) {
    // A success ends in its elapsed time; without the ";" the next address
    // would run on into that number.
    const int length = lstrlenW(m_text);
    const bool afterSuccess =
        length > 0 && m_text[length - 1] >= u'0' && m_text[length - 1] <= u'9';
    WCHAR fragment[kFragmentChars];
    if (Text::Format(fragment, kFragmentChars, 0, afterSuccess ? u";%s:%d," : u"%s:%d,",
                     address ? address : u"", port))
        Add(fragment);
}

void CConnectTrace::AddAddressText(LPCWSTR text) {
    WCHAR fragment[kFragmentChars];
    if (Text::Format(fragment, kFragmentChars, 0, u"%s,", text ? text : u""))
        Add(fragment);
}

// No separator follows the number, so a fragment added later would run straight on from the
// digits.
void CConnectTrace::AddSuccess(DWORD elapsedMs) {
    WCHAR fragment[kFragmentChars];
    if (Text::Format(fragment, kFragmentChars, 0, u"T:%u", elapsedMs))
        Add(fragment);
}

void CConnectTrace::AddFailure(int code, DWORD elapsedMs) {
    WCHAR fragment[kFragmentChars];
    if (Text::Format(fragment, kFragmentChars, 0, u"E:%d,T:%u;", code, elapsedMs))
        Add(fragment);
}

void CConnectTrace::AddTimeout(bool total, DWORD elapsedMs) {
    WCHAR fragment[kFragmentChars];
    if (Text::Format(fragment, kFragmentChars, 0, u"E:%s,T:%u;",
                     total ? u"TOTAL TIME OUT" : u"CURRENT TIME OUT", elapsedMs))
        Add(fragment);
}

}  // namespace Qorva
