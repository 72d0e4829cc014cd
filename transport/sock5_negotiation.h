// The SOCKS5 negotiation of CSock5Proxy (component 56) as one state machine,
// free of sockets and of the component runtime, so tests and the fuzz target
// drive it byte by byte.
//
// Two variants run the same machine; what each offers and accepts, and the
// codes and log lines it reports with, is its row of Sock5VariantRules:
//   CProxy      greets with 05 01 M (M = 02 with a user name, else 00),
//               accepts only M, sends the credentials when M is 02, checks
//               only the status byte of their answer, and wants an IPv4
//               connect answer. Any failure is reported with
//               kStatusSocks5Refused; the owner then retries once with
//               SuperProxy.
//   SuperProxy  greets with 05 02 00 02, accepts either method, needs a user
//               name and a password for 02, takes a credentials answer of
//               version 01 or 05, and wants a connect answer of exactly 10
//               bytes (IPv4, or a 3-byte name). Failures carry the owner's
//               codes: 4 greeting or connect answer, 3 credentials refused,
//               1 an answer where none is due, 0 the credentials cannot be
//               sent.
//
// States (Next() runs them until one waits for bytes or hands the caller
// something to do; each names the state it leads to):
//
//   kAwaitMethod --user/password chosen--> kSendCredentials
//                --no authentication chosen--> kResolveTarget
//                --refused--> kFail
//   kSendCredentials --sent (kSock5Send)--> kAwaitCredentials
//                    --cannot be sent--> kFail
//   kAwaitCredentials --accepted--> kResolveTarget   --refused--> kFail
//   kResolveTarget --(kSock5NeedAddress)--> kAwaitAddress
//   kAwaitAddress --ConnectRequest()--> kAwaitReply  --bytes--> kFail
//   kAwaitReply --accepted (kSock5Open)--> kOpen     --refused--> kFail
//   kFail --(kSock5Fail)--> kFailed
//
// Answers are judged on whole protocol units, never on how TCP cut them:
// a 2-byte method answer, a 2-byte credentials answer, and a connect answer
// whose length follows from its address type (01: 10 bytes; 03, where the
// variant takes it: 7 + the name length; any other type, 04 included, is
// refused at its type byte). Bytes are kept until a unit is complete; a unit
// is refused as soon as a byte already there settles it. Bytes after the
// connect answer belong to the tunnelled server and are handed on with the
// open.
//
// Flow: Start() gives the greeting; Feed() the proxy's bytes; Next() the
// next thing to do, until it says kSock5Wait. After kSock5NeedAddress the
// caller resolves the target and calls ConnectRequest(), then Next() again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace Qorva {

// Wire values (RFC 1928, RFC 1929).
constexpr uint8_t kSock5Version = 0x05;
constexpr uint8_t kSock5MethodNone = 0x00;
constexpr uint8_t kSock5MethodUserPassword = 0x02;
constexpr uint8_t kSock5MethodRefused = 0xFF;
constexpr uint8_t kSock5CredentialsVersion = 0x01;  // RFC 1929 sub-negotiation
constexpr uint8_t kSock5CredentialsOk = 0x00;
constexpr uint8_t kSock5CommandConnect = 0x01;
constexpr uint8_t kSock5Reserved = 0x00;
constexpr uint8_t kSock5ReplySucceeded = 0x00;
constexpr uint8_t kSock5AddressIPv4 = 0x01;
constexpr uint8_t kSock5AddressDomain = 0x03;

constexpr size_t kSock5MethodAnswerSize = 2;
constexpr size_t kSock5CredentialsAnswerSize = 2;
constexpr size_t kSock5ReplyHeaderSize = 4;       // VER REP RSV ATYP
constexpr size_t kSock5ReplyIPv4Size = 10;        // header, 4 address bytes, port
constexpr size_t kSock5ReplyDomainFixedSize = 7;  // header, name length, port
constexpr size_t kSock5ConnectRequestSize = 10;
// The one-byte length fields of the credentials message.
constexpr size_t kSock5MaxCredentialBytes = 255;
// The most methods a greeting offers.
constexpr size_t kSock5MaxOfferedMethods = 2;

// Failure codes of the SuperProxy variant, as the owner receives them.
constexpr int kSock5FailCredentialsNotSent = 0;
constexpr int kSock5FailUnexpected = 1;
constexpr int kSock5FailCredentials = 3;
constexpr int kSock5FailAnswer = 4;

enum Sock5Variant { kSock5CProxy = 1, kSock5SuperProxy = 2 };

// Negotiation steps, numbered as the owner's log and state know them.
enum Sock5Step {
    kSock5StepIdle = 0,
    kSock5StepGreeting = 1,     // greeting sent, waiting for the method answer
    kSock5StepCredentials = 2,  // credentials sent, waiting for their answer
    kSock5StepConnect = 3,      // target being resolved, or connect request sent
    kSock5StepOpen = 4,         // tunnel open: bytes pass through
};

enum Sock5Action {
    kSock5Wait,         // nothing to do until more bytes arrive
    kSock5Send,         // send Sock5Next::bytes to the proxy
    kSock5NeedAddress,  // resolve the target, then ConnectRequest()
    kSock5Open,         // tunnel open; Sock5Next::bytes are the server's first bytes
    kSock5Fail,         // give up: Sock5Next::code
};

