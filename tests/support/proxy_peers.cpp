/*
 * Starts tinyproxy, squid or Apache as a child process, with a configuration written into the
 * PeerServer's own directory. What doesn't depend on the port (password files, the NTLM helper's
 * copy, the authentication directives) is prepared once; squid and Apache give up there with false
 * when their system account is absent or a password hash can't be made. The rest goes into a
 * lambda that PeerServer::Start calls with a port, again for each retry, so the configuration
 * always names the port being tried.
 */
#include "tests/support/proxy_peers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "tests/support/child_process.h"

namespace QorvaTest {
namespace {

// `user:hash` with the apr1 hash htpasswd would make; "" when openssl fails.
std::string HtpasswdLine(const std::string& user, const std::string& password) {
    ChildProcess hash;
    if (!hash.Start({"/usr/bin/openssl", "passwd", "-apr1", password}))
        return "";
    std::string line = hash.ReadAll();
    // A failed exit code or empty output both give "", so a line with no hash, such as `alice:`,
    // never reaches a password file.
    if (hash.Wait() != 0 || line.empty())
        return "";
    return user + ":" + line;
}

}  // namespace

bool StartTinyproxy(PeerServer* proxy, const std::string& basicUser,
                    const std::string& basicPassword) {
    // The stream is a temporary, closed at the end of its statement: the configuration is complete
    // on disk before the command line is returned and run.
    return proxy->Start([&](uint16_t port) -> std::vector<std::string> {
        std::ofstream(proxy->File("tinyproxy.conf"))
            << "Listen 127.0.0.1\nPort " << port << "\nTimeout 60\nLogLevel Info\n"
            << "PidFile \"" << proxy->File("tinyproxy.pid") << "\"\nLogFile \""
            << proxy->File("tinyproxy.log") << "\"\nAllow 127.0.0.1\n"
            << (basicUser.empty() ? "" : "BasicAuth " + basicUser + " " + basicPassword + "\n");
        // -d keeps tinyproxy in the foreground. PeerServer looks for the listening socket in the
        // process it started, so a server that detached itself would never count as ready.
        return {"/usr/bin/tinyproxy", "-d", "-c", proxy->File("tinyproxy.conf")};
    });
}

bool StartSquid(PeerServer* proxy, SquidAuth auth, const std::string& user,
                const std::string& password, const std::string& ntlmHelper) {
    passwd* proxyUser = getpwnam("proxy");
    if (!proxyUser)
        return false;
    const std::string dir = proxy->Dir();
    std::string authLines;
    if (auth == SquidAuth::kBasic) {
        const std::string line = HtpasswdLine(user, password);
        if (line.empty())
            return false;
        std::ofstream(dir + "/passwd") << line;
        authLines = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir +
                    "/passwd\nauth_param basic children 2 startup=1 idle=1\n"
                    "auth_param basic realm test\n";
    } else {
        // The helper runs as squid's user: a copy it may execute.
        std::string helper = dir + "/ntlm_gss_helper";
        std::ifstream in(ntlmHelper, std::ios::binary);
        if (!in)
            return false;
        std::ofstream(helper, std::ios::binary) << in.rdbuf();
        chmod(helper.c_str(), 0755);
        std::ofstream(dir + "/users.txt") << "DOM:" << user << ":" << password << "\n";
        // env sets NTLM_USER_FILE for the helper, since squid runs the program directly, with no
        // shell to take an assignment.
        authLines = "auth_param ntlm program /usr/bin/env NTLM_USER_FILE=" + dir + "/users.txt " +
                    helper +
                    "\nauth_param ntlm children 2 startup=1 idle=1\n"
                    "auth_param ntlm keep_alive on\n";
    }
    return proxy->Start([&](uint16_t port) -> std::vector<std::string> {
        std::ofstream(dir + "/squid.conf")
            << "http_port 127.0.0.1:" << port << "\nvisible_hostname localhost\n"
            << "pid_filename " << dir << "/squid.pid\ncache_log " << dir << "/cache.log\n"
            << "access_log stdio:" << dir << "/access.log\ncache_store_log none\n"
            << "coredump_dir " << dir << "\ncache deny all\ncache_mem 8 MB\n"
            << "dns_nameservers 127.0.0.1\npinger_enable off\nicp_port 0\nhtcp_port 0\n"
            << "shutdown_lifetime 0 seconds\nacl to_lo dst 127.0.0.0/8\n"
            << "http_access deny !to_lo\n"
            << authLines << "acl authed proxy_auth REQUIRED\n"
            << "http_access allow localhost authed\nhttp_access deny all\n";
        // Squid switches to its user before it opens its logs.
        for (const char* name : {"", "/passwd", "/users.txt", "/ntlm_gss_helper", "/squid.conf"})
            chown((dir + name).c_str(), proxyUser->pw_uid, proxyUser->pw_gid);
        // Squid names its shared memory after its service name: with the one
        // default, a squid that starts while another test's runs dies at once
        // ("shm_open(/squid-cf__metadata.shm): (17) File exists").
        static std::atomic<int> started{0};
        // The pid separates test processes and the counter separates starts within one, retries
        // included: process 1234 gives qv1234n1, then qv1234n2.
        const std::string service =
            "qv" + std::to_string(getpid()) + "n" + std::to_string(++started);
        // The trailing "-" ends the number: qv1234n1- doesn't match the files of qv1234n10.
        proxy->RemoveSharedMemoryWhenStopped(service + "-");
        // -d 1: its fatal errors reach stderr.txt, which the tests show.
        return {"/usr/sbin/squid", "-N", "-d", "1", "-n", service, "-f", dir + "/squid.conf"};
    });
}

// Takes an ApacheServer because its destructor sends SIGTERM before the base destructor's SIGKILL.
bool StartApache(ApacheServer* proxy, const std::vector<int>& allowConnect,
                 const std::string& basicUser, const std::string& basicPassword) {
    passwd* worker = getpwnam("www-data");
    if (!worker)
        return false;
    const std::string dir = proxy->Dir();
    // The children run as www-data: they read the password file through it.
    chmod(dir.c_str(), 0755);
    std::string authLines;
    if (!basicUser.empty()) {
        const std::string line = HtpasswdLine(basicUser, basicPassword);
        if (line.empty())
            return false;
        std::ofstream(dir + "/htpasswd") << line;
        chmod((dir + "/htpasswd").c_str(), 0644);
        authLines =
            "<Proxy \"*\">\nAuthType Basic\nAuthName \"test\"\nAuthBasicProvider file\n"
            "AuthUserFile " +
            dir + "/htpasswd\nRequire valid-user\n</Proxy>\n";
    }
    std::string ports;
    // {443, 8443} becomes " 443 8443"; the leading space separates the list from AllowCONNECT.
    for (int port : allowConnect) ports += " " + std::to_string(port);
    return proxy->Start([&](uint16_t port) -> std::vector<std::string> {
        const std::string modules = "/usr/lib/apache2/modules/";
        // The stream is a local of the lambda, so it is flushed and closed on return, before the
        // server starts.
        std::ofstream conf(dir + "/httpd.conf");
        conf << "ServerRoot " << dir << "\nDefaultRuntimeDir " << dir << "\nPidFile " << dir
             << "/httpd.pid\nListen 127.0.0.1:" << port
             << "\nServerName localhost\nUser www-data\nGroup www-data\n";
        // The modules load before the directives they define, such as ProxyRequests and
        // AllowCONNECT, and proxy before proxy_connect, which builds on it. "proxy" gives
        // `LoadModule proxy_module /usr/lib/apache2/modules/mod_proxy.so`.
        for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core",
                                   "authz_user", "auth_basic", "proxy", "proxy_connect"})
            conf << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
        // %u is "-" when no user logged in, and %>s is the final status.
        conf << "ErrorLog " << dir << "/error.log\nLogFormat \"%h %u \\\"%r\\\" %>s\" peer\n"
             << "CustomLog " << dir << "/access.log peer\nProxyRequests On\nAllowCONNECT" << ports
             << "\n"
             << authLines;
        return {"/usr/sbin/apache2", "-f", dir + "/httpd.conf", "-DFOREGROUND"};
    });
}

}  // namespace QorvaTest
