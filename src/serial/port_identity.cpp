/*
 * Builds the multi-line description of one port from its catalog entry: the most stable name
 * first, then the device path, the USB identity and any warnings.
 */
#include "serial/port_catalog.h"

namespace qd {

std::string DescribePort(const PortCatalog& catalog, int port)
{
    const std::string device = catalog.DevicePath(port);
    if (device.empty())
        return std::string();
    const PortIdentity id = catalog.Identity(port);
    std::string text = id.byIdPath.empty() ? device : id.byIdPath;
    if (!id.byIdPath.empty() && id.byIdPath != device)
        text += "\n" + device;
    // Each part adds its separator only when something precedes it: "USB 0403:6001, serial A1"
    // with all ids, "serial A1" alone.
    std::string usb;
    if (!id.vendorId.empty() || !id.productId.empty())
        usb = "USB " + id.vendorId + ":" + id.productId;
    if (!id.product.empty())
        usb += (usb.empty() ? "" : ", ") + id.product;
    if (!id.serial.empty())
        usb += (usb.empty() ? "serial " : ", serial ") + id.serial;
    if (!usb.empty())
        text += "\n" + usb;
    for (const std::string& more : {catalog.AccessProblem(port), catalog.SharedWith(port)})
        if (!more.empty())
            text += "\n\n" + more;
    return text;
}

} // namespace qd
