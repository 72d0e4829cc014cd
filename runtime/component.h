// Component base, per-class framework base and component pointer.
//
// Writing a component (the whole pattern):
//
//   // runtime/i_timeout.h: the interface, slots from 8 on
//   class ITimeout : public IComponent {
//   public:
//       virtual int SetTimeout(ITimeoutEvent* sink, unsigned ms) = 0;  // slot 8
//   };
//
//   // timers/timeout.h: the class
//   class CTimeout : public TComponentImpl<ITimeout, CTimeout, TimeoutComponentID, 1, 0> {
//   public:
//       int SetTimeout(ITimeoutEvent* sink, unsigned ms) override {
//           _CallStackCounter guard(this);  // the object outlives this call
//           ...                             // even if a callback releases it
//       }
//   protected:
//       void FinalRelease() override { ... give up what the component holds ... }
//   };
//
//   // exports/registration.cpp registers it with its factory:
//   //   RegisterComponentFactory(TimeoutComponentID, TComponentFactory<CTimeout>);
//
//   // A user holds it through a component pointer:
//   TQorvaPtr<ITimeout> timer;
//   if (timer.CreateInstance(TimeoutComponentID)) timer->SetTimeout(this, 100);
//
// Lifetime: Release(0) runs FinalRelease once (alive becomes 0), releases the
// components in the TQorva cache, and destroys the object unless a guarded
// call is still in progress; then the guard that brings the call depth back
// to 0 destroys it. Persistent components ignore Release(0).
//
// Components are not locked: each is used from the thread that owns it.
// Destructors and FinalRelease must not throw.
#pragma once
#include <map>

#include "platform/debug.h"
#include "platform/types.h"
#include "platform/wstring.h"
#include "qorva_component.h"
#include "runtime/i_memory_alloctor.h"
#include "runtime/registry.h"

namespace Qorva {

// One claim on a component of `Interface`. Owned is 1 for every pointer but
// the one to the framework's own component factory (0). The destructor gives
// the claim up with Release(0). Not copyable; Detach hands the claim over.
template <class Interface, int Owned = 1>
class TQorvaPtr {
public:
    TQorvaPtr() = default;
    ~TQorvaPtr() { Release(); }
    TQorvaPtr(const TQorvaPtr&) = delete;
    TQorvaPtr& operator=(const TQorvaPtr&) = delete;

    // Makes the component (creator ID 361) and holds it; 1 on success. A
    // component already held is given up first.
    int CreateInstance(int componentID) noexcept {
        Release();
        IComponent* component = CreateComponent(componentID, ComponentFactoryID);
        if (!component)
            return 0;
        component->SetAutoRelease(Owned ? 0 : 1);
        m_p = static_cast<Interface*>(component);
        return 1;
    }

    // Gives the claim up now (Release(0)); the pointer becomes null.
    void Release() noexcept {
        Interface* p = m_p;
        m_p = nullptr;
        if (p)
            static_cast<IComponent*>(p)->Release(0);
    }

    // Hands the claim to the caller; the pointer becomes null.
    Interface* Detach() noexcept {
        Interface* p = m_p;
        m_p = nullptr;
        return p;
    }

    Interface* Get() const noexcept { return m_p; }
    Interface* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    bool IsNull() const noexcept { return m_p == nullptr; }

private:
    Interface* m_p = nullptr;
};

// Per-class framework base: component creation for the class's code and
// memory from the tracking allocator (component 3), which is created on first
// use and kept in a per-object cache of component ID -> component.
template <class Class>
class TQorva {
public:
    // Makes a component and hands the claim to the caller through *out.
    // 1 on success; 0 when out is null or the component could not be made.
    template <class I>
    static int NewComponent(I** out, int componentID) noexcept {
        if (!out)
            return 0;
        TQorvaPtr<I, 1> ptr;
        if (!ptr.CreateInstance(componentID))
            return 0;
        *out = ptr.Detach();
        return 1;
    }

    // Gives up the claim on *pp (a cached component leaves the cache) and
    // stores null. 1 when something was released; 0 for a null pointer.
    template <class I>
    int ReleaseComponent(I** pp) noexcept {
        if (!pp || !*pp)
            return 0;
        IComponent* component = static_cast<IComponent*>(*pp);
        *pp = nullptr;
        for (auto it = m_mapCache.begin(); it != m_mapCache.end(); ++it) {
            if (it->second == component) {
                m_mapCache.erase(it);
                break;
            }
        }
        component->Release(0);
        return 1;
    }

    // Stores a block of `size` bytes tagged with creatorID in *out, zero-filled
    // when zeroFill is non-zero. 0 when there is no allocator or no block.
    int AllocMemory(void** out, unsigned size, int zeroFill, unsigned creatorID) noexcept {
        if (!out)
            return 0;
        IMemoryAlloctor* allocator = CachedAllocator();
        if (!allocator)
            return 0;
        void* block = allocator->Alloc(creatorID, size);
        if (!block)
            return 0;
        if (zeroFill) {
            unsigned char* bytes = static_cast<unsigned char*>(block);
            for (unsigned i = 0; i < size; ++i) bytes[i] = 0;
        }
        *out = block;
        return 1;
    }