// What a variant offers and accepts, the codes it fails with and the lines
// it logs (null: none). The texts never carry a credential.
struct Sock5VariantRules {
    Sock5Variant variant;
    // The greeting offers both methods; otherwise only the one the
    // credentials call for. The method answer must name an offered method.
    bool offersBoth;
    // User/password needs a user name and a password (else it cannot be sent).
    bool needsBothCredentials;
    // The credentials answer must carry version 01 or 05, not only status 00.
    bool checksCredentialsVersion;
    // A connect answer with a domain address is taken (when 10 bytes long).
    bool takesDomainReply;
    // A refused connect answer is logged with the check it failed.
    bool explainsReply;
    // Where a failure or a close before the open leads: a fresh connection
    // in that variant, or (its own variant) the owner hears of it.
    Sock5Variant fallback;

    int failMethod;              // method answer refused, greeting not sent
    int failCredentialsNotSent;  // credentials missing, too long or not sent
    int failCredentials;         // credentials refused
    int failReply;               // connect answer refused, request not sent
    int failUnexpected;          // bytes where no answer is due

    // Owner's lines (with one %s for "success"/"failed").
    const char16_t* greetingSent;
    const char16_t* credentialsSent;
    // The core's lines: at 800, but the refusals, credentialsMissing and
    // unexpected at 300.
    const char16_t* methodJudged;  // every judged method answer
    const char16_t* methodRefused;
    const char16_t* credentialsMissing;
    const char16_t* sendingCredentials;
    const char16_t* noCredentialsNeeded;
    const char16_t* credentialsJudged;
    const char16_t* credentialsRefused;
    const char16_t* credentialsAccepted;
    const char16_t* replyJudged;  // every judged connect answer
    const char16_t* replyRefused;
    const char16_t* replyAccepted;
    const char16_t* unexpected;
};

const Sock5VariantRules& Sock5RulesOf(Sock5Variant variant);

// One log line the owner writes for a transition (level 300 or 800).
struct Sock5LogLine {
    int level = 0;  // 0: no line
    const char16_t* text = nullptr;
};

struct Sock5Next {
    Sock5Action action = kSock5Wait;
    std::string bytes;
    // kSock5Fail: the variant's code (Sock5VariantRules).
    int code = 0;
    Sock5LogLine log[3];
};

class CSock5Negotiation {
public:
    CSock5Negotiation() = default;
    ~CSock5Negotiation();  // wipes the credentials it holds
    CSock5Negotiation(const CSock5Negotiation&) = delete;
    CSock5Negotiation& operator=(const CSock5Negotiation&) = delete;

    // True when a credential (ANSI bytes) fits its one-byte length field.
    static bool CredentialFits(const std::string& credential) {
        return credential.size() <= kSock5MaxCredentialBytes;
    }

    // Begins a negotiation of `variant` and returns its greeting. The
    // credentials are ANSI bytes that the caller checked with CredentialFits;
    // longer ones are never put on the wire (the negotiation fails instead).
    std::string Start(Sock5Variant variant, const std::string& user, const std::string& password);

    // Back to step 0 with nothing held.
    void Reset();

    // Appends bytes from the proxy (after the open, the caller passes them
    // straight on instead).
    void Feed(const char* data, size_t length);

    // What to do next.
    Sock5Next Next();

    // The connect request for an IPv4 address and port, both in network
    // byte order, once kSock5NeedAddress was given; then Next() again.
    std::string ConnectRequest(uint32_t address, uint16_t port);

    Sock5Variant Variant() const { return m_rules->variant; }
    const Sock5VariantRules& Rules() const { return *m_rules; }
    Sock5Step Step() const { return m_step; }
    // The method of a one-method greeting; 0 otherwise.
    uint8_t OfferedMethod() const { return m_offeredCount == 1 ? m_offered[0] : 0; }
    bool AwaitingAddress() const { return m_state == State::kAwaitAddress; }
    // Bytes of an answer that is not complete yet.
    size_t Pending() const { return m_buffer.size(); }

private:
    enum class State {
        kIdle,
        kAwaitMethod,
        kSendCredentials,
        kAwaitCredentials,
        kResolveTarget,
        kAwaitAddress,  // the caller is resolving the target
        kAwaitReply,
        kOpen,
        kFail,    // m_failCode is reported
        kFailed,  // nothing more is judged
    };

    // Each step judges what it needs, may fill `next`, and returns the state
    // it leads to (its own while it waits for bytes).
    State DoAwaitMethod(Sock5Next& next);
    State DoSendCredentials(Sock5Next& next);
    State DoAwaitCredentials(Sock5Next& next);
    State DoResolveTarget(Sock5Next& next);
    State DoAwaitAddress(Sock5Next& next);
    State DoAwaitReply(Sock5Next& next);
    State DoFail(Sock5Next& next);
    State Refuse(int code);
    // The connect answer's length for a type that is taken (IPv4 or domain);
    // 0 while the name length of a domain answer has not arrived.
    size_t ReplySize(uint8_t type) const;
    bool Offered(uint8_t method) const;
    void Take(size_t n) { m_buffer.erase(0, n); }

    const Sock5VariantRules* m_rules = &Sock5RulesOf(kSock5CProxy);
    State m_state = State::kIdle;
    Sock5Step m_step = kSock5StepIdle;
    uint8_t m_offered[kSock5MaxOfferedMethods] = {};
    size_t m_offeredCount = 0;
    int m_failCode = 0;
    std::string m_user;
    std::string m_password;
    std::string m_buffer;
};

}  // namespace Qorva
