#include "station/adapter_identity_win32.h"

#include "serial/port_catalog.h"

namespace qd {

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
        break;
    }
    return id;
}

AdapterIdentity LookUpAdapter(const std::string&, int port)
{
    return IdentityOfPort(ReadPortDevices(SetupApiPortDevices()), port);
}

} // namespace qd
