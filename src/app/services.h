// What the dialogs take from the platform. The programs fill it with the
// real things; tests with virtual time, simulated units and scripted windows.
#pragma once

namespace qd {

class Clock;
class SerialDeviceFactory;
class PortCatalog;
class SettingsStore;
class WindowWalker;
class RunLogger;

struct Services {
    Clock* clock = nullptr;
    SerialDeviceFactory* serial = nullptr; // null: the platform's serial devices
    PortCatalog* ports = nullptr;
    SettingsStore* settings = nullptr;
    WindowWalker* windows = nullptr;
    // Where each run that reached a unit is recorded; null: nowhere.
    RunLogger* runLog = nullptr;
};

// The platform's own services (system clock, serial devices, port list,
// settings of the named application, the desktop's windows).
Services PlatformServices(SettingsStore* settings);

} // namespace qd
