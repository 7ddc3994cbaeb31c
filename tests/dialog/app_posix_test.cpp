// The application object around the dialog: the temporary folder it hands
// over and what is left of it when the program ends.
#include "app/app.h"

#include "framework/headless/headless_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : m_Name(name)
    {
        if (const char* old = std::getenv(name))
            m_Old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar()
    {
        if (m_Old)
            ::setenv(m_Name.c_str(), m_Old->c_str(), 1);
        else
            ::unsetenv(m_Name.c_str());
    }

private:
    std::string m_Name;
    std::optional<std::string> m_Old;
};

std::vector<std::string> FoldersNamed(const fs::path& parent, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(parent))
        if (e.path().filename().string().rfind(prefix, 0) == 0 && e.is_directory())
            found.push_back(e.path().filename().string());
    return found;
}

// When the user's usual private folder cannot be used (here a file has its
// name), the run works in a folder made for it alone, and that folder goes
// when the program ends instead of one being left behind per start.
TEST(AppPosix, FolderMadeForOneRunIsRemovedAtTheEnd)
{
    const fs::path root = fs::temp_directory_path() / "qd_app_posix_fresh_folder";
    fs::remove_all(root);
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "config");
    const std::string usual = "qd-update-" + std::to_string(::geteuid());
    std::ofstream(root / "tmp" / usual) << "not a folder";

    EnvVar tmpdir("TMPDIR", (root / "tmp").c_str());
    EnvVar runtime("XDG_RUNTIME_DIR", nullptr);
    EnvVar config("XDG_CONFIG_HOME", (root / "config").c_str());

    qd::VirtualClock clock;
    fw::headless::HeadlessBackend backend(clock);
    std::vector<std::string> whileOpen;
    backend.drive = [&](fw::headless::HeadlessHost& host) {
        whileOpen = FoldersNamed(root / "tmp", usual + "-");
        host.Click(fw::IDCANCEL);
    };
    fw::Backend::SetCurrent(&backend);
    qd::CCVLT_UpdateApp app;
    app.InitInstance();
    fw::Backend::SetCurrent(nullptr);

    EXPECT_EQ(whileOpen.size(), 1u) << "the run had a folder of its own";
    EXPECT_TRUE(FoldersNamed(root / "tmp", usual + "-").empty());
    EXPECT_TRUE(fs::is_regular_file(root / "tmp" / usual));
    fs::remove_all(root);
}

// QD_WIRE_TRACE names the file of the dialog's wire trace: written while
// the dialog is open, and whole with its end line when it closes.
TEST(AppPosix, WireTraceVariableWritesATraceThatEndsWithTheDialog)
{
    const fs::path root = fs::temp_directory_path() / "qd_app_posix_wire_trace";
    fs::remove_all(root);
    fs::create_directories(root / "config");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    const fs::path trace = root / "dialog.trace";
    EnvVar variable("QD_WIRE_TRACE", trace.c_str());
    EnvVar runtime("XDG_RUNTIME_DIR", (root / "run").c_str());
    EnvVar config("XDG_CONFIG_HOME", (root / "config").c_str());

    qd::VirtualClock clock;
    fw::headless::HeadlessBackend backend(clock);
    backend.drive = [&](fw::headless::HeadlessHost& host) { host.Click(fw::IDCANCEL); };
    fw::Backend::SetCurrent(&backend);
    qd::CCVLT_UpdateApp app;
    app.InitInstance();
    fw::Backend::SetCurrent(nullptr);

    std::ifstream in(trace, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("qd-wire-trace 1\n# started ", 0), 0u) << text;
    EXPECT_NE(text.find(" - end events=0 left_out=0\n"), std::string::npos) << text;
    EXPECT_EQ(fs::status(trace).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove_all(root);
}

} // namespace
