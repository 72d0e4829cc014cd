// The host interface (include/qorva_host.h): thin, exception-proof entries
// onto the platform layer's queue of the calling thread and its module
// directory.
#include "platform/message.h"
#include "platform/module.h"
#include "qorva_host.h"

#define QORVA_HOST_EXPORT extern "C" __attribute__((visibility("default")))

QORVA_HOST_EXPORT int QorvaPumpMessages(unsigned timeoutMs) {
    try {
        return QvPumpMessages(timeoutMs);
    } catch (...) {
        return 0;  // an exception from a window procedure stops here
    }
}

QORVA_HOST_EXPORT int QorvaMessageFd(void) {
    try {
        return QvMessageFd();
    } catch (...) {
        return -1;
    }
}

QORVA_HOST_EXPORT int QorvaSetModuleDirectory(const char16_t* dir) {
    try {
        return QvSetModuleDirectory(dir) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
