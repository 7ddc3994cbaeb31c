// Which adapter a COM port is, from SetupAPI's list of the Ports class.
#pragma once

#include "station/adapter_identity.h"
#include "serial/port_devices_win32.h"

#include <string>
#include <vector>

namespace qd {

// The walk itself lives with the serial ports (serial/port_devices_win32.h).
using qd::PortDeviceRecord;
using qd::PortDeviceSource;
using qd::ReadPortDevices;
using qd::SetupApiPortDevices;
using qd::IdentityOfPort;

} // namespace qd
