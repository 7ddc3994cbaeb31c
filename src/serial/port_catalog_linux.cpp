#include "serial/port_catalog_linux.h"

#include "serial/network_port.h"
#include "serial/open_failure_hint.h"
#include "serial/serial_ports.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qd {

namespace {

struct TtyRange {
    const char* prefix;
    int firstPort;
    int count;
};

// The ranges must not overlap each other or the extra slots: lookups take the first match and try
// fixed names before extras. They cover ports 1 to 4, 5 to 12 and 13 to 18.
constexpr TtyRange RANGES[] = {
    {"ttyS", 1, 4},
    {"ttyUSB", 5, 8},
    {"ttyACM", 13, 6},
};

// Reads a small sysfs attribute; false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string* out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char buffer[256];
    // One read is enough for a short attribute; anything beyond 256 bytes is cut off. An empty
    // file counts as success and gives an empty string.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n < 0)
        return false;
    out->assign(buffer, static_cast<size_t>(n));
    return true;
}

// A sysfs text attribute without its line end; empty when it is not there.
std::string ReadAttribute(const std::string& path)
{
    std::string value;
    if (!ReadSmallFile(path, &value))
        return std::string();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
        value.pop_back();
    return value;
}

// How far above a tty's device the USB device may sit (port, interface, device).
constexpr int USB_DEVICE_SEARCH_DEPTH = 4;

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows every symbolic link. The result is empty when the path does not exist, which includes a
// link whose target is gone; callers use that as their test for an absent device.
std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return std::string();
    return buffer;
}

// A device named by the user is offered only when it opens as a terminal
// line: /dev/tty without a controlling terminal, /dev/null and the like are
// character devices too but no serial line. A line held exclusively by
// another program is still one.
bool OpensAsSerialLine(const std::string& path)
{
    // O_NOCTTY keeps the line from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier signal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    const bool line = ::isatty(fd) == 1;
    ::close(fd);
    return line;
}

// What every by-id name of a USB adapter shares: the bus word before, the
// interface (and port) after.
constexpr const char* BY_ID_BUSES[] = {"usb-", "pci-", "platform-"};
constexpr const char* BY_ID_FOLDER = "/serial/by-id/";

