// The update dialog in a Qt window updates the emulated unit (the real boot
// loader on simavr, device/) over a real serial line: the harness's
// pseudo-terminal offered as an extra port, the platform's serial devices,
// the system clock. The unit runs its old firmware; the test clicks Begin
// Update, presses the unit's Reset once the prompt shows and waits for the
// success box. Then the unit must talk with the new firmware's banner, and its
// flash must hold the sample firmware's pages, the rest as before and the
// boot section intact.
#include "app/services.h"
#include "core/clock.h"
#include "core/texts.h"
#include "firmware/protocol.h"
#include "framework/qt/qt_host.h"
#include "platform/companion_windows.h"
#include "platform/settings_store.h"
#include "qt_test_support.h"
#include "serial/crs232.h"
#include "serial/port_catalog.h"
#include "ui/update_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qd;
using fw::qt::QtBackend;
using fw::qt::QtHost;

constexpr size_t FLASH_SIZE = 256 * 1024;
// The boot section is the top 8 KiB: 0x40000 - 0x3E000 = 0x2000 bytes, or 32 pages.
constexpr size_t BOOT_START = 0x3E000;
constexpr size_t PAGE = 256;
constexpr const char* BANNER = "Qd sample firmware 1.2.0";

// A file that cannot be opened reads as empty, so the waits below can poll a log before the
// harness has made it.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Intel HEX into a flash-sized memory (0xFF where the file has no data),
// read here on its own rather than by the updater's converter under test.
// `end` is one past the highest address written.
std::vector<uint8_t> LoadHex(const fs::path& path, size_t* end = nullptr)
{
    std::vector<uint8_t> memory(FLASH_SIZE, 0xFF);
    std::istringstream lines(ReadFile(path));
    std::string line;
    size_t base = 0, top = 0;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // The shortest record has a colon and five bytes in hex (count, two of address, type,
        // checksum), which makes 11 characters.
        if (line.size() < 11 || line[0] != ':')
            continue;
        std::vector<uint8_t> raw;
        for (size_t i = 1; i + 1 < line.size(); i += 2)
            raw.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        // The address in a record has only 16 bits. Records of type 2 and 4 set the base that is
        // added to it.
        const size_t count = raw[0], offset = (size_t(raw[1]) << 8) | raw[2];
        const int type = raw[3];
        if (type == 0) {
            for (size_t i = 0; i < count && base + offset + i < FLASH_SIZE; ++i)
                memory[base + offset + i] = raw[4 + i];
            // Records may come in any order, so the highest end seen is kept, not the last one.
            top = std::max(top, base + offset + count);
        } else if (type == 2) {
            // A segment base counts in steps of 16 bytes: 0x3000 becomes 0x30000.
            base = ((size_t(raw[4]) << 8) | raw[5]) << 4;
        } else if (type == 4) {
            // A linear base gives the upper 16 bits of the address: 0x0003 becomes 0x30000.
            base = ((size_t(raw[4]) << 8) | raw[5]) << 16;
        } else if (type == 1) {
            break;
        }
    }
    if (end)
        *end = top;
    return memory;
}

// Waits without the Qt loop (the dialog is closed by then).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the time, so it gets at least one try, and one more after the
    // last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Listens on the unit's line at 57600 8N1 until `text` arrives.
bool HearOnLine(const std::string& port, const std::string& text, std::chrono::milliseconds limit, std::string* heard)
{
    // O_NOCTTY keeps the line from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // open from waiting for a carrier.
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem lines and CREAD switches the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, B57600);
    ::cfsetospeed(&t, B57600);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcflush(fd, TCIFLUSH);
    const auto end = std::chrono::steady_clock::now() + limit;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waking every 100 ms lets the loop see its deadline on a silent line too.
        if (::poll(&p, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                heard->append(buffer, static_cast<size_t>(n));
            // Searches everything heard so far, because the text may arrive split over several
            // reads.
            found = heard->find(text) != std::string::npos;
        }
    }
    ::close(fd);
    return found;
}

