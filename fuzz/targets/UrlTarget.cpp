// The HTTP client's URL parser: scheme, host, port and path of any text.

#include "FuzzTargets.h"

#include <cstring>
#include <string>

#include "mfc/HTTPClient.h"

namespace
{
std::string Text(const CAceStr& s)
{
    return std::string(s.Data(), static_cast<size_t>(s.Length()));
}
} // namespace

int FuzzUrl(const uint8_t* data, size_t size)
{
    FuzzInit();
    // A URL is a C string: it ends at the first NUL.
    const std::string url(reinterpret_cast<const char*>(data),
                          strnlen(reinterpret_cast<const char*>(data), size));
    CHTTPClient client;
    client.ParseUrl(url.c_str());

    const std::string scheme = Text(client.m_strScheme);
    const std::string host = Text(client.m_strHost);
    const std::string path = Text(client.m_strPath);
    FUZZ_CHECK(scheme.size() >= 3 && scheme.compare(scheme.size() - 3, 3, "://") == 0);
    for (char c : scheme)
        FUZZ_CHECK(c < 'A' || c > 'Z');
    // A port outside 1-65535 is no port: it would reach another port once cut to 16 bits.
    FUZZ_CHECK(client.m_nPort >= 0 && client.m_nPort <= 65535);
    FUZZ_CHECK(host.empty() || url.find(host) != std::string::npos);
    // The path is the rest of the URL from a "/".
    if (!path.empty())
        FUZZ_CHECK(path[0] == '/' && url.size() >= path.size() &&
                   url.compare(url.size() - path.size(), path.size(), path) == 0);
    FUZZ_CHECK(client.m_bSecure == (scheme == "https://" ? 1 : 0));

    // A URL put together again from plain parts reads as the same parts.
    // Where the parser looks for the host and for a ":" that starts a port.
    const size_t schemeEnd = url.find("://");
    const size_t hostStart = schemeEnd != std::string::npos && schemeEnd >= 1 ? schemeEnd + 3 : 0;
    const size_t colon = url.find(':', hostStart);
    const bool explicitPort = colon != std::string::npos && colon >= 1;
    if (host.find_first_of(":/") != std::string::npos || path.find(':') != std::string::npos) return 0;
    std::string again = scheme + host;
    if (explicitPort) again += ":" + (client.m_nPort != 0 ? std::to_string(client.m_nPort) : std::string());
    again += path;
    CHTTPClient other;
    other.ParseUrl(again.c_str());
    FUZZ_CHECK(Text(other.m_strScheme) == scheme);
    FUZZ_CHECK(Text(other.m_strHost) == host);
    FUZZ_CHECK(Text(other.m_strPath) == path);
    FUZZ_CHECK(other.m_nPort == client.m_nPort);
    FUZZ_CHECK(other.m_bSecure == client.m_bSecure);
    return 0;
}