// Accepts hexadecimal digits, whatever the name says, so "-if0a" is recognised too. An empty range
// is refused, so a bare "-if" or "-port" at the end of a name stays.
bool AllDigits(const std::string& s, size_t from, size_t to)
{
    if (from >= to)
        return false;
    for (size_t i = from; i < to; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

} // namespace

// The label of a /dev/serial/by-id link (declared in the header): its name without the shared parts,
// so what is left (maker, model, serial number) tells adapters apart even
// when the dialog has to shorten it: "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
// is "FTDI_FT232R_USB_UART_A50285BI".
std::string ByIdLabel(const std::string& name)
{
    std::string s = name;
    for (const char* bus : BY_ID_BUSES) {
        const size_t len = std::strlen(bus);
        if (s.size() > len && s.compare(0, len, bus) == 0) {
            s = s.substr(len);
            break;
        }
    }
    // The port suffix has to go before the interface suffix, since each is removed only when
    // digits run from it to the end: in "X-if00-port0" the text after "-if" is "00-port0" and
    // would not match until "-port0" is gone.
    const size_t port = s.rfind("-port");
    if (port != std::string::npos && AllDigits(s, port + 5, s.size()))
        s.erase(port);
    const size_t interface = s.rfind("-if");
    if (interface != std::string::npos && interface > 0 && AllDigits(s, interface + 3, s.size()))
        s.erase(interface);
    return s.empty() ? name : s;
}

// Port 7 lies in the range that starts at 5, so it is "ttyUSB2". Ports outside the ranges give an
// empty string, which callers take as the sign to look among the extras.
std::string FixedTtyName(int port)
{
    for (const TtyRange& r : RANGES)
        if (port >= r.firstPort && port < r.firstPort + r.count)
            return r.prefix + std::to_string(port - r.firstPort);
    return std::string();
}

// The inverse of FixedTtyName: "ttyUSB3" has index 3 in the range from 5 and gives port 8. A name
// beyond its range, such as "ttyUSB8" or "ttyS4", gives 0. The limit of two digits also keeps atoi
// far from overflow.
int PortOfTtyName(const std::string& name)
{
    for (const TtyRange& r : RANGES) {
        const size_t len = std::strlen(r.prefix);
        if (name.size() <= len || name.compare(0, len, r.prefix) != 0)
            continue;
        const std::string digits = name.substr(len);
        // "ttyS01" is not ttyS1: only the kernel's own spelling counts.
        if (digits.size() > 2 || (digits.size() > 1 && digits[0] == '0'))
            return 0;
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return 0;
        const int index = std::atoi(digits.c_str());
        return index < r.count ? r.firstPort + index : 0;
    }
    return 0;
}

LinuxPortCatalog::LinuxPortCatalog(std::string sysClassTty, std::string devFolder)
    : m_SysClassTty(std::move(sysClassTty)), m_DevFolder(std::move(devFolder))
{
}

bool LinuxPortCatalog::SysfsSaysPresent(const std::string& ttyName) const
{
    const std::string entry = m_SysClassTty + "/" + ttyName;
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0)
        return false; // dangling or unreadable
    if (ttyName.compare(0, 6, "ttyUSB") == 0 || ttyName.compare(0, 6, "ttyACM") == 0)
        return true; // USB adapters and modems exist only while plugged in

    // The 8250 driver registers ttyS0-3 whether or not a UART answers there;
    // a real one has a bound driver and a port type other than 0 (unknown).
    if (::stat((entry + "/device/driver").c_str(), &st) != 0)
        return false;
    std::string type;
    // errno is still the one left by the failed open in ReadSmallFile, so no other call may come
    // between the two.
    if (!ReadSmallFile(entry + "/type", &type))
        return errno == ENOENT; // no type attribute: trust the driver link
    char* end = nullptr;
    const long value = std::strtol(type.c_str(), &end, 10);
    if (end == type.c_str())
        return false;
    return value != 0;
}

// Two attempts are made. The resolved path comes first, so a by-id link to /dev/ttyUSB0 gives port
// 5 like the node itself. The plain text of the path is tried next, which still finds the number
// of a fixed name whose node is absent. Names in subfolders of the device folder do not count.
int LinuxPortCatalog::FixedPortOfPath(const std::string& path) const
{
    const std::string real = RealPath(path);
    const std::string devReal = RealPath(m_DevFolder);
    if (!real.empty() && !devReal.empty() && real.size() > devReal.size() + 1 &&
        real.compare(0, devReal.size(), devReal) == 0 && real[devReal.size()] == '/') {
        const std::string rest = real.substr(devReal.size() + 1);
        if (rest.find('/') == std::string::npos)
            return PortOfTtyName(rest);
    }
    if (path.size() > m_DevFolder.size() + 1 && path.compare(0, m_DevFolder.size(), m_DevFolder) == 0 &&
        path[m_DevFolder.size()] == '/') {
        const std::string rest = path.substr(m_DevFolder.size() + 1);
        if (rest.find('/') == std::string::npos)
            return PortOfTtyName(rest);
    }
    return 0;
}

int LinuxPortCatalog::AddExtraDevice(const std::string& path)
{
    if (path.empty())
        return 0;
    // A device that has a fixed number must not use up an extra slot as well.
    if (const int fixed = FixedPortOfPath(path))
        return fixed;
    for (size_t i = 0; i < m_Extras.size(); ++i)
        if (m_Extras[i] == path)
            return FIRST_EXTRA_PORT + static_cast<int>(i);
    // A slot's number is its index in m_Extras, so entries must not be removed or reordered while
    // port numbers are in use. Whether the device exists is not checked here but in OpenList.
    if (m_Extras.size() >= static_cast<size_t>(EXTRA_PORT_COUNT))
        return 0;
    m_Extras.push_back(path);
    return FIRST_EXTRA_PORT + static_cast<int>(m_Extras.size()) - 1;
}