// Gives each test a folder of its own with copies of the sample firmware, and looks after the
// harness process. `unit` is above zero only while there is a child to signal and reap.
class EmulatedUnitQtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("qd-qt-unit-" + std::to_string(::getpid()));
        // Process ids are used again, so a folder from an earlier run may still be there.
        fs::remove_all(root);
        for (const char* sub : {"program", "temp"})
            fs::create_directories(root / sub);
        const fs::path samples = QD_SAMPLES_DIR;
        // The first line of the text file is the version, the second the name of the hex file.
        std::istringstream txt(ReadFile(samples / "Qd_Interface.txt"));
        std::getline(txt, version);
        std::getline(txt, hexName);
        for (std::string* s : {&version, &hexName})
            while (!s->empty() && s->back() == '\r')
                s->pop_back();
        fs::copy_file(samples / "Qd_Interface.txt", root / "program" / "Qd_Interface.txt");
        fs::copy_file(samples / hexName, root / "program" / hexName);
        link = (root / "ttyQD").string();
    }

    void TearDown() override
    {
        // The harness writes into `root` until it exits, so it has to stop before the folder is
        // removed.
        StopUnit();
        fw::Backend::SetCurrent(nullptr);
        fs::remove_all(root);
    }

    // The harness with the old firmware; its output goes to files in `root`.
    void StartUnit()
    {
        const std::string out = (root / "unit.out").string(), log = (root / "unit.log").string();
        const std::string dump = (root / "flash.bin").string();
        unit = ::fork();
        ASSERT_GE(unit, 0);
        // The child only redirects its streams and starts the harness; the paths were built before
        // the fork. If execl fails, _exit ends the child without running the test program's own
        // cleanup.
        if (unit == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execl(QD_EMULATED_UNIT, QD_EMULATED_UNIT, "--bootloader", QD_BOOTLOADER_HEX, "--app", QD_OLD_APP_HEX,
                    "--link", link.c_str(), "--dump", dump.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // Ends the harness (it dumps its flash on the way out); false if it had to be killed.
    bool StopUnit()
    {
        // Also covers a failed fork: kill with -1 would signal every process the user may reach,
        // and with 0 the test's own group.
        if (unit <= 0)
            return true;
        ::kill(unit, SIGTERM);
        int status = 0;
        // WNOHANG makes each try return at once, and the try that succeeds also reaps the child
        // and fills in `status`.
        bool ended = WaitFor([&] { return ::waitpid(unit, &status, WNOHANG) == unit; }, std::chrono::seconds(20));
        if (!ended) {
            ::kill(unit, SIGKILL);
            ::waitpid(unit, &status, 0);
        }
        // Makes a second call harmless, as when TearDown follows a test that has stopped the unit
        // itself.
        unit = 0;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string UnitLog() const { return ReadFile(root / "unit.log"); }

    // The harness's closing status line.
    std::string StatusLine() const
    {
        // The log is searched first and the standard output only if the log has no such line.
        // Within a file the last match wins.
        for (const fs::path& f : {root / "unit.log", root / "unit.out"}) {
            std::istringstream lines(ReadFile(f));
            std::string line, last;
            while (std::getline(lines, line))
                if (line.rfind("status:", 0) == 0)
                    last = line;
            if (!last.empty())
                return last;
        }
        return "";
    }

    fs::path root;
    std::string version, hexName, link;
    pid_t unit = 0;
};

TEST_F(EmulatedUnitQtTest, UpdatesTheUnitsFlashThroughTheDialog)
{
    StartUnit();
    ASSERT_TRUE(WaitFor([&] { return fs::is_symlink(link); }, std::chrono::seconds(20))) << "the harness made no port";
    // For 4 s after power-on the boot loader answers polls by itself; only
    // once the old firmware runs does the update need the Reset button.
    ASSERT_TRUE(WaitFor([&] { return UnitLog().find("application started") != std::string::npos; },
                        std::chrono::seconds(120)))
        << UnitLog();
    ::kill(unit, SIGUSR2);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(root / "flash.bin"); }, std::chrono::seconds(20)));
    // Moves the first dump aside, so a flash.bin found at the end can only be the one written on
    // exit.
    fs::rename(root / "flash.bin", root / "before.bin");
    const std::string before = ReadFile(root / "before.bin");
    ASSERT_EQ(before.size(), FLASH_SIZE);

    const int port = PlatformPortCatalog().AddExtraDevice(link);
    ASSERT_GT(port, 0);
    MemorySettings settings;
    Services services = PlatformServices(&settings);
    services.serial = &PlatformSerialFactory();

    QtBackend backend;
    backend.appName = "Ru_Rodadurav_Uzodev";
    fw::Backend::SetCurrent(&backend);
    qdtest::BoxAnswerer boxes;
    std::string statusWithBox;
    QtHost* mainHost = nullptr;
    // Reads the status while the box is still open, which proves that the line was set before the
    // box came up.
    boxes.whileOpen = [&](QMessageBox&, const qdtest::ShownBox&) {
        if (mainHost)
            statusWithBox = mainHost->GetItemText(IDC_STATUS);
    };

    CCVLT_UpdateDlg dlg(services);
    dlg.m_ProgramFolder = (root / "program").string() + "/";
    dlg.m_TempFolder = (root / "temp").string() + "/";
    // Everything the user would do happens in this callback, set before DoModal, and it has to end
    // the dialog so that DoModal can return.
    backend.onOpen = [&](QtHost& host) {
        if (&host.Dialog() != &dlg) {
            ADD_FAILURE() << "an unexpected dialog opened";
            host.EndDialog(-1);
            return;
        }
        mainHost = &host;
        // The radio buttons' ids follow one another from IDC_COM1, so port 5 is IDC_COM1 + 4.
        const int button = IDC_COM1 + port - 1;
        EXPECT_EQ(static_cast<QRadioButton*>(host.Widget(button))->text().toStdString(), "ttyQD");
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_VERSION), std::string(text::FIRMWARE_VERSION_PREFIX) + version);
        EXPECT_TRUE(host.IsItemEnabled(button));
        QTest::mouseClick(host.Widget(button), Qt::LeftButton);
        EXPECT_TRUE(host.GetCheck(button));
        QTest::mouseClick(host.Widget(IDC_BEGIN_UPDATE), Qt::LeftButton);
        // One button serves both purposes: it starts the update and then offers to cancel it.
        EXPECT_EQ(host.GetItemText(IDC_BEGIN_UPDATE), text::CANCEL_UPDATE);
        // The prompt blinks; it is up within a tick or two.
        const bool prompted =
            QTest::qWaitFor([&] { return host.GetItemText(IDC_STATUS) == text::RESET_PROMPT; }, 15000);
        EXPECT_TRUE(prompted) << "status: " << host.GetItemText(IDC_STATUS);
        if (prompted) {
            // qWait keeps the Qt event loop going; a plain sleep would freeze the dialog and its
            // update.
            QTest::qWait(300);
            ::kill(unit, SIGUSR1); // the unit's Reset button
            // The box alone is not enough: the button must also be back to its first text and
            // enabled before the final texts are read.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return !boxes.boxes.empty() && host.GetItemText(IDC_BEGIN_UPDATE) == text::BEGIN_UPDATE &&
                           host.IsItemEnabled(IDC_BEGIN_UPDATE);
                },
                60000))
                << "status: " << host.GetItemText(IDC_STATUS) << "\n" << UnitLog();
        }
        EXPECT_EQ(host.GetItemText(IDC_BOOT_LOADER_VERSION), text::BootLoaderVersionLine(proto::ID_REPLY));
        size_t end = 0;
        LoadHex(root / "program" / hexName, &end);
        // Rounds up to whole pages: an end of 1000 gives 1255 / 256 = 4, and 1024 gives 4 as well.
        const int pages = static_cast<int>((end + PAGE - 1) / PAGE);
        EXPECT_EQ(host.GetItemText(IDC_PROGRESS), text::ProgressLine(pages, pages));
        EXPECT_EQ(host.GetItemText(IDC_STATUS), text::SuccessStatusLine());
        QTest::mouseClick(host.Widget(fw::IDCANCEL), Qt::LeftButton); // Done
        if (!host.Ended())
            host.EndDialog(-1);
    };
    dlg.DoModal();
    // The backend is a local of this test, so the pointer must not outlive it.
    fw::Backend::SetCurrent(nullptr);

    // Exactly one box, so an error or a question shown on the way to success fails the test too.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, text::SUCCESS_CAPTION);
    EXPECT_EQ(boxes.boxes[0].text, text::SuccessBoxText());
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(statusWithBox, text::SuccessStatusLine());
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), port);

    // The dialog has let go of the port: the new firmware's banner reaches whoever opens it.
    std::string heard;
    EXPECT_TRUE(HearOnLine(link, BANNER, std::chrono::seconds(10), &heard)) << "heard: " << heard;

    // The closing status line and the final dump are read only after the harness has ended.
    ASSERT_TRUE(StopUnit()) << UnitLog();
    const std::string status = StatusLine();
    size_t end = 0;
    const std::vector<uint8_t> firmware = LoadHex(root / "program" / hexName, &end);
    const size_t pages = (end + PAGE - 1) / PAGE;
    ASSERT_GT(pages, 0u);
    const std::string n = std::to_string(pages);
    // The trailing space, with the one put in front below, makes the match exact: "writes=4 " is
    // not found in "writes=40 ". Each sent page must be erased and written once.
    const std::vector<std::string> counters = {"state=application ", "writes=" + n + " ", "erases=" + n + " ",
                                               "resets=1 ", "overruns=0 ", "garbled=0 ", "spm_ignored=0 ",
                                               "rww_violations=0 "};
    for (const std::string& want : counters)
        EXPECT_NE(status.find(" " + want), std::string::npos) << want << " not in: " << status;

    const std::string dump = ReadFile(root / "flash.bin");
    ASSERT_EQ(dump.size(), FLASH_SIZE) << "no flash dump at exit";
    // Compares whole pages, so the bytes after the image's end in the last page must be 0xFF. The
    // break leaves only the inner loop, which gives one failure per differing page.
    for (size_t k = 0; k < pages; ++k)
        for (size_t i = k * PAGE; i < (k + 1) * PAGE; ++i)
            if (static_cast<uint8_t>(dump[i]) != firmware[i]) {
                ADD_FAILURE() << "page " << k << " byte " << i - k * PAGE << ": flash 0x" << std::hex
                              << int(static_cast<uint8_t>(dump[i])) << ", image 0x" << int(firmware[i]);
                break;
            }
    // Between the sent pages and the boot section the flash must equal the dump taken before the
    // update.
    EXPECT_TRUE(std::equal(dump.begin() + pages * PAGE, dump.begin() + BOOT_START, before.begin() + pages * PAGE))
        << "flash changed outside the sent pages";
    // Compared with the loader's own hex file up to the end of flash, so bytes it leaves unused
    // must still read 0xFF.
    const std::vector<uint8_t> loader = LoadHex(QD_BOOTLOADER_HEX);
    EXPECT_TRUE(std::equal(loader.begin() + BOOT_START, loader.end(),
                           reinterpret_cast<const uint8_t*>(dump.data()) + BOOT_START))
        << "the boot section changed";
}

} // namespace
