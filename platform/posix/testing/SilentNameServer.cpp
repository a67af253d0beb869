#include "platform/SilentNameServer.h"

#include "PosixApi.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace platform
{
namespace
{
constexpr uint16_t kNameServerPort = 53;
// Each try picks another loopback address: other processes may hold one at the same time.
constexpr int kAddressTries = 32;
// A look-up waits this long for each of its tries (the resolver's largest values).
constexpr const char* kResolverOptions = "options timeout:30 attempts:5\n";

std::string Why(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool WriteTemporary(const std::string& text, std::string* path, std::string* why)
{
    char name[] = "/tmp/orvsock-resolver-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return *why = Why("mkstemp"), false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!ok) return *why = Why("write"), unlink(name), false;
    *path = name;
    return true;
}

bool BindOver(const std::string& file, const char* target, std::string* why)
{
    if (mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0) return true;
    *why = Why((std::string("bind mount over ") + target).c_str());
    return false;
}
} // namespace

SilentNameServer::~SilentNameServer()
{
    if (m_socket >= 0) close(static_cast<int>(m_socket));
}

bool SilentNameServer::Possible(std::string* why)
{
    if (geteuid() == 0) return true;
    // Without root a user namespace gives the mount, but port 53 stays out of reach unless
    // unprivileged ports begin at or below it.
    int start = 1024;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "r"))
    {
        if (std::fscanf(f, "%d", &start) != 1) start = 1024;
        std::fclose(f);
    }
    if (start <= kNameServerPort) return true;
    *why = "a name server on port 53 needs root (or ip_unprivileged_port_start <= 53)";
    return false;
}

bool SilentNameServer::Start(std::string* why)
{
    if (!Possible(why)) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return *why = Why("socket"), false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kNameServerPort);
    uint32_t seed = static_cast<uint32_t>(getpid()) * 2654435761u;
    bool bound = false;
    for (int i = 0; i < kAddressTries && !bound; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        // 127.x.y.z with none of x, y, z 0 or 255.
        const uint32_t host = (127u << 24) | ((1 + (seed >> 8) % 254) << 16) |
                              ((1 + (seed >> 16) % 254) << 8) | (1 + (seed >> 24) % 254);
        address.sin_addr.s_addr = htonl(host);
        bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (!bound && errno != EADDRINUSE) break;
    }
    if (!bound)
    {
        *why = Why("bind a loopback address at port 53");
        close(fd);
        return false;
    }
    m_socket = fd;

    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    std::string resolvConf, nsswitchConf;
    if (!WriteTemporary(std::string("nameserver ") + dotted + "\n" + kResolverOptions, &resolvConf, why))
        return false;
    if (!WriteTemporary("hosts: files dns\n", &nsswitchConf, why))
    {
        unlink(resolvConf.c_str());
        return false;
    }
    // The mounts stay in this namespace alone: private, never passed back to the system's.
    const int flags = geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    bool ok = unshare(flags) == 0;
    if (!ok) *why = Why("unshare");
    if (ok && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        *why = Why("make the mounts private");
        ok = false;
    }
    ok = ok && BindOver(resolvConf, "/etc/resolv.conf", why);
    // A system without the file looks host names up in the files and then by DNS anyway.
    if (ok && access("/etc/nsswitch.conf", F_OK) == 0) ok = BindOver(nsswitchConf, "/etc/nsswitch.conf", why);
    unlink(resolvConf.c_str());
    unlink(nsswitchConf.c_str());
    return ok;
}

bool SilentNameServer::QueryArrived(uint32_t ms)
{
    if (m_socket < 0) return false;
    pollfd p{};
    p.fd = static_cast<int>(m_socket);
    p.events = POLLIN;
    if (poll(&p, 1, static_cast<int>(ms)) != 1 || !(p.revents & POLLIN)) return false;
    // Taken: the next call waits for a query that comes after this one.
    char datagram[512];
    while (recv(p.fd, datagram, sizeof datagram, MSG_DONTWAIT) >= 0)
    {
    }
    return true;
}
} // namespace platform