// Splits the list at colons and skips empty pieces. The result counts accepted pieces, not new
// slots: a repeated path or one with a fixed number counts too. A path that itself contains a
// colon has to go through AddExtraDevice.
int LinuxPortCatalog::AddExtraDevices(const std::string& list)
{
    int taken = 0;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start && AddExtraDevice(list.substr(start, end - start)) != 0)
            ++taken;
        start = end + 1;
    }
    return taken;
}

bool LinuxPortCatalog::OpenList()
{
    m_Entries.clear();
    std::vector<std::pair<int, Entry>> found;

    // The numbered slots are a mapping on top of the ports by name: each
    // port the system lists whose node lies in a fixed range.
    struct stat tty {};
    bool listed = ::stat(m_SysClassTty.c_str(), &tty) == 0 && S_ISDIR(tty.st_mode);
    for (const PortEntry& p : ListTtyPorts(m_SysClassTty, m_DevFolder)) {
        const int port = PortOfTtyName(p.m_Name.substr(m_DevFolder.size() + 1));
        if (port != 0)
            found.push_back({port, {p.m_Name, "COM" + std::to_string(port)}});
    }
    for (size_t i = 0; i < m_Extras.size(); ++i) {
        // A network port is there as long as it is named: whether its server
        // answers shows when it is opened.
        if (IsNetworkPortName(m_Extras[i])) {
            listed = true;
            const int port = FIRST_EXTRA_PORT + static_cast<int>(i);
            found.push_back({port, {m_Extras[i], "COM" + std::to_string(port)}});
            continue;
        }
        struct stat st {};
        // A device this user may not open is no port to offer: its button
        // stays grey, and its tooltip says why (AccessProblem).
        if (::stat(m_Extras[i].c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || AccessError(m_Extras[i]) == EACCES ||
            !OpensAsSerialLine(m_Extras[i]))
            continue;
        listed = true;
        const int port = FIRST_EXTRA_PORT + static_cast<int>(i);
        found.push_back({port, {m_Extras[i], "COM" + std::to_string(port)}});
    }

    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& f : found)
        m_Entries.push_back(std::move(f.second));
    return listed;
}

long LinuxPortCatalog::EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize)
{
    if (index >= m_Entries.size())
        return PORT_LIST_NO_MORE_ITEMS;
    const Entry& e = m_Entries[index];
    // The added 1 is room for the terminating zero. A value that does not fit is refused whole,
    // never cut short.
    if (!name || !data || e.path.size() + 1 > nameSize || e.data.size() + 1 > dataSize)
        return PORT_LIST_MORE_DATA;
    std::memcpy(name, e.path.c_str(), e.path.size() + 1);
    std::memcpy(data, e.data.c_str(), e.data.size() + 1);
    return 0;
}

void LinuxPortCatalog::CloseList() { m_Entries.clear(); }

std::string LinuxPortCatalog::Label(int port) const
{
    const std::string fixed = FixedTtyName(port);
    if (!fixed.empty())
        return fixed;
    const int i = port - FIRST_EXTRA_PORT;
    if (i >= 0 && i < static_cast<int>(m_Extras.size())) {
        const std::string& path = m_Extras[static_cast<size_t>(i)];
        const size_t byId = path.rfind(BY_ID_FOLDER);
        // The by-id shortening applies only when the link lies directly in that folder, with no
        // further slash after it.
        const bool inById = byId != std::string::npos && path.find('/', byId + std::strlen(BY_ID_FOLDER)) == std::string::npos;
        return inById ? ByIdLabel(BaseName(path)) : BaseName(path);
    }
    // A slot nobody has filled still gets a label, though DevicePath gives it no device.
    if (i >= 0 && i < EXTRA_PORT_COUNT)
        return FREE_SLOT_LABEL;
    return std::string();
}

