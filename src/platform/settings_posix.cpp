#include "platform/ini_settings.h"

#include "platform/folders.h"
#include "platform/ini_text.h"
#include "platform/safe_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qd {

namespace {

// The file is replaced in one step, unless it is read-only; a linked settings file (kept with the
// user's other dotfiles) is written where it really lives, keeping its mode
// and owner, and a link to nothing is left alone.
bool ReplaceFile(const std::string& path, const std::string& text)
{
    // A file its owner made read-only (0444) is left as it is, by root too:
    // the port is then not remembered, and the caller says so where it can.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        return false;
    SafeWriteOptions options;
    options.m_CreateFolders = true;
    options.m_NewFileMode = 0600;
    return WriteFileSafely(path, text.data(), text.size(), options).Ok();
}

} // namespace

IniSettings::IniSettings(std::string path) : m_Path(std::move(path)) {}

bool IniSettings::Load(std::string* text, bool* missing) const
{
    text->clear();
    *missing = false;
    if (m_Path.empty())
        return false;
    const int fd = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MAX_FILE_SIZE;
    char buffer[4096];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || static_cast<long long>(text->size()) + n > MAX_FILE_SIZE)
            ok = false;
        else if (n == 0)
            break;
        else
            text->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok)
        text->clear();
    return ok;
}

int IniSettings::GetInt(const std::string& section, const std::string& entry, int def)
{
    std::string text, value;
    bool missing = false;
    int v = 0;
    if (Load(&text, &missing) && IniLookup(text, section, entry, &value) && ParseIntSetting(value, &v))
        return v;
    return def;
}

std::string IniSettings::GetString(const std::string& section, const std::string& entry, const std::string& def)
{
    std::string text, value;
    bool missing = false;
    if (Load(&text, &missing) && IniLookup(text, section, entry, &value))
        return value;
    return def;
}

bool IniSettings::WriteString(const std::string& section, const std::string& entry, const std::string& value)
{
    if (!IniNameIsValid(section) || !IniNameIsValid(entry) || !IniValueIsValid(value))
        return false;
    std::string text;
    bool missing = false;
    // A file that exists but cannot be read is left alone rather than
    // replaced by one that holds only this entry.
    if (!Load(&text, &missing) && !missing)
        return false;
    return ReplaceFile(m_Path, IniReplace(text, section, entry, value));
}

bool IniSettings::WriteInt(const std::string& section, const std::string& entry, int value)
{
    return WriteString(section, entry, std::to_string(value));
}

std::string XdgBaseFolder(const char* variable, const char* underHome)
{
    const char* xdg = std::getenv(variable);
    if (xdg && xdg[0] == '/')
        return xdg; // a relative value is to be ignored
    const char* home = std::getenv("HOME");
    std::string h = home && home[0] == '/' ? home : "";
    if (h.empty())
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
            h = pw->pw_dir;
    return h.empty() ? std::string() : h + "/" + underHome;
}

std::string SettingsFilePath(const std::string& company, const std::string& appName)
{
    const std::string base = XdgBaseFolder("XDG_CONFIG_HOME", ".config");
    if (base.empty())
        return std::string();
    if (company.empty() || appName.empty() || company.find('/') != std::string::npos ||
        appName.find('/') != std::string::npos)
        return std::string();
    return base + "/" + company + "/" + appName + ".ini";
}

std::unique_ptr<SettingsStore> MakePlatformSettings(const std::string& company, const std::string& appName)
{
    return std::make_unique<IniSettings>(SettingsFilePath(company, appName));
}

} // namespace qd
