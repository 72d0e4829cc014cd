// The last-good-address flag: "LastSucceed" in the server list's dynamic INI
// file (section "DirServer"), beside the connector manager's remembered
// server. A remembered server is trusted at the next start only when the
// run that remembered it also completed a directory exchange.
//
// CDirInfo calls them with the resolved path of "config\dirserver.xml", the
// same path it hands LoadServers:
//
//   Initialize: BeginCheckLastAddr(path);  before m_connector->LoadServers(path, u"DirServer")
//   an exchange completed (request list empty): EndCheckLastAddr(path);
//
// Neither creates the INI file (the manager does on its first success); a
// null or empty path, or one without a directory or file name, counts as no
// file. Both only log then. Write failures are ignored.
#pragma once
#include "platform/types.h"

namespace Qorva {

// Logs the INI path. With the file: reads LastSucceed (default 0); 1 becomes
// 0 (the remembered server stays); anything else clears successfulserverid
// and, when that write worked, successfulport, so that the manager does not
// prefer a server no exchange was completed with.
void BeginCheckLastAddr(LPCWSTR serverListPath);

// Logs the INI path; with the file, LastSucceed becomes 1.
void EndCheckLastAddr(LPCWSTR serverListPath);

}  // namespace Qorva
