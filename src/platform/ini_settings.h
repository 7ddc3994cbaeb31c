// Settings in an INI file of the user's (Linux). Every call reads the file
// afresh, so two stores on one file see each other's writes; every write
// replaces the file atomically, so a crash leaves the old or the new file,
// never half of one.
#pragma once

#include "platform/settings_store.h"

#include <string>

namespace qd {

class IniSettings : public SettingsStore {
public:
    explicit IniSettings(std::string path);

    int GetInt(const std::string& section, const std::string& entry, int def) override;
    bool WriteInt(const std::string& section, const std::string& entry, int value) override;
    std::string GetString(const std::string& section, const std::string& entry, const std::string& def) override;
    bool WriteString(const std::string& section, const std::string& entry, const std::string& value) override;

    const std::string& Path() const { return m_Path; }

    // Files larger than this are taken as damaged: read as empty, never
    // overwritten.
    static constexpr long long MAX_FILE_SIZE = 1 << 20;

private:
    bool Load(std::string* text, bool* missing) const;
    std::string m_Path;
};

// $XDG_CONFIG_HOME (or ~/.config)/<company>/<appName>.ini; empty when the
// user has no home to put it in.
std::string SettingsFilePath(const std::string& company, const std::string& appName);

} // namespace qd
