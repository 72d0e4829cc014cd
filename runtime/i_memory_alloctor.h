// The tracking memory allocator (component 3, persistent). It hands out raw
// byte blocks and remembers each with the ID of whoever asked, so blocks
// still outstanding when the allocator ends are reported as leaks.
#pragma once
#include "qorva_component.h"

namespace Qorva {

class IMemoryAlloctor : public IComponent {
public:
    // Slot 8: a block of `size` bytes (not cleared) tagged with creatorID;
    // null for size 0 or when the memory is not there.
    virtual void* Alloc(unsigned creatorID, unsigned size) = 0;
    // Slot 9: 1 when the block was freed (or is null), 0 when it is not one of
    // this allocator's blocks (it is then left alone).
    virtual int Free(void* block) = 0;

protected:
    ~IMemoryAlloctor() = default;
};

}  // namespace Qorva
