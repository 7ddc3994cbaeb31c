#include "serial/port_watch.h"

#include <algorithm>

namespace qd {

namespace {

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool IsHex4(const std::string& s)
{
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Glob match with '*' and '?', iterative with one back-track point.
bool Glob(const std::string& pattern, const std::string& text)
{
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

std::string AdapterKey(const AdapterIdentity& i, const std::string& device)
{
    // The by-id link first: it tells the ports of one multi-port adapter
    // (one USB serial number, an interface each) apart.
    if (!i.m_ByIdPath.empty())
        return "by-id:" + i.m_ByIdPath;
    if (!i.m_VendorId.empty() && !i.m_ProductId.empty() && !i.m_Serial.empty())
        return "usb:" + Lower(i.m_VendorId) + ":" + Lower(i.m_ProductId) + ":" + i.m_Serial;
    return "device:" + device;
}

bool HasAdapterIdentity(const AdapterIdentity& i)
{
    return !i.m_ByIdPath.empty() || (!i.m_VendorId.empty() && !i.m_ProductId.empty());
}

std::string WatchedPort::Key() const { return AdapterKey(m_Identity, m_Device); }

bool WatchedPort::operator==(const WatchedPort& o) const
{
    return m_Port == o.m_Port && m_Device == o.m_Device && m_Identity.m_ByIdPath == o.m_Identity.m_ByIdPath &&
           m_Identity.m_VendorId == o.m_Identity.m_VendorId && m_Identity.m_ProductId == o.m_Identity.m_ProductId &&
           m_Identity.m_Serial == o.m_Identity.m_Serial && m_Identity.m_Name == o.m_Identity.m_Name;
}

std::vector<WatchedPort> SnapshotPorts(PortCatalog& catalog)
{
    std::vector<WatchedPort> ports;
    if (!catalog.OpenList())
        return ports;
    for (uint32_t i = 0;; ++i) {
        char name[512];
        char data[64];
        const long rc = catalog.EnumValue(i, name, sizeof name, data, sizeof data);
        if (rc == PORT_LIST_MORE_DATA)
            continue;
        if (rc != 0)
            break;
        const std::string com = data;
        int port = 0;
        if (com.size() > 3 && com.compare(0, 3, "COM") == 0 &&
            com.find_first_not_of("0123456789", 3) == std::string::npos && com.size() <= 6)
            port = std::stoi(com.substr(3));
        if (port <= 0 || std::any_of(ports.begin(), ports.end(), [port](const WatchedPort& w) { return w.m_Port == port; }))
            continue;
        ports.push_back({port, name, catalog.Identity(port)});
    }
    catalog.CloseList();
    return ports;
}

PortChanges ComparePorts(const std::vector<WatchedPort>& before, const std::vector<WatchedPort>& now)
{
    auto sameIn = [](const std::vector<WatchedPort>& list, const WatchedPort& p) {
        return std::any_of(list.begin(), list.end(),
                           [&p](const WatchedPort& q) { return q.Key() == p.Key() && q.m_Device == p.m_Device; });
    };
    PortChanges c;
    for (const WatchedPort& p : before)
        if (!sameIn(now, p))
            c.m_Removed.push_back(p);
    for (const WatchedPort& p : now)
        if (!sameIn(before, p))
            c.m_Added.push_back(p);
    return c;
}

std::optional<PortMatch> ParsePortMatch(const std::string& text, std::string* error)
{
    PortMatch m;
    const size_t colon = text.find(':');
    if (colon == 4 && text.size() == 9 && IsHex4(text.substr(0, 4)) && IsHex4(text.substr(5))) {
        m.m_VendorId = Lower(text.substr(0, 4));
        m.m_ProductId = Lower(text.substr(5));
        return m;
    }
    // A pattern of wildcards alone ('*', '?*', '??????????') takes every
    // port there is, built-in ones included, as no --match would.
    if (text.find_first_not_of("*?") == std::string::npos) {
        if (error)
            *error = "--match needs VID:PID (such as 0403:6001) or a pattern with a character besides '*' and '?'";
        return std::nullopt;
    }
    m.m_Pattern = text;
    return m;
}

bool PortMatches(const PortMatch& match, const WatchedPort& port)
{
    if (!match.m_VendorId.empty())
        return Lower(port.m_Identity.m_VendorId) == match.m_VendorId && Lower(port.m_Identity.m_ProductId) == match.m_ProductId;
    for (const std::string* s : {&port.m_Device, &port.m_Identity.m_ByIdPath, &port.m_Identity.m_Name})
        if (!s->empty() && Glob(match.m_Pattern, *s))
            return true;
    return false;
}

} // namespace qd
