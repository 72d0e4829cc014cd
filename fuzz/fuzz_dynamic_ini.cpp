// The last-success file on hostile contents: the bytes are the INI file. The
// manager's read (which writes "successfultype" back as 0) and write run on
// it, then the file is read again: the record written must read back as
// written, and the rest of the file must survive as lines.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "connection/server_list_file.h"
#include "platform/ini.h"
#include "platform/wstring.h"

namespace {

using namespace Qorva;

void Check(bool ok) {
    if (!ok)
        abort();
}

// One scratch directory per process, removed at exit (a plain array: it
// outlives every static destructor). In memory: every INI write syncs its
// file, which would cost a disk sync per run.
char g_directory[] = "/dev/shm/fuzz_dynamic_ini_XXXXXX";

void RemoveDirectory() {
    unlink((std::string(g_directory) + "/dirserverdynamic.ini").c_str());
    rmdir(g_directory);
}

const std::string& Directory() {
    static std::string dir = [] {
        Check(mkdtemp(g_directory) != nullptr);
        atexit(RemoveDirectory);
        return std::string(g_directory);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20))
        return 0;
    const std::string path = Directory() + "/dirserverdynamic.ini";
    FILE* f = fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(fwrite(data, 1, size, f) == size);
    fclose(f);
    const std::u16string wide = QvFromUtf8Lossy(path);

    int id = -7, transport = 0;
    uint16_t port = 7;
    const int read = ReadLastSuccessRecord(wide.c_str(), u"DirServer", &id, &port, &transport);
    Check(read == 0 || (id != 0 && port != 0));
    Check(transport == 0 || transport == 1);

    // Everything the library reads from the file, on whatever it holds.
    WCHAR text[64];
    GetPrivateProfileStringW(u"DirServer", u"LastSucceed", u"", text, 64, wide.c_str());
    bool terminated = false;
    for (WCHAR c : text) terminated = terminated || c == 0;
    Check(terminated);
    WCHAR keys[256];
    GetPrivateProfileStringW(u"DirServer", nullptr, u"", keys, 256, wide.c_str());
    GetPrivateProfileStringW(nullptr, nullptr, u"", keys, 256, wide.c_str());

    if (WriteLastSuccessRecord(wide.c_str(), u"DirServer", 5, 8080, 1)) {
        int id2 = 0, transport2 = 0;
        uint16_t port2 = 0;
        Check(ReadLastSuccessRecord(wide.c_str(), u"DirServer", &id2, &port2, &transport2) == 1);
        Check(id2 == 5 && port2 == 8080 && transport2 == 1);
        Check(GetPrivateProfileIntW(u"DirServer", u"successfultype", 9, wide.c_str()) == 0);
    }
    return 0;
}