    // Hands a block back to the cached allocator; 0 without one (or when the
    // allocator does not know the block).
    int FreeMemory(void* block) noexcept {
        auto it = m_mapCache.find(MemoryAlloctorComponentID);
        if (it == m_mapCache.end() || !it->second)
            return 0;
        return static_cast<IMemoryAlloctor*>(it->second)->Free(block);
    }

protected:
    TQorva() = default;
    ~TQorva() { ReleaseCachedComponents(); }
    TQorva(const TQorva&) = delete;
    TQorva& operator=(const TQorva&) = delete;

    // The cache holds the only claim on its components, so they are ended
    // outright: the allocator is persistent and would survive Release(0).
    void ReleaseCachedComponents() noexcept {
        while (!m_mapCache.empty()) {
            auto it = m_mapCache.begin();
            IComponent* component = it->second;
            m_mapCache.erase(it);
            if (component)
                component->Release(1);
        }
    }

private:
    IMemoryAlloctor* CachedAllocator() noexcept {
        auto it = m_mapCache.find(MemoryAlloctorComponentID);
        if (it != m_mapCache.end())
            return static_cast<IMemoryAlloctor*>(it->second);
        IComponent* component = CreateComponent(MemoryAlloctorComponentID, ComponentFactoryID);
        if (!component)
            return nullptr;
        component->SetAutoRelease(0);
        try {
            m_mapCache.emplace(MemoryAlloctorComponentID, component);
        } catch (...) {
            component->Release(1);
            return nullptr;
        }
        return static_cast<IMemoryAlloctor*>(component);
    }

    std::map<int, IComponent*> m_mapCache;
};

// IComponent for Class. The virtual table is IComponent's 8 slots, the
// interface's slots, then FinalRelease and GetWorkPath.
template <class Interface, class Class, int ComponentID, int Version, int Persistent>
class TComponentImpl : public Interface, public TQorva<Class> {
public:
    // The call guard, the first statement of a guarded operation: asserts
    // (debugger break) that the component has not been released and raises
    // the call depth for its lifetime; the guard that lowers it to 0 on a
    // released component destroys the component. An event handler that may
    // be reached after its component was released (it tests m_bAlive itself)
    // says so with kMayBeReleased.
    class _CallStackCounter {
    public:
        enum Check { kAssertAlive, kMayBeReleased };

        explicit _CallStackCounter(TComponentImpl* component, Check check = kAssertAlive) noexcept
            : m_pAlive(&component->m_bAlive),
              m_pCallDepth(&component->m_nCallDepth),
              m_pComponent(component) {
            if (check == kAssertAlive && !*m_pAlive)
                DebugBreak();
            ++*m_pCallDepth;
        }
        ~_CallStackCounter() {
            if (--*m_pCallDepth == 0 && *m_pAlive == 0)
                m_pComponent->Release(0);
        }
        _CallStackCounter(const _CallStackCounter&) = delete;
        _CallStackCounter& operator=(const _CallStackCounter&) = delete;

    private:
        int* m_pAlive;
        int* m_pCallDepth;
        TComponentImpl* m_pComponent;
    };

    TComponentImpl() = default;
    TComponentImpl(const TComponentImpl&) = delete;
    TComponentImpl& operator=(const TComponentImpl&) = delete;

    int GetComponentID() override { return ComponentID; }
    int GetComponentVersion() override { return Version; }

    void Release(int bForce) override {
        if (!IsRunning())
            return;
        // A component whose FinalRelease already ran is ended by any Release:
        // otherwise a persistent one forced while guarded would never go.
        if (m_bPersistent && !bForce && m_bAlive)
            return;
        if (m_bReleasing)
            return;  // a Release from inside FinalRelease
        if (m_bAlive == 1) {
            m_bReleasing = 1;
            ++m_nCallDepth;  // nothing inside FinalRelease can destroy us
            FinalRelease();
            this->ReleaseCachedComponents();
            --m_nCallDepth;
            m_bAlive = 0;
            m_bReleasing = 0;
        }
        if (m_nCallDepth != 0)
            return;
        const int id = GetComponentID();
        IComponent* old = static_cast<IComponent*>(static_cast<Interface*>(this));
        delete this;
        RemoveComponent(old, id != ComponentFactoryID);
    }

    int GetAutoRelease() override { return m_bAutoRelease; }
    void SetAutoRelease(int flag) override { m_bAutoRelease = flag; }
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}

    // Runs once, when the component is released: give up what it holds.
    virtual void FinalRelease() = 0;

    // Copies `path` into out when it is non-null and non-empty, otherwise the
    // library's default work path (empty). Nothing is copied when out is null
    // or outSize <= 0; out becomes empty when the text does not fit. 1 when
    // the text was copied.
    virtual int GetWorkPath(LPCWSTR path, LPWSTR out, int outSize) {
        if (!out || outSize <= 0)
            return 0;
        LPCWSTR text = (path && path[0]) ? path : GetDefaultWorkPath();
        if (QvCopyTextW(out, outSize, text))
            return 1;
        out[0] = 0;
        return 0;
    }

    virtual ~TComponentImpl() {
        if (m_bAlive != 0 || m_nCallDepth != 0)
            DebugBreak();
    }

protected:
    int m_bAlive = 1;
    int m_nCallDepth = 0;
    int m_bPersistent = Persistent;
    int m_bAutoRelease = 0;
    int m_bReleasing = 0;
};

}  // namespace Qorva
