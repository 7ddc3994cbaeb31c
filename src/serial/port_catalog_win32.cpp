/*
 * Reads the machine's COM ports from the registry key where Windows maps devices to port names.
 * OpenList holds a key handle that EnumValue walks by index and CloseList releases, while labels,
 * paths and the parsing of a port name need no open list. PlatformPortCatalog hands out one static
 * object, so its callers share a single walk.
 */
#include "serial/port_catalog.h"

#include "core/strings.h"

#include <cctype>
#include <cstdlib>
#include <windows.h>

namespace qd {

namespace {

class Win32PortCatalog : public PortCatalog {
public:
    ~Win32PortCatalog() override { CloseList(); }

    bool OpenList() override
    {
        // A repeated OpenList drops the earlier handle first, so it neither leaks nor survives a
        // failed open.
        CloseList();
        HKEY key = nullptr;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
            ERROR_SUCCESS)
            return false;
        m_Key = key;
        return true;
    }

    // "COM5" stored as four bytes without a zero gets one at data[4] in a 64-byte buffer, but
    // yields ERROR_MORE_DATA in a 4-byte one.
    long EnumValue(uint32_t index, char* name, uint32_t nameSize, char* data, uint32_t dataSize) override
    {
        if (!m_Key)
            return ERROR_INVALID_HANDLE;
        DWORD nameLength = nameSize;
        DWORD dataLength = dataSize;
        DWORD type = 0;
        const LONG r = ::RegEnumValueA(m_Key, index, name, &nameLength, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data), &dataLength);
        if (r != ERROR_SUCCESS)
            return r;
        // Registry data need not end in a zero. Text that fills the buffer
        // without one does not fit, as if the terminator had been counted.
        if (dataLength < dataSize)
            data[dataLength] = '\0';
        else if (dataSize == 0 || data[dataSize - 1] != '\0')
            return ERROR_MORE_DATA;
        return ERROR_SUCCESS;
    }

    void CloseList() override
    {
        if (m_Key) {
            ::RegCloseKey(m_Key);
            m_Key = nullptr;
        }
    }

    std::string Label(int port) const override { return "COM" + std::to_string(port); }

    std::string DevicePath(int port) const override { return "\\\\.\\COM" + std::to_string(port); }

    // "COMn" or "\\.\COMn" names port n; Windows offers no other devices.
    int AddExtraDevice(const std::string& device) override
    {
        std::string s = device;
        if (s.rfind("\\\\.\\", 0) == 0)
            s = s.substr(4);
        // Four to six characters leave one to three digits, so atoi cannot overflow: "\\.\COM12"
        // becomes "COM12" and gives 12, while "COM" and "COM1234" give 0.
        if (s.size() < 4 || s.size() > 6 || !StartsWithIgnoreCase(s, "COM"))
            return 0;
        for (size_t i = 3; i < s.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(s[i])))
                return 0;
        const int n = std::atoi(s.c_str() + 3);
        return n >= 1 && n <= MAX_PORT_NUMBER ? n : 0;
    }

private:
    HKEY m_Key = nullptr;
};

} // namespace

PortCatalog& PlatformPortCatalog()
{
    static Win32PortCatalog catalog;
    return catalog;
}

} // namespace qd
