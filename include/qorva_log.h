// The log component (ID 0x2000010), as the library calls it.
//
// The library loads its log library once per process from
// <module directory>/Qorva/log.so ("Qorva\log.dll" on Windows), looks up its
// C export "CreateComponent" (the signature of QorvaCreateComponentFn), calls
// it with (0x2000010, 361) and keeps the component for the life of the
// process: it never releases it and never unloads the library. A host or a
// test may put its own log library there; it needs this header alone.
//
// WriteLog may be called from any thread at once; the component makes itself
// safe for that. `channel` is always 0; `level` is 300 (errors), 500 (notable
// events) or 800 (traces); `text` is one zero-terminated UTF-16 line ending in
// "\n". The result is ignored by the library.
//
// A log library may also export the C function "QorvaLogMaxLevel" (int, no
// arguments): the highest level its component writes, fixed for the process.
// The library then neither formats lines above it nor builds the protocol
// dumps they would carry; without that export every level is formatted.
#pragma once
#include "qorva_component.h"

namespace Qorva {

class ILogComponent : public IComponent {
public:
    virtual int WriteLog(int channel, int level, const char16_t* text) = 0;  // slot 8

protected:
    ~ILogComponent() = default;
};

}  // namespace Qorva
