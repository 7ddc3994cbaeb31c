// The devices of the Ports class as SetupAPI lists them, and the ports by
// name that they and the SERIALCOMM key make.
#include "serial/port_devices_win32.h"

#include "serial/port_catalog.h"
#include "serial/serial_ports.h"

#include "core/strings.h"

#include <algorithm>

#include <windows.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

namespace qd {

namespace {

// Converts in two passes: the first call only measures, the second fills. The length is passed
// explicitly, so no terminator is counted and n is exactly the size of the result. A failed
// measurement gives n = 0 and so an empty string.
std::string Utf8(const std::wstring& w)
{
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered before the
    // call.
    if (w.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The first string of a multi-string (or the only one of a plain string).
std::wstring FirstString(const std::wstring& w) { return w.substr(0, w.find(L'\0')); }

// One walk at a time: Open stores the list handle, Device moves m_Device on, and the readers below
// answer for whatever m_Device then holds. Close must come before the next Open, which overwrites
// the handle.
class SetupApiSource : public PortDeviceSource {
public:
    bool Open() override
    {
        m_List = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
        return m_List != INVALID_HANDLE_VALUE;
    }
    bool Device(unsigned index) override
    {
        m_Device = SP_DEVINFO_DATA{};
        // SetupAPI checks cbSize to tell the structure's version and refuses the call when it is
        // not set.
        m_Device.cbSize = sizeof m_Device;
        return SetupDiEnumDeviceInfo(m_List, index, &m_Device) != FALSE;
    }
    std::wstring Property(unsigned long property) override
    {
        DWORD type = 0;
        DWORD needed = 0;
        // This call has no buffer and is expected to fail; it is made for the type and byte count
        // it leaves behind. A property the device lacks leaves needed at 0.
        SetupDiGetDeviceRegistryPropertyW(m_List, &m_Device, property, &type, nullptr, 0, &needed);
        if (needed == 0 || needed > 64 * 1024 || (type != REG_SZ && type != REG_MULTI_SZ))
            return std::wstring();
        // needed counts bytes, the string counts wchar_t: "COM5" with its terminator is 10 bytes,
        // so 5 characters plus one spare.
        std::wstring value(needed / sizeof(wchar_t) + 1, L'\0');
        if (!SetupDiGetDeviceRegistryPropertyW(m_List, &m_Device, property, &type,
                                               reinterpret_cast<BYTE*>(value.data()), needed, nullptr))
            return std::wstring();
        value.resize(needed / sizeof(wchar_t));
        // Registry text may end in one NUL, two (a multi-string) or none. Only those at the end
        // go; the inner ones stay for FirstString to cut at.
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
        // One character is held back, so the zeroed array stays terminated even if the stored
        // value has no NUL. A name that does not fit makes the query fail and reads as none.
        DWORD size = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            return std::wstring();
        // size includes the terminator when one was stored; going through c_str() ends the name at
        // the first NUL.
        return std::wstring(name, size / sizeof(wchar_t)).c_str();
    }
    std::wstring InstanceId() override
    {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (!SetupDiGetDeviceInstanceIdW(m_List, &m_Device, id, MAX_DEVICE_ID_LEN, nullptr))
            return std::wstring();
        return id;
    }
    std::wstring ParentInstanceId() override
    {
        DEVINST parent = 0;
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Parent(&parent, m_Device.DevInst, 0) != CR_SUCCESS ||
            CM_Get_Device_IDW(parent, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
            return std::wstring();
        return id;
    }
    void Close() override
    {
        // Also makes a second Close, or one after a failed Open, do nothing.
        if (m_List != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(m_List);
        m_List = INVALID_HANDLE_VALUE;
    }

private:
    HDEVINFO m_List = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA m_Device{};
};

} // namespace

PortDeviceSource& SetupApiPortDevices()
{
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
        r.m_PortName = Utf8(source.PortName());
        // The name is read first, so the other properties are fetched only for devices that are
        // kept.
        if (ComPortNumber(r.m_PortName) == 0)
            continue; // a printer port or a device without a COM name
        r.m_FriendlyName = Utf8(FirstString(source.Property(SPDRP_FRIENDLYNAME)));
        r.m_HardwareId = Utf8(FirstString(source.Property(SPDRP_HARDWAREID)));
        r.m_InstanceId = Utf8(source.InstanceId());
        r.m_ParentInstanceId = Utf8(source.ParentInstanceId());
        records.push_back(r);
    }
    source.Close();
    return records;
}

AdapterIdentity IdentityOfPort(const std::vector<PortDeviceRecord>& records, int port)
{
    AdapterIdentity id;
    for (const PortDeviceRecord& r : records) {
        if (ComPortNumber(r.m_PortName) != port)
            continue;
        id.m_Name = r.m_FriendlyName;
        id.m_HardwareId = r.m_HardwareId;
        // "USB\VID_0403&PID_6001..." and "FTDIBUS\VID_0403+PID_6001+A10K3XYZA\0000"
        const std::string& h = r.m_HardwareId;
        // Takes the four characters behind a four-character tag: in "USB\VID_0403&PID_6001" VID_
        // is at 4, so the result is the 4 characters from 8, "0403". A missing tag or fewer than
        // four characters after it gives an empty string.
        auto after = [&h](const char* tag) {
            const size_t at = h.find(tag);
            return at == std::string::npos || at + 8 > h.size() ? std::string() : h.substr(at + 4, 4);
        };
        id.m_VendorId = after("VID_");
        id.m_ProductId = after("PID_");
        // The serial number, which a re-plugged adapter keeps whatever COM
        // number it gets: in the port's own instance id, else (an interface
        // of a composite device) in its parent's.
        id.m_Serial = UsbSerialFromInstanceId(r.m_InstanceId);
        if (id.m_Serial.empty())
            id.m_Serial = UsbSerialFromInstanceId(r.m_ParentInstanceId);
        // The first record with this number wins; later ones are ignored.
        break;
    }
    return id;
}

std::vector<PortEntry> ListComPorts(const std::vector<std::string>& comNames,
                                    const std::vector<PortDeviceRecord>& records)
{
    std::vector<PortEntry> ports;
    for (const std::string& com : comNames) {
        const int number = ComPortNumber(com);
        // Duplicates are found by number, not by text, and names that give no port number are
        // dropped.
        if (number == 0 || std::any_of(ports.begin(), ports.end(),
                                       [&](const PortEntry& p) { return ComPortNumber(p.m_Name) == number; }))
            continue;
        PortEntry p;
        p.m_Name = "COM" + std::to_string(number);
        p.m_Identity = IdentityOfPort(records, number);
        p.m_Description = p.m_Identity.m_Name.empty() ? p.m_Name : p.m_Identity.m_Name;
        // The Bluetooth prefix is tested first, so it decides even where a vendor id was found
        // too. With neither, the transport keeps its default.
        if (StartsWithIgnoreCase(p.m_Identity.m_HardwareId, "BTHENUM\\"))
            p.m_Transport = PortTransport::Bluetooth;
        else if (!p.m_Identity.m_VendorId.empty())
            p.m_Transport = PortTransport::Usb;
        ports.push_back(std::move(p));
    }
    // Sorted by number because text order would put COM10 before COM5.
    std::sort(ports.begin(), ports.end(),
              [](const PortEntry& a, const PortEntry& b) { return ComPortNumber(a.m_Name) < ComPortNumber(b.m_Name); });
    return ports;
}

// The COM ports the SERIALCOMM key lists, named "COMn", with what SetupAPI
// says of them.
std::vector<PortEntry> ListSystemPorts()
{
    std::vector<std::string> names;
    // The COM name is in the value's data; its name is not used here.
    for (const PortListValue& v : ReadPortList(PlatformPortCatalog()))
        names.push_back(v.m_Data);
    return ListComPorts(names, ReadPortDevices(SetupApiPortDevices()));
}

// Walks the whole device list anew on each call, so the answer reflects the devices present now.
AdapterIdentity LookUpSystemAdapter(int port) { return IdentityOfPort(ReadPortDevices(SetupApiPortDevices()), port); }

bool CatalogValueNamesAreDevices() { return false; }


} // namespace qd
