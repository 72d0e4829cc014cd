/*
 * Hands out malloc blocks and keeps one map entry for each live block, keyed by its address. Alloc
 * adds the entry and Free removes it, so what FinalRelease still finds was not given back. Once
 * FinalRelease has deleted the lock, m_bLockValid makes Alloc return null and Free refuse a
 * non-null block.
 */
#include "timers/memory_alloctor.h"

#include <cstdint>
#include <cstdlib>

namespace Qorva {

CMemoryAlloctor::CMemoryAlloctor() {
    InitializeCriticalSection(&m_lock);
    m_bLockValid = true;
}

CMemoryAlloctor::~CMemoryAlloctor() {
    if (m_bLockValid)
        DeleteCriticalSection(&m_lock);
}

void* CMemoryAlloctor::Alloc(unsigned creatorID, unsigned size) {
    if (size == 0 || !m_bLockValid)
        return nullptr;
    void* block = std::malloc(size);
    if (!block) {
        LogError(u"Memory alloc fail!");
        return nullptr;
    }
    CCriticalSectionLock guard(&m_lock);
    try {
        // The insert can throw when memory runs out. Free would refuse an unrecorded block, so it
        // is given back at once.
        m_mapBlocks[block] = BlockInfo{creatorID, size};
    } catch (...) {
        std::free(block);
        LogError(u"Memory alloc fail!");
        return nullptr;
    }
    return block;
}

int CMemoryAlloctor::Free(void* block) {
    if (!block)
        return 1;
    if (!m_bLockValid)
        return 0;
    CCriticalSectionLock guard(&m_lock);
    // Looked up first, so a pointer without an entry gets 0 and never reaches std::free.
    auto it = m_mapBlocks.find(block);
    if (it == m_mapBlocks.end()) {
        LogError(u"Try to free memory not alloced by me. pMemory=0x%p", block);
        return 0;
    }
    m_mapBlocks.erase(it);
    std::free(block);
    return 1;
}

size_t CMemoryAlloctor::BlockCount() {
    if (!m_bLockValid)
        return 0;
    CCriticalSectionLock guard(&m_lock);
    return m_mapBlocks.size();
}

void CMemoryAlloctor::FinalRelease() {
    if (!m_bLockValid)
        return;
    {
        CCriticalSectionLock guard(&m_lock);
        if (!m_mapBlocks.empty()) {
            LogError(u"Detect memory leak, block count = %d", static_cast<int>(m_mapBlocks.size()));
            // The location is printed at the full pointer width (16 hex digits here).
            for (const auto& [block, info] : m_mapBlocks) {
                LogError(u"Creator:0x%08x Size:%d Location:0x%016llx", info.creatorID,
                         static_cast<int>(info.size),
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
            }
        }
        m_mapBlocks.clear();
    }
    DeleteCriticalSection(&m_lock);
    // Keeps the destructor from deleting the lock a second time.
    m_bLockValid = false;
}

}  // namespace Qorva
