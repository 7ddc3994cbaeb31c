/*
 * Keeps integer and string settings in the current user's registry hive, one key per section and
 * one registry value per entry. Each read or write gets its key from SectionKey, does its registry
 * work and closes the handle before it returns, so nothing stays open between calls and the path
 * prefix is the only state. Reads fall back to the caller's default on failure; writes return
 * false.
 */
#include "platform/settings_store.h"

#include <windows.h>

namespace qd {

namespace {

// HKEY_CURRENT_USER\Software\<company>\<appName>\<section>, values by entry.
class RegistrySettings : public SettingsStore {
public:
    RegistrySettings(std::string company, std::string appName)
        : m_AppKey("Software\\" + company + "\\" + appName)
    {
    }

    int GetInt(const std::string& section, const std::string& entry, int def) override
    {
        HKEY key = SectionKey(section);
        if (!key)
            return def;
        DWORD type = 0;
        DWORD value = 0;
        DWORD size = sizeof value;
        // size goes in as the room in value and comes back as the bytes stored. A longer value
        // fails the call, but the text "12" would fit with its 3 bytes, so type and size are
        // checked as well.
        const LONG r = ::RegQueryValueExA(key, entry.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        ::RegCloseKey(key);
        if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value)
            return def;
        return static_cast<int>(value);
    }

    bool WriteInt(const std::string& section, const std::string& entry, int value) override
    {
        HKEY key = SectionKey(section);
        if (!key)
            return false;
        // A negative number keeps its bits: -1 is stored as 0xFFFFFFFF and GetInt casts it back.
        const DWORD v = static_cast<DWORD>(value);
        const LONG r = ::RegSetValueExA(key, entry.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        ::RegCloseKey(key);
        return r == ERROR_SUCCESS;
    }

    std::string GetString(const std::string& section, const std::string& entry, const std::string& def) override
    {
        HKEY key = SectionKey(section);
        if (!key)
            return def;
        DWORD type = 0;
        DWORD size = 0;
        std::string result = def;
        // Without a buffer the call only reports type and byte count. Values of 1 MiB or more give
        // def, which bounds the allocation.
        if (::RegQueryValueExA(key, entry.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && size < (1u << 20)) {
            // For "abc" stored with its terminator, size is 4, 5 bytes are allocated and stripping
            // the zero leaves 3. A value that has outgrown the buffer since the first call fails
            // the second, and def stays.
            std::string buffer(size + 1, '\0');
            DWORD got = size;
            if (::RegQueryValueExA(key, entry.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                   &got) == ERROR_SUCCESS &&
                got <= size) {
                buffer.resize(got);
                // The stored size usually counts the terminator; some writers leave it out.
                while (!buffer.empty() && buffer.back() == '\0')
                    buffer.pop_back();
                result = buffer;
            }
        }
        ::RegCloseKey(key);
        return result;
    }

    bool WriteString(const std::string& section, const std::string& entry, const std::string& value) override
    {
        HKEY key = SectionKey(section);
        if (!key)
            return false;
        // The terminator is counted, as REG_SZ expects: an empty string is stored as 1 byte.
        const LONG r = ::RegSetValueExA(key, entry.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>(value.size() + 1));
        ::RegCloseKey(key);
        return r == ERROR_SUCCESS;
    }

private:
    // Opened, and created when missing, on every call: the framework's profile
    // functions create the key path at the first read as well.
    HKEY SectionKey(const std::string& section) const
    {
        // The caller must close the returned handle; null means neither open worked.
        const std::string path = m_AppKey + "\\" + section;
        HKEY key = nullptr;
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS)
            return key;
        // A key we may read but not write still gives its values.
        if (::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS)
            return key;
        return nullptr;
    }

    std::string m_AppKey;
};

} // namespace

std::unique_ptr<SettingsStore> MakePlatformSettings(const std::string& company, const std::string& appName)
{
    return std::make_unique<RegistrySettings>(company, appName);
}

} // namespace qd