std::string LinuxPortCatalog::DevicePath(int port) const
{
    const std::string fixed = FixedTtyName(port);
    if (!fixed.empty())
        return m_DevFolder + "/" + fixed;
    const int i = port - FIRST_EXTRA_PORT;
    if (i >= 0 && i < static_cast<int>(m_Extras.size()))
        return m_Extras[static_cast<size_t>(i)];
    return std::string();
}

// Climbs from the tty's resolved device folder until one holds idVendor. The starting folder and
// up to four parents are tested: from .../1-2/1-2:1.0/ttyUSB0 the file is found two levels up, in
// 1-2. A tty without a USB device above it gives an empty string, and so does one missing from
// sysfs.
std::string LinuxPortCatalog::UsbDeviceFolder(const std::string& ttyName) const
{
    std::string folder = RealPath(m_SysClassTty + "/" + ttyName + "/device");
    for (int level = 0; level <= USB_DEVICE_SEARCH_DEPTH && folder.size() > 1; ++level) {
        struct stat st {};
        if (::stat((folder + "/idVendor").c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return folder;
        folder = folder.substr(0, folder.find_last_of('/'));
    }
    return std::string();
}

AdapterIdentity LinuxPortCatalog::Identity(int port) const
{
    const std::string device = DevicePath(port);
    if (device.empty() || IsNetworkPortName(device))
        return AdapterIdentity();
    const std::string real = RealPath(device);
    const std::string fixed = FixedTtyName(port);
    return IdentityOfTty(!fixed.empty() ? fixed : BaseName(real.empty() ? device : real), device);
}

AdapterIdentity LinuxPortCatalog::IdentityOfTty(const std::string& ttyName, const std::string& device) const
{
    AdapterIdentity id;
    const std::string real = RealPath(device);

    const std::string byIdFolder = m_DevFolder + "/serial/by-id";
    if (device.compare(0, byIdFolder.size() + 1, byIdFolder + "/") == 0) {
        id.m_ByIdPath = device;
    } else if (!real.empty()) {
        if (DIR* dir = ::opendir(byIdFolder.c_str())) {
            while (const dirent* d = ::readdir(dir)) {
                const std::string link = byIdFolder + "/" + d->d_name;
                if (d->d_name[0] != '.' && RealPath(link) == real) {
                    id.m_ByIdPath = link;
                    break;
                }
            }
            ::closedir(dir);
        }
    }
    const std::string usb = UsbDeviceFolder(ttyName);
    if (!usb.empty()) {
        id.m_VendorId = ReadAttribute(usb + "/idVendor");
        id.m_ProductId = ReadAttribute(usb + "/idProduct");
        id.m_Serial = ReadAttribute(usb + "/serial");
        id.m_Name = ReadAttribute(usb + "/product");
    }
    return id;
}

std::vector<PortEntry> ListTtyPorts(const std::string& sysClassTty, const std::string& devFolder)
{
    const LinuxPortCatalog sysfs(sysClassTty, devFolder);
    std::vector<PortEntry> ports;
    DIR* dir = ::opendir(sysClassTty.c_str());
    if (!dir)
        return ports;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        const bool rfcomm = name.compare(0, 6, "rfcomm") == 0;
        // A tty with no device behind it (a virtual console, a
        // pseudo-terminal) is no port; a USB adapter is one while it is there.
        if (name[0] == '.' || (!rfcomm && !sysfs.SysfsSaysPresent(name)))
            continue;
        PortEntry p;
        p.m_Name = devFolder + "/" + name;
        p.m_Identity = WithByIdName(sysfs.IdentityOfTty(name, p.m_Name));
        p.m_Transport = rfcomm ? PortTransport::Bluetooth
                        : !sysfs.UsbDeviceFolder(name).empty() ? PortTransport::Usb
                                                               : PortTransport::BuiltIn;
        p.m_Description = p.m_Identity.m_Name.empty() ? name : p.m_Identity.m_Name;
        ports.push_back(std::move(p));
    }
    ::closedir(dir);
    std::sort(ports.begin(), ports.end(), [](const PortEntry& a, const PortEntry& b) { return a.m_Name < b.m_Name; });
    return ports;
}

std::string LinuxPortCatalog::StableDevice(int port) const
{
    const AdapterIdentity id = Identity(port);
    return id.m_ByIdPath.empty() ? DevicePath(port) : id.m_ByIdPath;
}

// Looks a remembered device up without adding it. Comparing resolved paths lets a stored by-id
// link match an extra that was given under another path. A device that is present but has neither
// a fixed number nor a slot gives 0, like an absent one.
int LinuxPortCatalog::PortOfDevice(const std::string& device) const
{
    const std::string real = RealPath(device);
    if (real.empty())
        return 0; // gone: an unplugged adapter's by-id link dangles
    if (const int fixed = FixedPortOfPath(device))
        return fixed;
    for (size_t i = 0; i < m_Extras.size(); ++i)
        if (RealPath(m_Extras[i]) == real)
            return FIRST_EXTRA_PORT + static_cast<int>(i);
    return 0;
}

bool LinuxPortCatalog::SlotChangesDevice(int port) const
{
    return port >= FIRST_EXTRA_PORT && port < FIRST_EXTRA_PORT + EXTRA_PORT_COUNT;
}

std::string LinuxPortCatalog::OpenFailureHint(int port, const OpenError& error)
{
    if (error.kind == OpenError::Kind::Network)
        return error.detail;
    PortFacts facts = PlatformPortFacts(error, error.device.empty() ? DevicePath(port) : error.device);
    if (error.kind == OpenError::Kind::NotFound && OpenList()) {
        for (const Entry& e : m_Entries) {
            const int n = std::atoi(e.data.c_str() + 3); // "COMn"
            facts.presentPorts += (facts.presentPorts.empty() ? "" : "\n") + ("     " + Label(n) + "   " + e.path);
        }
        CloseList();
    }
    std::string hint = qd::OpenFailureHint(error.kind, facts);
    // A busy port's hint names its holders already.
    if (error.kind != OpenError::Kind::Busy) {
        const std::string shared = SharedPortLine(facts.device, OtherHolders(facts.device));
        if (!shared.empty())
            hint += "\n" + shared + ".";
    }
    return hint;
}

// Returns 0 when both reading and writing are allowed, otherwise the errno of the refusal. access
// judges by the real user id and does not open the device.
int LinuxPortCatalog::AccessError(const std::string& device) const
{
    return ::access(device.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}

// Finds the reason without an open, so the OpenError is filled in by hand as if one had been
// refused. A missing node gives an empty string, as does an error other than a refusal.
std::string LinuxPortCatalog::AccessProblem(int port) const
{
    const std::string device = DevicePath(port);
    struct stat st {};
    if (device.empty() || ::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::string();
    const int error = AccessError(device);
    if (error != EACCES && error != EPERM)
        return std::string();
    OpenError refused;
    refused.kind = OpenError::Kind::AccessDenied;
    refused.systemCode = error;
    refused.device = device;
    return qd::OpenFailureHint(refused.kind, PlatformPortFacts(refused, device));
}

std::string LinuxPortCatalog::SharedWith(int port) const
{
    const std::string device = DevicePath(port);
    struct stat st {};
    if (device.empty() || ::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::string();
    return SharedPortLine(device, OtherHolders(device));
}

PortCatalog& PlatformPortCatalog()
{
    // Built on the first call and shared from then on, so extra devices added anywhere are seen by
    // every later caller.
    static LinuxPortCatalog catalog;
    return catalog;
}

// The ports sysfs lists, named by their device paths.
std::vector<PortEntry> ListSystemPorts() { return ListTtyPorts(); }

// The sysfs reading above gives all there is.
AdapterIdentity LookUpSystemAdapter(int) { return AdapterIdentity(); }

bool CatalogValueNamesAreDevices() { return true; }

} // namespace qd
