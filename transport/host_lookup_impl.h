// THostLookUpImpl: host lookup for a socket class. It implements
// IHostLookUpEvent for its owner, which overrides the two callbacks:
//
//   class CTCPClient : public TComponentImpl<ITCPSocketObject, CTCPClient, ...>,
//                      public THostLookUpImpl<CTCPClient>, ... {
//       void OnHostLookupSuccess(const DWORD* addresses, int count) override;
//       void OnHostLookupFail(int code) override;
//   };
//   StartHostLookUp(u"example.net");  // the answer arrives as one of the two
//
// The lookup component (66) is made on first use and kept for the owner's
// life; the owner's sink stays registered with it. Results arrive on the
// owner's thread, which must pump messages. ReleaseHostLookUp gives the
// component up early (e.g. in FinalRelease); the destructor does it otherwise.
#pragma once

#include "platform/last_error.h"
#include "platform/types.h"
#include "qorva_component.h"
#include "runtime/event.h"
#include "runtime/i_host_lookup.h"

namespace Qorva {

template <class Owner>
class THostLookUpImpl : public IEventImpl<IHostLookUpEvent, 1> {
public:
    // Starts a lookup of `host`; 1 when it started, 0 (with the last error
    // ERROR_INVALID_PARAMETER for a null host, or the component missing).
    int StartHostLookUp(LPCWSTR host) {
        if (!host) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (!m_pHostLookUp) {
            if (!Owner::template NewComponent<IHostLookUp>(&m_pHostLookUp, HostLookUpComponentID))
                return 0;
            m_pHostLookUp->AddEventSink(static_cast<IHostLookUpEvent*>(this), 0);
        }
        m_pHostLookUp->LookUp(host);
        return 1;
    }

    // Gives the component up; no lookup result is delivered afterwards.
    void ReleaseHostLookUp() noexcept {
        IHostLookUp* lookup = m_pHostLookUp;
        m_pHostLookUp = nullptr;
        if (lookup) {
            lookup->RemoveEventSink(static_cast<IHostLookUpEvent*>(this));
            static_cast<IComponent*>(lookup)->Release(0);
        }
    }

    bool HasHostLookUp() const noexcept { return m_pHostLookUp != nullptr; }

protected:
    THostLookUpImpl() = default;
    ~THostLookUpImpl() { ReleaseHostLookUp(); }
    THostLookUpImpl(const THostLookUpImpl&) = delete;
    THostLookUpImpl& operator=(const THostLookUpImpl&) = delete;

private:
    IHostLookUp* m_pHostLookUp = nullptr;
};

}  // namespace Qorva
