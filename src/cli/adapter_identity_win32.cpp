/*
 * Finds the name and the USB ids of the adapter behind a COM port by asking the Windows device
 * list. LookUpAdapter reads the list afresh for each call: ReadPortDevices walks a
 * PortDeviceSource and keeps a record for each device with a COM name, then IdentityOfPort picks
 * the record with the wanted number. The walk sees only the source's interface, so another source
 * can stand in for the SetupAPI one. Failures along the way end in empty strings or an empty
 * identity, not in an error.
 */
#include "cli/adapter_identity_win32.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

namespace qd::cli {

namespace {

std::string Utf8(const std::wstring& w)
{
    if (w.empty())
        return std::string();
    // The first call only measures. The length is passed explicitly, so no terminator is counted,
    // and an empty string has to be caught above because the function refuses a length of zero.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The first string of a multi-string (or the only one of a plain string).
std::wstring FirstString(const std::wstring& w) { return w.substr(0, w.find(L'\0')); }

// Port names as the registry holds them: "COM5", any case.
int PortNumberOf(const std::string& name)
{
    // Three letters and one to three digits: COM1 to COM999. A result of 0 means that this is not
    // a COM name.
    if (name.size() < 4 || name.size() > 6)
        return 0;
    // Setting bit 0x20 turns a capital letter into its small one: 'C' is 0x43 and becomes 0x63,
    // 'c'.
    for (size_t i = 0; i < 3; ++i)
        if ((name[i] | 0x20) != "com"[i])
            return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    // A leading zero is refused, so "COM05" gives 0 and not 5.
    return name[3] == '0' ? 0 : n;
}

// Holds one device list from Open to Close and the device that Device selected last. Property and
// PortName read that device, so they may be called only after Device has returned true.
class SetupApiSource : public PortDeviceSource {
public:
    bool Open() override
    {
        // Limited to the devices present now; adapters that were plugged in once and have gone are
        // left out.
        m_List = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
        return m_List != INVALID_HANDLE_VALUE;
    }
    bool Device(unsigned index) override
    {
        m_Device = SP_DEVINFO_DATA{};
        // SetupAPI checks this size to know the structure's version and fails the call when it is
        // not set.
        m_Device.cbSize = sizeof m_Device;
        return SetupDiEnumDeviceInfo(m_List, index, &m_Device) != FALSE;
    }
    std::wstring Property(unsigned long property) override
    {
        DWORD type = 0;
        DWORD needed = 0;
        // Asks only for the type and the size. This call is expected to fail for want of a buffer,
        // so its result is not looked at; a property that is missing leaves `needed` at 0.
        SetupDiGetDeviceRegistryPropertyW(m_List, &m_Device, property, &type, nullptr, 0, &needed);
        if (needed == 0 || needed > 64 * 1024 || (type != REG_SZ && type != REG_MULTI_SZ))
            return std::wstring();
        // One character more than reported, as registry strings need not be terminated: 12 bytes
        // give 6 characters plus 1.
        std::wstring value(needed / sizeof(wchar_t) + 1, L'\0');
        if (!SetupDiGetDeviceRegistryPropertyW(m_List, &m_Device, property, &type,
                                               reinterpret_cast<BYTE*>(value.data()), needed, nullptr))
            return std::wstring();
        value.resize(needed / sizeof(wchar_t));
        // Only the zeros at the end go. Those between the parts of a multi-string stay, and
        // FirstString cuts there.
        while (!value.empty() && value.back() == L'\0')
            value.pop_back();
        return value;
    }
    std::wstring PortName() override
    {
        const HKEY key = SetupDiOpenDevRegKey(m_List, &m_Device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE)
            return std::wstring();
        wchar_t name[64] = {};
        // Leaves the last character out of reach, so the zeroed array stays terminated whatever
        // the registry holds.
        DWORD size = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            return std::wstring();
        // Going through c_str() cuts at the first zero. "COM5" stored with its terminator is 10
        // bytes, or 5 characters; if the zero were kept, PortNumberOf would take it for a bad
        // digit and drop the port.
        return std::wstring(name, size / sizeof(wchar_t)).c_str();
    }
    void Close() override
    {
        if (m_List != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(m_List);
        // Reset so that a second Close does not free the list again.
        m_List = INVALID_HANDLE_VALUE;
    }

private:
    HDEVINFO m_List = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA m_Device{};
};

} // namespace

PortDeviceSource& SetupApiPortDevices()
{
    // One object shared by all callers, with its list inside: a walk has to reach Close before the
    // next one opens.
    static SetupApiSource source;
    return source;
}

std::vector<PortDeviceRecord> ReadPortDevices(PortDeviceSource& source)
{
    // No more devices than a machine can have ports: a list that never ends
    // does not hold the run.
    constexpr unsigned MAX_DEVICES = 1024;
    std::vector<PortDeviceRecord> records;
    if (!source.Open())
        return records;
    for (unsigned i = 0; i < MAX_DEVICES && source.Device(i); ++i) {
        PortDeviceRecord r;
        // The name is read first, so the other properties are fetched only for devices that are
        // kept.
        r.m_PortName = Utf8(source.PortName());
        if (PortNumberOf(r.m_PortName) == 0)
            continue; // a printer port or a device without a COM name
        r.m_FriendlyName = Utf8(FirstString(source.Property(SPDRP_FRIENDLYNAME)));
        r.m_HardwareId = Utf8(FirstString(source.Property(SPDRP_HARDWAREID)));
        records.push_back(r);
    }
    source.Close();
    return records;
}

AdapterIdentity IdentityOfPort(const std::vector<PortDeviceRecord>& records, int port)
{
    AdapterIdentity id;
    for (const PortDeviceRecord& r : records) {
        if (PortNumberOf(r.m_PortName) != port)
            continue;
        id.m_Name = r.m_FriendlyName;
        id.m_HardwareId = r.m_HardwareId;
        // "USB\VID_0403&PID_6001..." and "FTDIBUS\VID_0403+PID_6001+A10K3XYZA\0000"
        const std::string& h = r.m_HardwareId;
        // Takes the four characters after a tag, or nothing when the text ends too early. In
        // "USB\VID_0403&PID_6001" the tag VID_ is at 4, so the id is the four characters from 8,
        // "0403"; PID_ is at 13 and 13 + 8 is just the length, 21, so "6001" still fits.
        auto after = [&h](const char* tag) {
            const size_t at = h.find(tag);
            return at == std::string::npos || at + 8 > h.size() ? std::string() : h.substr(at + 4, 4);
        };
        id.m_VendorId = after("VID_");
        id.m_ProductId = after("PID_");
        break;
    }
    // Empty when no record has the port. A port whose hardware id has no USB tags keeps its name
    // and hardware id, with both USB ids empty.
    return id;
}

// Only the port number is used here; the string is ignored.
AdapterIdentity LookUpAdapter(const std::string&, int port)
{
    return IdentityOfPort(ReadPortDevices(SetupApiPortDevices()), port);
}

} // namespace qd::cli
