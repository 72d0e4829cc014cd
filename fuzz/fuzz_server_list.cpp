// The server list on hostile files: the bytes are the file (plain XML) and
// the section name comes from the first byte, so both the default section
// and other letter cases are reached. Whatever the file holds, the table
// stays within its limits and every host is terminated inside its buffer.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "config/txml_parser.h"
#include "connection/server_list_file.h"
#include "platform/wstring.h"
#include "runtime/registry.h"

namespace {

using namespace Qorva;

void Check(bool ok) {
    if (!ok)
        abort();
}

// One scratch directory per process, removed at exit (a plain array: it
// outlives every static destructor). In memory: every INI write syncs its
// file, which would cost a disk sync per run.
char g_directory[] = "/dev/shm/fuzz_server_list_XXXXXX";

void RemoveDirectory() {
    unlink((std::string(g_directory) + "/dirserver.xml").c_str());
    rmdir(g_directory);
}

const std::string& Directory() {
    static std::string dir = [] {
        Check(mkdtemp(g_directory) != nullptr);
        atexit(RemoveDirectory);
        RegisterComponentFactory(TXMLParserComponentID, TComponentFactory<CTXMLParser>);
        LibraryAttach(nullptr);
        return std::string(g_directory);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QORVA_LOG_FILE", "/dev/null", 0);
    setenv("QORVA_LOG_LEVEL", "0", 0);  // lines cost more than the reading
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1 << 20))
        return 0;
    const std::string path = Directory() + "/dirserver.xml";
    FILE* f = fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(fwrite(data + 1, 1, size - 1, f) == size - 1);
    fclose(f);
    static const char16_t* const sections[] = {u"DirServer", u"dirserver", u"S"};
    const char16_t* section = sections[data[0] % 3];

    TQorvaPtr<ITinyXMLParser> parser;
    Check(parser.CreateInstance(TXMLParserComponentID));
    ServerTable table;
    const std::u16string wide = QvFromUtf8Lossy(path);
    const ServerListRead read = ReadServerListFile(parser, wide.c_str(), section, &table);
    Check(read == ServerListRead::Loaded || read == ServerListRead::NoSection ||
          read == ServerListRead::Unreadable);
    Check(table.count >= 0 && table.count <= kServerTableSize);
    Check(table.portCount >= 0 && table.portCount <= kServerPortSlots);
    for (const ServerEntry& entry : table.entries) {
        bool terminated = false;
        for (WCHAR c : entry.host) terminated = terminated || c == 0;
        Check(terminated);
        Check(entry.inUse == 0 || entry.host[0] != 0);
    }
    return 0;
}
