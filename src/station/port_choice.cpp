#include "station/port_choice.h"

#include "station/adapter_identity.h"
#include "station/console_text.h"
#include "station/system_error.h"
#include "core/strings.h"
#include "core/texts.h"
#include "serial/network_port.h"
#include "serial/open_failure_hint.h"
#include "serial/port_catalog.h"
#include "serial/serial_ports.h"

#include <algorithm>

namespace qd {

PortArgument ParsePortArgument(const std::string& text)
{
    PortArgument a;
    a.m_Path = text;
    std::string rest = text;
    if (rest.size() > 4 && rest.compare(0, 4, "\\\\.\\") == 0)
        rest = rest.substr(4);
    if (rest.size() < 4 || !StartsWithIgnoreCase(rest, "com"))
        return a;
    const std::string digits = rest.substr(3);
    if (digits.empty() || digits.size() > 3 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return a;
    a.m_IsNumber = true;
    a.m_Number = std::stoi(digits);
    a.m_Path.clear();
    return a;
}

PortTarget ResolvePort(const std::string& text, PortCatalog& catalog)
{
    PortTarget t;
    // A network port is opened by its name and has no number: none of the
    // catalog's, and none to be remembered by.
    if (IsNetworkPortName(text)) {
        t.m_Name = text;
        std::string why;
        if (!ParseNetworkPortName(text, nullptr, &why)) {
            t.m_Error = "\"" + ShownText(text) + "\" is not a network port: " + why;
            return t;
        }
        t.m_Device = text;
        return t;
    }
    const PortArgument a = ParsePortArgument(text);
    if (a.m_IsNumber) {
        t.m_Number = a.m_Number;
        t.m_Name = "COM" + std::to_string(a.m_Number);
        t.m_Device = catalog.DevicePath(a.m_Number);
        return t;
    }
    t.m_Name = text;
    // A bare name is a port's label as --list-ports prints it ("ttyS0").
    if (!text.empty() && text.find('/') == std::string::npos) {
        for (int n = 1; n <= MAX_PORT_NUMBER; ++n) {
            const std::string device = catalog.DevicePath(n);
            if (!device.empty() && catalog.Label(n) == text) {
                t.m_Number = n;
                t.m_Device = device;
                return t;
            }
        }
    }
    // The device is opened by the name given; the number is the dialog's
    // for it, under which a successful port is remembered. Where devices go
    // by their paths (Linux), one the dialog has no number for (its slots
    // taken, a tty outside its ranges) is opened by its path all the same,
    // with none: nothing to remember it by.
    t.m_Number = catalog.AddExtraDevice(text);
    if (t.m_Number == 0 && !CatalogValueNamesAreDevices()) {
        t.m_Error = "\"" + ShownText(text) + "\" is not a port this computer can open by name; give it as COMn (see --list-ports)";
        return t;
    }
    t.m_Device = text;
    return t;
}

std::string FormatNamedPortList(const std::vector<NamedPort>& ports)
{
    if (ports.empty())
        return TrimBoxPadding(text::NoSerialPortsInstalled());
    size_t labelWidth = 5;
    size_t deviceWidth = 6;
    bool adapters = false;
    for (const NamedPort& p : ports) {
        labelWidth = std::max(labelWidth, ShownText(p.m_Label).size());
        deviceWidth = std::max(deviceWidth, ShownText(p.m_Device).size());
        adapters = adapters || !p.m_Adapter.empty();
    }
    std::string out = PadRight("LABEL", labelWidth + 2) + (adapters ? PadRight("DEVICE", deviceWidth + 2) + "ADAPTER" : "DEVICE") + "\n";
    for (const NamedPort& p : ports) {
        const std::string device = ShownText(p.m_Device);
        std::string line = PadRight(ShownText(p.m_Label), labelWidth + 2) +
                           (adapters ? PadRight(device, deviceWidth + 2) + ShownText(p.m_Adapter) : device);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    }
    out.pop_back();
    return out;
}

std::vector<NamedPort> ListNamedPorts(SerialPorts& ports, const PortCatalog& catalog)
{
    std::vector<NamedPort> named;
    for (const SerialPortInfo& p : ports.List()) {
        AdapterIdentity adapter = WithByIdName(p.m_Identity);
        if (!adapter.Known())
            adapter = LookUpAdapter(catalog, p.m_Device, p.m_Number);
        named.push_back({p.m_Label, p.m_Device, adapter.Describe()});
    }
    return named;
}

std::string UnableToOpenSentence(const PortTarget& target)
{
    return TrimBoxPadding(UnableToOpenPortNamed(target.m_Number, ShownText(target.m_Name)));
}

std::string OpenFailureHint(const OpenError& error, const PortTarget& target, const std::vector<NamedPort>& ports)
{
    // A network port's failure says itself what happened and what to check.
    if (error.kind == OpenError::Kind::Network)
        return ShownText(error.detail);
    const std::string device = error.device.empty() ? target.m_Device : error.device;
    PortFacts facts = PlatformPortFacts(error, device.empty() ? target.m_Name : device);
    // Names the user or other programs chose reach the terminal escaped.
    facts.device = ShownText(facts.device);
    for (std::string& holder : facts.holders)
        holder = ShownText(holder);
    facts.systemMessage = DescribeSystemError(error.systemCode);
    if (!ports.empty())
        facts.presentPorts = FormatNamedPortList(ports);
    std::string hint = qd::OpenFailureHint(error.kind, facts);
    // Where COMn is only a number for a device node, say which one it stands for.
    const bool byNumber = target.m_Name == "COM" + std::to_string(target.m_Number);
    if (byNumber && !device.empty() && device.rfind("\\\\.\\", 0) != 0)
        hint = target.m_Name + " stands for " + ShownText(device) + " on this computer (see --list-ports).\n" + hint;
    return hint;
}

} // namespace qd
