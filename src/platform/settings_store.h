// The persisted settings: the registry on Windows, an INI file on Linux.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace qd {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored integer, or `def` when it is missing, unreadable or not an integer.
    virtual int GetInt(const std::string& section, const std::string& entry, int def) = 0;
    virtual bool WriteInt(const std::string& section, const std::string& entry, int value) = 0;
    virtual std::string GetString(const std::string& section, const std::string& entry, const std::string& def) = 0;
    virtual bool WriteString(const std::string& section, const std::string& entry, const std::string& value) = 0;
};

// Reads a stored setting text as an int: optional blanks, an optional sign and
// decimal digits, nothing else, within the range of int. False otherwise.
bool ParseIntSetting(const std::string& text, int* value);

// Settings of application `appName` under the company key.
std::unique_ptr<SettingsStore> MakePlatformSettings(const std::string& company, const std::string& appName);

// In memory, for tests and for runs that must leave nothing behind.
class MemorySettings : public SettingsStore {
public:
    int GetInt(const std::string& section, const std::string& entry, int def) override;
    bool WriteInt(const std::string& section, const std::string& entry, int value) override;
    std::string GetString(const std::string& section, const std::string& entry, const std::string& def) override;
    bool WriteString(const std::string& section, const std::string& entry, const std::string& value) override;
    std::map<std::string, std::string> values; // "section/entry" -> text
};

} // namespace qd
