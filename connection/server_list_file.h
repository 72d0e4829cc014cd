// The connector manager's files: the server list (XML, read through the XML
// parser component 1121) and the last-success file (INI) beside it.
//
// How the manager uses them:
//
//   // LoadServers, after resolving path (absolute) and storing the section:
//   MakeDynamicIniPath(m_szFile, m_szDynamicFile, kServerListPathChars);
//   switch (ReadServerListFile(m_xmlParser, m_szFile, m_szSection, &m_servers)) {
//   case ServerListRead::Loaded: ... reliable UDP, DumpInfo; result 1
//   case ServerListRead::Unreadable: FireEvent OnConnectFail(kStatusServerListUnreadable); result 0
//   case ServerListRead::NoSection: result 0 (no event)
//   }
//   // ReadLastSuccessServer(id, port) / WriteLastSuccessServer(id, port):
//   return ReadLastSuccessRecord(m_szDynamicFile, m_szSection, id, port, &m_nTransport);
//   return WriteLastSuccessRecord(m_szDynamicFile, m_szSection, id, port, m_nTransport);
//
// The functions log the manager's lines ("[CConnectorManager::...]") and
// hold no state; everything lives in the manager's ServerTable and paths.
// Single-threaded, on the manager's thread.
#pragma once
#include <cstdint>

#include "platform/types.h"
#include "runtime/component.h"
#include "runtime/i_tinyxml_parser.h"

namespace Qorva {

constexpr int kServerTableSize = 32;       // entries of the server table
constexpr int kServerPortSlots = 10;       // common ports copied into every entry
constexpr int kServerHostChars = 32;       // host buffer; hosts of 32+ characters are refused
constexpr int kServerListPathChars = 520;  // server-list and last-success file paths
constexpr int kDefaultSectionTimeOut = 60000;
constexpr int kDefaultTotalTimeOut = 300000;
constexpr uint16_t kDefaultServerPort = 443;  // used while the port count is 0

// One entry of the manager's server table.
struct ServerEntry {
    int32_t inUse;      // 1 when the entry holds a server with a host
    int32_t serverId;   // position + 1 for servers from the file
    int32_t catalogId;  // "catalog" attribute, 0 when absent
    uint32_t ipv4;      // never filled; shown by DumpInfo only
    WCHAR host[kServerHostChars];
    int32_t ports[kServerPortSlots];  // 0 = no port
};

// What the server list sets in the manager. Construct once with the
// defaults; ReadServerListFile changes only what the file gives (a file
// without "portlist" keeps the port count, one without "DetectPort" keeps
// the detect port) and nothing when the list is not Loaded, and
// AddServers / RandomMix work on the same table.
struct ServerTable {
    ServerEntry entries[kServerTableSize] = {};
    int count = 0;      // entries read from "count" (at most 32), or added
    int portCount = 0;  // ports of the port list in use (at most 10)
    int sectionTimeOut = kDefaultSectionTimeOut;  // ms per attempt
    int totalTimeOut = kDefaultTotalTimeOut;      // ms per Connect
    int detectPort = 0;                           // UDP port of the speed probe
};

enum class ServerListRead {
    Loaded,      // the section with a positive "count" was read (servers may still be none)
    NoSection,   // no "Server" root, no section element, or "count" missing or <= 0
    Unreadable,  // the file did not load, even after restoring its ".backup" copy
};

// Reads the server list at `path` (absolute, as the manager resolved it),
// section element `section` (element names ignoring case, attribute names
// exact). A read-only file is made writable first. When the first load
// fails, *parser is replaced by a fresh component, "[CConnectorManager::
// LoadServerInfo]Load File %s fail!" is logged, path + ".backup" is copied
// over the file and the file loaded again; the failed file is kept first as
// path + ".broken", unless it is the backup's copy already. *parser must
// hold a parser (a null one counts as a failed load). Null arguments give
// Unreadable.
ServerListRead ReadServerListFile(TQorvaPtr<ITinyXMLParser>& parser, LPCWSTR path, LPCWSTR section,
                                  ServerTable* table);

// The last-success file of a server list: its directory, "\", its file name
// without extension, "dynamic.ini" ("C:\cfg\dirserver.xml" gives
// "C:\cfg\dirserverdynamic.ini"). A relative path is taken relative to the
// module directory. 0, out empty, when a part is missing or it does not fit.
int MakeDynamicIniPath(LPCWSTR serverListPath, LPWSTR out, int size);

// ReadLastSuccessServer: without the file 0 and nothing touched. Otherwise
// *id and *port get "successfulserverid" and "successfulport" (0 when
// absent), *transport becomes 1 when "successfultype" is 1 (it is left alone
// otherwise), and "successfultype" is written back as 0: a reliable-UDP
// preference serves one connect. 1 when both id and port are non-zero.
int ReadLastSuccessRecord(LPCWSTR iniPath, LPCWSTR section, int* id, uint16_t* port,
                          int* transport);

// WriteLastSuccessServer: writes id, port and the transport (0 TCP, 1
// reliable UDP; always 0 when id or port is 0, since a cleared record is no
// reliable-UDP success) in one replacement of the file; creates file and
// section. Non-zero when written; 0 when the write fails, which leaves the
// old record whole.
int WriteLastSuccessRecord(LPCWSTR iniPath, LPCWSTR section, int id, uint16_t port, int transport);

}  // namespace Qorva
