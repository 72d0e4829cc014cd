/*
 * Provides the client side of SSPI for NTLM on top of GSSAPI. A caller takes the function table
 * from InitSecurityInterfaceW, acquires a credential from an explicit user name and password, and
 * then calls InitializeSecurityContextW once per leg, passing in the peer's reply, until it no
 * longer returns SEC_I_CONTINUE_NEEDED. Handles are addresses of heap records listed in one locked
 * registry, and they are looked up there before being followed. Contexts share ownership of their
 * credential, so the two handles can be released in either order.
 */
#include "platform/security.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <string.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/wstring.h"

namespace {

// 1.3.6.1.4.1.311.2.2.10, the NTLM mechanism of gss-ntlmssp.
gss_OID_desc g_ntlmOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
// Restricts credential acquisition to this one mechanism, so GSSAPI does not try others such as
// Kerberos with the same password.
gss_OID_set_desc g_ntlmOidSet = {1, &g_ntlmOid};

// The largest signed 64-bit value. It is reported as the expiry of credentials and contexts alike;
// no lifetime is requested from GSSAPI.
constexpr int64_t kNeverExpires = 0x7FFFFFFFFFFFFFFF;
constexpr ULONG kSignatureLength = 8;        // "NTLMSSP\0"
constexpr ULONG kChallengeType = 2;          // MessageType of a CHALLENGE
constexpr ULONG kOldChallengeLength = 32;    // the form without TargetInfo
constexpr ULONG kFullChallengeMinimum = 56;  // with TargetInfo and Version
constexpr ULONG kTargetNameField = 12;       // TargetName length, max length, offset
constexpr ULONG kTargetNameFieldLength = 8;
constexpr ULONG kFlagsField = 20;
constexpr ULONG kTargetFlagsByte = 2;                // the flags' third byte:
constexpr unsigned char kTargetTypeFlagBits = 0x03;  // TARGET_TYPE_DOMAIN, _SERVER (0x00030000)
constexpr unsigned char kTargetInfoFlagBit = 0x80;   // NEGOTIATE_TARGET_INFO (0x00800000)
// A token of exactly 65536 bytes still passes; a longer one is refused before it is copied.
constexpr ULONG kMaxInputToken = 64 * 1024;

// Sole owner of the GSSAPI credential, held through shared_ptr. A copy of the struct would release
// the same credential twice.
struct GssCredential {
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    ~GssCredential() {
        OM_uint32 minor = 0;
        if (cred != GSS_C_NO_CREDENTIAL)
            gss_release_cred(&minor, &cred);
    }
};

// What a credential handle points to. It is separate from GssCredential so that freeing the handle
// drops one reference while contexts in progress keep theirs.
struct CredentialRecord {
    std::shared_ptr<GssCredential> credential;
};

struct ContextRecord {
    std::shared_ptr<GssCredential> credential;  // keeps it alive for the next leg
    // Empty until the first gss_init_sec_context fills it in; later legs pass the same field back,
    // which is how the exchange continues.
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    ~ContextRecord() {
        OM_uint32 minor = 0;
        if (context != GSS_C_NO_CONTEXT)
            gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    }
};

// Every live handle and allocated block, so that a stale or foreign one is
// refused instead of followed.
struct Registry {
    // Guards the three sets. An object is entered once it is fully built and erased before it is
    // freed, and whoever erased it does the freeing.
    std::mutex lock;
    std::set<CredentialRecord*> credentials;
    std::set<ContextRecord*> contexts;
    std::set<void*> blocks;
};

Registry& Live() {
    static Registry* registry = new Registry;  // used until the very end
    return *registry;
}

// Wipes itself: holds a password on its way to GSSAPI.
struct SecretText {
    std::string text;
    ~SecretText() {
        // explicit_bzero rather than memset, because a compiler may drop a plain write to memory
        // that is about to be released.
        if (!text.empty())
            explicit_bzero(text.data(), text.size());
    }
};

// The length counts UTF-16 units, so the text needs no terminator. Null or zero length succeeds
// with an empty string, which lets an identity leave out its domain or password.
bool ToUtf8(const WCHAR* text, ULONG length, std::string* out) {
    if (!text || length == 0) {
        out->clear();
        return true;
    }
    return QvUtf16ToUtf8(std::u16string_view(text, length), out);
}

SECURITY_STATUS FromMajor(OM_uint32 major) {
    // The macro strips the calling-error and supplementary bits, which would otherwise keep a
    // combined status from matching any case. A status with a calling error alone becomes 0 and
    // falls to the default.
    switch (GSS_ROUTINE_ERROR(major)) {
        case GSS_S_DEFECTIVE_TOKEN:
        case GSS_S_BAD_SIG:
            return SEC_E_INVALID_TOKEN;
        case GSS_S_NO_CRED:
        case GSS_S_DEFECTIVE_CREDENTIAL:
        case GSS_S_CREDENTIALS_EXPIRED:
            return SEC_E_NO_CREDENTIALS;
        case GSS_S_BAD_MECH:
            return SEC_E_SECPKG_NOT_FOUND;
        case GSS_S_NO_CONTEXT:
            return SEC_E_INVALID_HANDLE;
        default:
            return SEC_E_INTERNAL_ERROR;
    }
}

SecBuffer* FirstToken(PSecBufferDesc desc) {
    if (!desc || !desc->pBuffers)
        return nullptr;
    for (ULONG i = 0; i < desc->cBuffers; ++i) {
        // The high bits of BufferType carry attributes such as SECBUFFER_READONLY; masking them
        // off lets a token buffer marked that way still match.
        if ((desc->pBuffers[i].BufferType & 0xFFFF) == SECBUFFER_TOKEN)
            return &desc->pBuffers[i];
    }
    return nullptr;
}

// Some proxies' test helpers send a CHALLENGE of 33 to 55 bytes whose
// TargetName points outside the message; the mechanism accepts only 32 bytes
// or at least 56, so such a message is read as the 32-byte form without a
// target name. The mechanism also reads through a null pointer when the
// flags claim a target type (or, in the 32-byte form, a TargetInfo) that the
// message does not carry, so those claims are dropped: a proxy's answer must
// never bring the process down.
void MendChallenge(std::vector<unsigned char>* token) {
    size_t n = token->size();
    // From here on at least 32 bytes exist, which covers the fixed offsets read below, the highest
    // being the flags byte at 22.
    if (n < kOldChallengeLength)
        return;
    unsigned char* bytes = token->data();
    if (memcmp(bytes, "NTLMSSP\0", kSignatureLength) != 0)
        return;
    // The field is little-endian: 02 00 00 00 gives 2. The last byte is widened first so that
    // shifting it by 24 cannot overflow a signed int.
    ULONG type = bytes[8] | (bytes[9] << 8) | (bytes[10] << 16) | (ULONG(bytes[11]) << 24);
    if (type != kChallengeType)
        return;
    // A 40-byte message, for example, is cut to 32 bytes with its TargetName length and offset
    // zeroed, so the length test below also sees an absent name.
    if (n > kOldChallengeLength && n < kFullChallengeMinimum) {
        memset(bytes + kTargetNameField, 0, kTargetNameFieldLength);
        token->resize(kOldChallengeLength);
        bytes = token->data();
    }
    // The flags are little-endian too, so the byte at 20 + 2 holds bits 16 to 23. For the 40-byte
    // message with 0x83 here, the first mask leaves 0x80 and the second leaves 0x00.
    unsigned char& flags = bytes[kFlagsField + kTargetFlagsByte];
    if (bytes[kTargetNameField] == 0 && bytes[kTargetNameField + 1] == 0)
        flags &= static_cast<unsigned char>(~kTargetTypeFlagBits);
    // Must follow the cut above, so that it covers shortened messages as well as those that
    // arrived with 32 bytes.
    if (token->size() == kOldChallengeLength)
        flags &= static_cast<unsigned char>(~kTargetInfoFlagBit);
}

ULONG GssFlags(ULONG req) {
    // These five flags have the same bit values in SSPI and GSSAPI and pass straight through. DCE
    // style differs and is translated: 0x202 (DCE style, mutual) becomes 0x1002. Other request
    // bits are dropped here.
    ULONG flags = req & (ISC_REQ_DELEGATE | ISC_REQ_MUTUAL_AUTH | ISC_REQ_REPLAY_DETECT |
                         ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY);
    if (req & ISC_REQ_USE_DCE_STYLE)
        flags |= GSS_C_DCE_STYLE;
    return flags;
}

ULONG ContextAttributes(OM_uint32 retFlags) {
    // The reverse of GssFlags, applied to what the mechanism actually granted: 0x1002 becomes
    // 0x202.
    ULONG attributes = retFlags & (GSS_C_DELEG_FLAG | GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG |
                                   GSS_C_SEQUENCE_FLAG | GSS_C_CONF_FLAG);
    if (retFlags & GSS_C_DCE_STYLE)
        attributes |= ISC_REQ_USE_DCE_STYLE;
    return attributes;
}

// Hands the token to the caller's buffer, or to a new block when asked.
SECURITY_STATUS CopyOutput(const gss_buffer_desc& out, ULONG req, PSecBufferDesc desc,
                           ULONG* attributes) {
    // Having no token buffer is acceptable as long as there is nothing to deliver.
    SecBuffer* target = FirstToken(desc);
    if (!target)
        return out.length == 0 ? SEC_E_OK : SEC_E_BUFFER_TOO_SMALL;
    // cbBuffer is a ULONG, so a longer length would be cut by the cast at the end.
    if (out.length > 0xFFFFFFFFu)
        return SEC_E_INTERNAL_ERROR;
    if (req & ISC_REQ_ALLOCATE_MEMORY) {
        // malloc(0) may return null, which would look like a lack of memory, so an empty token
        // still gets one byte.
        void* block = malloc(out.length ? out.length : 1);
        if (!block)
            return SEC_E_INSUFFICIENT_MEMORY;
        if (out.length)
            memcpy(block, out.value, out.length);
        {
            // Registering the block is what makes FreeContextBuffer accept it later.
            Registry& live = Live();
            std::lock_guard<std::mutex> guard(live.lock);
            live.blocks.insert(block);
        }
        target->pvBuffer = block;
        *attributes |= ISC_RET_ALLOCATED_MEMORY;
    } else {
        if (!target->pvBuffer || target->cbBuffer < out.length)
            return SEC_E_BUFFER_TOO_SMALL;
        if (out.length)
            memcpy(target->pvBuffer, out.value, out.length);
    }
    // On entry cbBuffer was the capacity of a caller's buffer; on success it becomes the token's
    // length. The error returns above leave it unchanged.
    target->cbBuffer = static_cast<ULONG>(out.length);
    return SEC_E_OK;
}

std::shared_ptr<GssCredential> FindCredential(PCredHandle handle) {
    if (!handle)
        return nullptr;
    CredentialRecord* record = reinterpret_cast<CredentialRecord*>(handle->dwLower);
    Registry& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    // Until this test succeeds the pointer is just a number to compare; it is not dereferenced.
    if (live.credentials.count(record) == 0)
        return nullptr;
    // The shared_ptr is copied while the lock is held, so a FreeCredentialsHandle on another
    // thread cannot destroy the credential under the caller.
    return record->credential;
}

// The caller owns the context record while it uses it: contexts belong to
// one exchange and are not shared between threads.
ContextRecord* FindContext(PCtxtHandle handle) {
    if (!handle)
        return nullptr;
    ContextRecord* record = reinterpret_cast<ContextRecord*>(handle->dwLower);
    Registry& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    // The pointer is used after the lock is gone, so callers must not delete a context while one
    // of its legs is running.
    return live.contexts.count(record) ? record : nullptr;
}

SECURITY_STATUS ImportTarget(LPWSTR targetName, gss_name_t* target) {
    std::string name;
    if (!targetName || !*targetName) {
        name = "NTLM";  // the mechanism needs some name; without "@" it uses no DNS
    } else if (!QvUtf16ToUtf8(targetName, &name)) {
        return SEC_E_INTERNAL_ERROR;
    }
    gss_buffer_desc text = {name.size(), name.data()};
    OM_uint32 minor = 0;
    // On success the caller owns *target and must release it with gss_release_name.
    OM_uint32 major = gss_import_name(&minor, &text, GSS_C_NT_HOSTBASED_SERVICE, target);
    return GSS_ERROR(major) ? SEC_E_INTERNAL_ERROR : SEC_E_OK;
}

// Allocations in here can still throw despite the name; AcquireCredentialsHandleW catches that.
// The handle and expiry are written last, so a failure leaves them untouched.
SECURITY_STATUS AcquireNoThrow(LPWSTR pszPackage, ULONG fCredentialUse, void* pAuthData,
                               PCredHandle phCredential, PTimeStamp ptsExpiry) {
    if (!pszPackage || !phCredential)
        return SEC_E_INTERNAL_ERROR;
    // The comparison ignores case, so "ntlm" is accepted as well.
    if (lstrcmpiW(pszPackage, u"NTLM") != 0)
        return SEC_E_SECPKG_NOT_FOUND;
    // Clients only: a request for both directions is refused just like a purely inbound one.
    if (!(fCredentialUse & SECPKG_CRED_OUTBOUND) || (fCredentialUse & SECPKG_CRED_INBOUND))
        return SEC_E_UNSUPPORTED_FUNCTION;
    auto* identity = static_cast<SEC_WINNT_AUTH_IDENTITY_W*>(pAuthData);
    // There is no fallback to the logged-in user: a missing identity or an empty user name ends
    // here.
    if (!identity || !identity->User || identity->UserLength == 0)
        return SEC_E_NO_CREDENTIALS;
    // The fields are read as 16-bit text below, which would garble an ANSI identity.
    if (identity->Flags != SEC_WINNT_AUTH_IDENTITY_UNICODE)
        return SEC_E_UNSUPPORTED_FUNCTION;

    std::string user, domain;
    // Its destructor wipes the UTF-8 password on each way out, early returns included.
    SecretText password;
    if (!ToUtf8(identity->User, identity->UserLength, &user) ||
        !ToUtf8(identity->Domain, identity->DomainLength, &domain) ||
        !ToUtf8(identity->Password, identity->PasswordLength, &password.text))
        return SEC_E_NO_CREDENTIALS;
    std::string principal = domain.empty() ? user : domain + "\\" + user;

    OM_uint32 minor = 0;
    gss_name_t name = GSS_C_NO_NAME;
    gss_buffer_desc nameText = {principal.size(), principal.data()};
    OM_uint32 major = gss_import_name(&minor, &nameText, GSS_C_NT_USER_NAME, &name);
    if (GSS_ERROR(major))
        return SEC_E_NO_CREDENTIALS;
    auto credential = std::make_shared<GssCredential>();
    gss_buffer_desc secret = {password.text.size(), password.text.data()};
    major = gss_acquire_cred_with_password(&minor, name, &secret, GSS_C_INDEFINITE, &g_ntlmOidSet,
                                           GSS_C_INITIATE, &credential->cred, nullptr, nullptr);
    // Released before the result is examined, so success and failure both free the name.
    gss_release_name(&minor, &name);
    if (GSS_ERROR(major))
        return FromMajor(major);

    auto* record = new CredentialRecord{std::move(credential)};
    {
        Registry& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        live.credentials.insert(record);
    }
    phCredential->dwLower = reinterpret_cast<ULONG_PTR>(record);
    phCredential->dwUpper = 0;
    if (ptsExpiry)
        ptsExpiry->QuadPart = kNeverExpires;
    return SEC_E_OK;
}

SECURITY_STATUS InitializeNoThrow(PCredHandle phCredential, PCtxtHandle phContext,
                                  LPWSTR pszTargetName, ULONG fContextReq, PSecBufferDesc pInput,
                                  PCtxtHandle phNewContext, PSecBufferDesc pOutput,
                                  ULONG* pfContextAttr, PTimeStamp ptsExpiry) {
    // Owns the record of a first leg until that leg has fully succeeded; an early return destroys
    // it along with any partly built GSSAPI context.
    std::unique_ptr<ContextRecord> fresh;
    ContextRecord* record = nullptr;
    // A null phContext marks the first leg. Later legs ignore phCredential and use the credential
    // stored in the record.
    if (phContext) {
        record = FindContext(phContext);
        if (!record)
            return SEC_E_INVALID_HANDLE;
    } else {
        if (!phNewContext)
            return SEC_E_INTERNAL_ERROR;
        std::shared_ptr<GssCredential> credential = FindCredential(phCredential);
        if (!credential)
            return SEC_E_INVALID_HANDLE;
        fresh = std::make_unique<ContextRecord>();
        fresh->credential = std::move(credential);
        record = fresh.get();
    }

    std::vector<unsigned char> input;
    if (SecBuffer* in = FirstToken(pInput)) {
        if (in->cbBuffer > kMaxInputToken || (in->cbBuffer && !in->pvBuffer))
            return SEC_E_INVALID_TOKEN;
        const unsigned char* bytes = static_cast<const unsigned char*>(in->pvBuffer);
        // Works on a copy because MendChallenge may alter or shorten the token; the caller's
        // buffer stays as it was.
        input.assign(bytes, bytes + in->cbBuffer);
        MendChallenge(&input);
    }
    // Every leg after the first answers a token; the mechanism would follow
    // a null one.
    if (phContext && input.empty())
        return SEC_E_INVALID_TOKEN;

    gss_name_t target = GSS_C_NO_NAME;
    SECURITY_STATUS status = ImportTarget(pszTargetName, &target);
    if (status != SEC_E_OK)
        return status;
    gss_buffer_desc inputToken = {input.size(), input.data()};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    OM_uint32 minor = 0;
    OM_uint32 retFlags = 0;
    // Creates record->context on the first leg and advances it on later ones. An empty input is
    // passed as GSS_C_NO_BUFFER, which marks the start of the exchange.
    OM_uint32 major = gss_init_sec_context(
        &minor, record->credential->cred, &record->context, target, &g_ntlmOid,
        GssFlags(fContextReq), 0, GSS_C_NO_CHANNEL_BINDINGS,
        input.empty() ? GSS_C_NO_BUFFER : &inputToken, nullptr, &out, &retFlags, nullptr);
    gss_release_name(&minor, &target);
    // If a later leg fails, here or in CopyOutput, its record stays registered, so the caller
    // still has to call DeleteSecurityContext.
    if (GSS_ERROR(major)) {
        gss_release_buffer(&minor, &out);
        return FromMajor(major);
    }
    ULONG attributes = ContextAttributes(retFlags);
    status = CopyOutput(out, fContextReq, pOutput, &attributes);
    gss_release_buffer(&minor, &out);
    if (status != SEC_E_OK)
        return status;

    if (fresh) {
        Registry& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        // Inserted before release(): if the insertion throws, fresh still owns the record and
        // frees it.
        live.contexts.insert(fresh.get());
        record = fresh.release();
    }
    // Optional on later legs; when given, it receives the same record address again.
    if (phNewContext) {
        phNewContext->dwLower = reinterpret_cast<ULONG_PTR>(record);
        phNewContext->dwUpper = 0;
    }
    if (pfContextAttr)
        *pfContextAttr = attributes;
    if (ptsExpiry)
        ptsExpiry->QuadPart = kNeverExpires;
    // SEC_I_CONTINUE_NEEDED asks for another call with the peer's reply. With SEC_E_OK the
    // exchange is complete on this side, but the output may still hold a last token to send.
    return (major & GSS_S_CONTINUE_NEEDED) ? SEC_I_CONTINUE_NEEDED : SEC_E_OK;
}

}  // namespace

