// CMemoryAlloctor (component 3, persistent): raw byte blocks, each recorded
// with the ID of its creator, so blocks still outstanding when the allocator
// ends are reported as leaks (they are reported, not freed). Alloc and Free
// may be called from any thread; the map is touched only under the lock.
#pragma once
#include <map>

#include "platform/sync.h"
#include "runtime/component.h"
#include "runtime/i_memory_alloctor.h"
#include "runtime/log_help.h"

namespace Qorva {

class CMemoryAlloctor
    : public TComponentImpl<IMemoryAlloctor, CMemoryAlloctor, MemoryAlloctorComponentID, 1, 1>,
      public TLogHelp<IMemoryAlloctor> {
public:
    CMemoryAlloctor();
    ~CMemoryAlloctor() override;

    void* Alloc(unsigned creatorID, unsigned size) override;
    int Free(void* block) override;

    // Number of outstanding blocks.
    size_t BlockCount();

protected:
    // Writes the leak report, then deletes the lock.
    void FinalRelease() override;

private:
    struct BlockInfo {
        unsigned creatorID;
        unsigned size;
    };

    CRITICAL_SECTION m_lock;
    bool m_bLockValid = false;
    std::map<void*, BlockInfo> m_mapBlocks;  // ordered by address
};

}  // namespace Qorva
