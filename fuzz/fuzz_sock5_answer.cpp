// The SOCKS5 answer handlers of both variants on hostile proxies. The first
// byte picks the credentials and how the rest is cut into deliveries; each
// delivery sits in an exact-size buffer so a one-byte overread is caught.
// Checked: the failure codes are the variant's own, nothing is judged after
// a failure or the open, the credentials message is exactly what was given,
// and the server's bytes handed on with the open are the input's tail.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/status_codes.h"
#include "transport/sock5_negotiation.h"

namespace {

using namespace Qorva;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void Run(Sock5Variant variant, const uint8_t* data, size_t size) {
    const uint8_t control = data[0];
    const std::string user = (control & 1) ? "bob" : "";
    const std::string password = (control & 2) ? "pw123" : "";
    const size_t chunk = 1 + ((control >> 2) & 15);  // 1..16 bytes per delivery
    const std::string expectedCredentials = std::string("\x01") + static_cast<char>(user.size()) +
                                            user + static_cast<char>(password.size()) + password;

    CSock5Negotiation n;
    const std::string greeting = n.Start(variant, user, password);
    Check(greeting.size() == (variant == kSock5CProxy ? 3u : 4u));
    size_t fed = 0;
    bool ended = false;
    for (size_t at = 1; at < size && !ended; at += chunk) {
        const size_t length = std::min(chunk, size - at);
        std::vector<char> delivery(data + at, data + at + length);
        n.Feed(delivery.data(), delivery.size());
        fed += length;
        for (int guard = 0; guard < 8 && !ended; ++guard) {
            Sock5Next next = n.Next();
            if (next.action == kSock5Wait)
                break;
            switch (next.action) {
                case kSock5Send:
                    Check(next.bytes == expectedCredentials);
                    Check(n.Step() == kSock5StepCredentials);
                    break;
                case kSock5NeedAddress: {
                    Check(n.AwaitingAddress());
                    const std::string request = n.ConnectRequest(0x0100007F, 0x5000);
                    Check(request.size() == kSock5ConnectRequestSize);
                    break;
                }
                case kSock5Open:
                    Check(n.Step() == kSock5StepOpen);
                    // The tail of what was fed, never more.
                    Check(next.bytes.size() <= fed);
                    Check(std::memcmp(next.bytes.data(), data + at + length - next.bytes.size(),
                                      next.bytes.size()) == 0);
                    ended = true;
                    break;
                case kSock5Fail:
                    if (variant == kSock5CProxy)
                        Check(next.code == static_cast<int>(kStatusSocks5Refused));
                    else
                        Check(next.code == kSock5FailAnswer || next.code == kSock5FailCredentials ||
                              next.code == kSock5FailUnexpected ||
                              next.code == kSock5FailCredentialsNotSent);
                    ended = true;
                    break;
                case kSock5Wait:
                    break;
            }
            for (const Sock5LogLine& line : next.log)
                Check(line.level == 0 || line.text != nullptr);
        }
        Check(n.Pending() <= fed);
    }
    if (ended) {
        // Nothing more is judged.
        n.Feed("\x05\x00", 2);
        Check(n.Next().action == kSock5Wait);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    Run(kSock5CProxy, data, size);
    Run(kSock5SuperProxy, data, size);
    return 0;
}