SECURITY_STATUS SEC_ENTRY AcquireCredentialsHandleW(LPWSTR, LPWSTR pszPackage, ULONG fCredentialUse,
                                                    void*, void* pAuthData, void*, void*,
                                                    PCredHandle phCredential,
                                                    PTimeStamp ptsExpiry) {
    // Callers arrive through a C function table, so no exception may leave; whatever is thrown is
    // reported as a lack of memory.
    try {
        return AcquireNoThrow(pszPackage, fCredentialUse, pAuthData, phCredential, ptsExpiry);
    } catch (...) {
        return SEC_E_INSUFFICIENT_MEMORY;
    }
}

SECURITY_STATUS SEC_ENTRY FreeCredentialsHandle(PCredHandle phCredential) {
    if (!phCredential)
        return SEC_E_INVALID_HANDLE;
    CredentialRecord* record = reinterpret_cast<CredentialRecord*>(phCredential->dwLower);
    {
        Registry& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        // Lookup and removal are one step under the lock, so of two threads freeing the same
        // handle just one goes on to the delete.
        if (live.credentials.erase(record) == 0)
            return SEC_E_INVALID_HANDLE;
    }
    delete record;
    // With the handle zeroed, freeing it again looks up a null pointer, which the registry does
    // not hold, and returns SEC_E_INVALID_HANDLE.
    phCredential->dwLower = phCredential->dwUpper = 0;
    return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY InitializeSecurityContextW(
    PCredHandle phCredential, PCtxtHandle phContext, LPWSTR pszTargetName, ULONG fContextReq, ULONG,
    ULONG, PSecBufferDesc pInput, ULONG, PCtxtHandle phNewContext, PSecBufferDesc pOutput,
    ULONG* pfContextAttr, PTimeStamp ptsExpiry) {
    try {
        return InitializeNoThrow(phCredential, phContext, pszTargetName, fContextReq, pInput,
                                 phNewContext, pOutput, pfContextAttr, ptsExpiry);
    } catch (...) {
        return SEC_E_INSUFFICIENT_MEMORY;
    }
}

SECURITY_STATUS SEC_ENTRY DeleteSecurityContext(PCtxtHandle phContext) {
    if (!phContext)
        return SEC_E_INVALID_HANDLE;
    ContextRecord* record = reinterpret_cast<ContextRecord*>(phContext->dwLower);
    {
        Registry& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        if (live.contexts.erase(record) == 0)
            return SEC_E_INVALID_HANDLE;
    }
    // The destructor deletes the GSSAPI context and then drops the credential reference, which
    // releases the credential itself if its own handle was freed earlier.
    delete record;
    phContext->dwLower = phContext->dwUpper = 0;
    return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY FreeContextBuffer(void* pvContextBuffer) {
    {
        Registry& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        // Accepts just the blocks CopyOutput allocated, which pairs free with malloc. Null is not
        // among them and is refused.
        if (live.blocks.erase(pvContextBuffer) == 0)
            return SEC_E_INVALID_HANDLE;
    }
    free(pvContextBuffer);
    return SEC_E_OK;
}

PSecurityFunctionTableW SEC_ENTRY InitSecurityInterfaceW() {
    // The slots of the functions this layer offers; the others stay null.
    static SecurityFunctionTableW table = [] {
        SecurityFunctionTableW t{};
        t.dwVersion = 1;
        t.AcquireCredentialsHandleW = &AcquireCredentialsHandleW;
        t.FreeCredentialsHandle = &FreeCredentialsHandle;
        t.InitializeSecurityContextW = &InitializeSecurityContextW;
        t.DeleteSecurityContext = &DeleteSecurityContext;
        t.FreeContextBuffer = &FreeContextBuffer;
        return t;
    }();
    return &table;
}

// GetProcAddress comes here for the security module. The table function is the one exported name,
// matched with case; for others the null result becomes ERROR_PROC_NOT_FOUND there.
FARPROC QvSecurityModuleExport(LPCSTR name) {
    if (name && strcmp(name, "InitSecurityInterfaceW") == 0)
        return reinterpret_cast<FARPROC>(&InitSecurityInterfaceW);
    return nullptr;
}
