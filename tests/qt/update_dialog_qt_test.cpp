// The update dialog in Qt windows, driven like a user drives it: the idle
// window, a whole update against a simulated unit, a cancel while waiting,
// failures, the About box with its links. Virtual time; the window timer
// ticks when the test says so. Screenshots of each state are saved.
// Over 600 lines on purpose: every case shares one window fixture (UpdateDialogQtTest).
#include "core/clock.h"
#include "core/texts.h"
#include "firmware/page_image.h"
#include "firmware/protocol.h"
#include "framework/qt/highlight_colour.h"
#include "framework/qt/qt_host.h"
#include "platform/companion_windows.h"
#include "platform/folders.h"
#include "platform/page_image_file.h"
#include "platform/settings_store.h"
#include "qt_test_support.h"
#include "serial/port_catalog_linux.h"
#include "serial/sim_serial_device.h"
#include "support/hex_builder.h"
#include "app/firmware_lookup.h"
#include "ui/about_dlg.h"
#include "ui/update_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <cerrno>
#include <pty.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace qd;
using fw::qt::QtBackend;
using fw::qt::QtHost;
using qdtest::BoxAnswerer;
using qdtest::ProcessUntil;
using qdtest::ShownBox;

constexpr int PAGES = 24;
constexpr int UNIT_PORT = 5; // ttyUSB0
constexpr const char* HEX_NAME = "qd_fw_2_1.hex";
constexpr const char* VERSION = "2.1.0";

std::vector<uint8_t> FirmwareBytes()
{
    std::vector<uint8_t> bytes(PAGES * PAGE_SIZE);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A sysfs tty class with one UART, one USB adapter and one ACM modem.
void MakeSysfs(const fs::path& root)
{
    fs::create_directories(root / "ttyS0" / "device" / "driver");
    WriteFile(root / "ttyS0" / "type", "4\n");
    fs::create_directories(root / "ttyUSB0");
    fs::create_directories(root / "ttyACM0");
}

// /dev/serial/by-id names as udev gives them: far longer than "ttyUSB0".
const char* const BY_ID_NAMES[] = {
    "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
    "usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0",
    "usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_7c2f19a5-if00-port0",
    "usb-1a86_USB2.0-Ser_-if00-port0",
};

// A port that refuses the user, as a tty of the dialout group does.
class DeniedSerialFactory : public SerialDeviceFactory {
public:
    std::unique_ptr<SerialDevice> Open(int, const DcbRecord&, OpenError* error) override
    {
        error->kind = OpenError::Kind::AccessDenied;
        error->systemCode = EACCES;
        error->device = "/dev/ttyUSB0";
        return nullptr;
    }
};

// Every part of a port button's grid cell that another control covers.
QRect Overlap(QWidget* a, QWidget* b) { return a->geometry().intersected(b->geometry()); }

// A catalog on which the access rights refuse one device, as they refuse a
// user outside its group (the tests may run as root, whom nothing refuses).
class RefusingPortCatalog : public LinuxPortCatalog {
public:
    using LinuxPortCatalog::LinuxPortCatalog;
    std::string refused;

protected:
    int AccessError(const std::string& device) const override { return device == refused ? EACCES : 0; }
};

// What the window showed while a message box was open.
struct BoxMoment {
    ShownBox box;
    std::string status;
    bool statusHighlighted = false;
    bool beginEnabled = false;
    bool portEnabled = false;
    bool lineOpen = false;
};

class UpdateDialogQtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() /
               ("qd-qt-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "program");
        fs::create_directories(root / "temp");
        MakeSysfs(root / "sys");
        WriteFile(root / "program" / "Qd_Interface.txt", std::string(VERSION) + "\n" + HEX_NAME + "\n");
        WriteFile(root / "program" / HEX_NAME, qdtest::HexFile(0, FirmwareBytes()));
        // A fixed time stamp, so the line (and the screenshots) stay the same: 8 May 2013, 13:05:07.
        std::tm stamp{};
        stamp.tm_year = 2013 - 1900;
        stamp.tm_mon = 4;
        stamp.tm_mday = 8;
        stamp.tm_hour = 13;
        stamp.tm_min = 5;
        stamp.tm_sec = 7;
        stamp.tm_isdst = -1;
        fs::last_write_time(root / "program" / HEX_NAME,
                            std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(std::mktime(&stamp))));

        ports = std::make_unique<LinuxPortCatalog>((root / "sys").string(), "/dev");
        MakeUnit({});
        services.clock = &clock;
        services.ports = ports.get();
        services.settings = &settings;
        services.windows = &PlatformWindowWalker();

        backend.manualTimers = true;
        backend.appName = "Ru_Rodadurav_Uzodev";
        fw::Backend::SetCurrent(&backend);
        boxes.whileOpen = [this](QMessageBox& box, const ShownBox& shown) { NoteBox(box, shown); };
    }

    void TearDown() override
    {
        fw::Backend::SetCurrent(nullptr);
        for (int fd : ptyFds)
            close(fd);
        fs::remove_all(root);
    }

    void MakeUnit(const sim::UnitOptions& options)
    {
        model = std::make_unique<sim::UnitModel>(options, clock.TickCount());
        factory = std::make_unique<sim::SimSerialFactory>(*model, clock, UNIT_PORT);
        services.serial = factory.get();
    }

    // Runs the main dialog; `script` plays the user while it is open, and
    // `about` while an About box is open over it.
    int Run(const std::function<void(QtHost&)>& script, const std::function<void(QtHost&)>& about = nullptr)
    {
        CCVLT_UpdateDlg dlg(services);
        dlg.m_ProgramFolder = (root / "program").string() + "/";
        dlg.m_TempFolder = (root / "temp").string() + "/";
        if (beforeOpen)
            beforeOpen(dlg);
        dialog = &dlg;
        backend.onOpen = [&](QtHost& host) {
            // Activation comes from the window system a little later.
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == host.Window(); }, 10000));
            if (&host.Dialog() == &dlg) {
                main = &host;
                script(host);
            } else {
                ++aboutBoxes;
                if (about)
                    about(host);
            }
            if (!host.Ended()) {
                ADD_FAILURE() << "the script left dialog " << host.Dialog().Template().id << " open";
                host.EndDialog(-1);
            }
        };
        const int result = dlg.DoModal();
        dialog = nullptr;
        main = nullptr;
        return result;
    }

    void NoteBox(QMessageBox& box, const ShownBox& shown)
    {
        BoxMoment m;
        m.box = shown;
        if (main) {
            m.status = main->GetItemText(IDC_STATUS);
            m.statusHighlighted = main->Highlighted(IDC_STATUS);
            m.beginEnabled = main->IsItemEnabled(IDC_BEGIN_UPDATE);
            m.portEnabled = main->IsItemEnabled(IDC_COM1 + UNIT_PORT - 1);
            if (!screenshotOfBox.empty()) {
                EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::BoxOverDialog(main->Window(), &box), screenshotOfBox));
            }
        }
        m.lineOpen = factory->Line().open;
        moments.push_back(m);
    }

    static void Click(QtHost& host, int id) { QTest::mouseClick(host.Widget(id), Qt::LeftButton); }

    // Chooses the unit's port and starts a run; the window then waits for the boot loader.
    void StartRun(QtHost& host)
    {
        Click(host, IDC_COM1 + UNIT_PORT - 1);
        ASSERT_TRUE(host.GetCheck(IDC_COM1 + UNIT_PORT - 1));
        Click(host, IDC_BEGIN_UPDATE);
        ASSERT_EQ(host.GetItemText(IDC_BEGIN_UPDATE), text::CANCEL_UPDATE);
    }

    // The user presses the unit's Reset; two ticks later the boot loader has
    // answered the poll and the transfer runs (inside the posted message).
    void ResetUnitAndTransfer(QtHost& host)
    {
        model->Reset(clock.TickCount());
        ASSERT_TRUE(host.FireTimer(IDT_LOADER_POLL)); // the poll reaches the boot loader
        clock.Advance(proto::POLL_INTERVAL_MS);
        ASSERT_TRUE(host.FireTimer(IDT_LOADER_POLL)); // its answer is read
        ASSERT_EQ(host.QueuedMessages(), 1u);
        EXPECT_TRUE(ProcessUntil([&] { return host.QueuedMessages() == 0 && !moments.empty(); }));
    }

    void ExpectIdle(QtHost& host)
    {
        EXPECT_EQ(host.GetItemText(IDC_BEGIN_UPDATE), text::BEGIN_UPDATE);
        for (int id : {IDC_BEGIN_UPDATE, int(fw::IDCANCEL), IDC_REFRESH_PORTS, IDC_CONTACT_INFO})
            EXPECT_TRUE(host.IsItemEnabled(id)) << id;
        for (int port = 1; port <= PORT_COUNT; ++port)
            EXPECT_EQ(host.IsItemEnabled(IDC_COM1 + port - 1), port == 1 || port == 5 || port == 13) << port;
        EXPECT_TRUE(host.SystemMenuEnabled(fw::SC_CLOSE));
        EXPECT_TRUE(host.SystemMenuEnabled(IDM_ABOUTBOX));
        EXPECT_FALSE(host.Highlighted(IDC_STATUS));
        EXPECT_FALSE(factory->Line().open);
        EXPECT_FALSE(fs::exists(root / "temp" / qd::PageImageFileName(qd::CurrentProcessId())));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "every wait cursor ended";
    }

    // Every text fits its control: nothing is cut off at the right or bottom.
    void ExpectTextsFit(QtHost& host)
    {
        for (const fw::ControlTemplate& c : host.Dialog().Template().controls) {
            QWidget* w = host.Widget(c.id);
            if (!w || c.id == -1)
                continue;
            if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
                const QRect need = QFontMetrics(label->font())
                                       .boundingRect(QRect(0, 0, label->width(), 10000),
                                                     int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0),
                                                     label->text());
                EXPECT_LE(need.height(), label->height()) << c.id << " " << label->text().toStdString();
                EXPECT_LE(need.width(), label->width()) << c.id << " " << label->text().toStdString();
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_LE(button->sizeHint().width(), button->width()) << c.id << " " << button->text().toStdString();
            } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
                EXPECT_LE(QFontMetrics(group->font()).horizontalAdvance(group->title()) + 16, group->width()) << c.id;
            }
        }
    }

    // Offers the by-id links of `count` adapters (BY_ID_NAMES) as the
    // program offers devices named on its command line, in a device folder of
    // the test's own; the port buttons' tooltips describe them as the program's do.
    void OfferByIdDevices(size_t count)
    {
        const fs::path byId = root / "dev" / "serial" / "by-id";
        fs::create_directories(byId);
        ports = std::make_unique<LinuxPortCatalog>((root / "sys").string(), (root / "dev").string());
        for (size_t i = 0; i < count; ++i) {
            // Each link leads to a terminal line of its own, as an adapter's does.
            int master = -1;
            int slave = -1;
            char name[256] = {};
            ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
            ptyFds.push_back(master);
            ptyFds.push_back(slave);
            fs::create_symlink(name, byId / BY_ID_NAMES[i]);
            ASSERT_EQ(ports->AddExtraDevice((byId / BY_ID_NAMES[i]).string()),
                      LinuxPortCatalog::FIRST_EXTRA_PORT + static_cast<int>(i));
        }
        services.ports = ports.get();
        backend.toolTipOf = [this](int dialogId, int controlId) {
            const int port = controlId - IDC_COM1 + 1;
            return dialogId == MainDialogTemplate().id ? DescribePort(*ports, port) : std::string();
        };
    }

    fs::path root;
    VirtualClock clock{100000};
    std::unique_ptr<LinuxPortCatalog> ports;
    std::vector<int> ptyFds;
    MemorySettings settings;
    std::unique_ptr<sim::UnitModel> model;
    std::unique_ptr<sim::SimSerialFactory> factory;
    Services services;
    QtBackend backend;
    BoxAnswerer boxes;
    std::vector<BoxMoment> moments;
    std::string screenshotOfBox;
    // Sets the dialog up as the program would before it opens.
    std::function<void(CCVLT_UpdateDlg&)> beforeOpen;
    CCVLT_UpdateDlg* dialog = nullptr;
    QtHost* main = nullptr;
    int aboutBoxes = 0;
};

TEST_F(UpdateDialogQtTest, StartsIdleWithTheTemplatesLayoutAndTheFoundPorts)
{
    const int result = Run([&](QtHost& host) {
        QDialog* w = host.Window();
        EXPECT_EQ(w->windowTitle().toStdString(), text::WindowCaption());
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->windowIcon().isNull());

        // Centred across, a quarter of the free height down (the frame is not
        // known before the window is first shown: the rule took the window's own size).
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(w->frameGeometry().topLeft(),
                  QPoint((screen.width() - w->width()) / 2, (screen.height() - w->height()) / 4));

        // Where the template puts every control, in units of the dialog's font.
        const fw::qt::BaseUnits u = host.Units();
        EXPECT_EQ(w->size(), QSize(fw::qt::DluToPixelsX(647, u), fw::qt::DluToPixelsY(425, u)));
        for (const fw::ControlTemplate& c : MainDialogTemplate().controls) {
            if (c.id == -1)
                continue;
            const fw::qt::PixelRect r = fw::qt::DluRectToPixels(c.x, c.y, c.cx, c.cy, u);
            const QRect g = host.Widget(c.id)->geometry();
            EXPECT_EQ(g.topLeft(), QPoint(r.x, r.y)) << c.id;
            EXPECT_EQ(g.height(), r.height) << c.id;
            EXPECT_GE(g.width(), r.width) << c.id;
            if (c.kind != fw::ControlKind::AutoRadioButton) {
                EXPECT_EQ(g.width(), r.width) << c.id;
            }
        }
        // A widened port button still ends before its neighbour begins.
        for (int id = IDC_COM1; id < IDC_COM22; ++id) {
            if ((id - IDC_COM1) % 11 != 10) {
                EXPECT_LT(host.Widget(id)->geometry().right(), host.Widget(id + 1)->geometry().left()) << id;
            }
        }

        // Texts and states of the idle window.
        EXPECT_EQ(host.GetItemText(IDC_BEGIN_UPDATE), text::BEGIN_UPDATE);
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_VERSION), std::string(text::FIRMWARE_VERSION_PREFIX) + VERSION);
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_FILE),
                  std::string(text::FIRMWARE_FILE_PREFIX) + HEX_NAME + "     (5-8-2013,  1:05:07 PM)");
        EXPECT_EQ(static_cast<QLabel*>(host.Widget(IDC_PRODUCT_LINE))->text().toStdString(), text::PRODUCT_LINE);
        EXPECT_EQ(static_cast<QGroupBox*>(host.Widget(IDC_SUPPORT_GROUP))->title(), "Brinmark Support && Contact Information: ");
        const std::pair<int, const char*> labels[] = {{1, "ttyS0"}, {5, "ttyUSB0"}, {13, "ttyACM0"}, {19, "(none)"}};
        for (const auto& [port, label] : labels)
            EXPECT_EQ(static_cast<QRadioButton*>(host.Widget(IDC_COM1 + port - 1))->text().toStdString(), label);
        EXPECT_TRUE(host.GetCheck(IDC_COM1)) << "the lowest present port is chosen";
        EXPECT_TRUE(host.Highlighted(IDC_PRODUCT_LINE));
        EXPECT_EQ(w->focusWidget(), host.Widget(fw::IDCANCEL)) << "Done has the focus";
        ExpectIdle(host);
        ExpectTextsFit(host);
        EXPECT_TRUE(host.TimerActive(IDT_LOADER_POLL));
        EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::Framed(w), "qt-idle.png"));

        // Enter on a port button leaves the dialog open; on "Done" it ends it.
        host.SetFocusItem(IDC_COM1);
        QTest::keyClick(host.Widget(IDC_COM1), Qt::Key_Return);
        EXPECT_FALSE(host.Ended());
        host.SetFocusItem(fw::IDCANCEL);
        QTest::keyClick(host.Widget(fw::IDCANCEL), Qt::Key_Return);
        EXPECT_TRUE(host.Destroyed());
        EXPECT_FALSE(host.TimerActive(IDT_LOADER_POLL)) << "the timer went with the window";
    });
    EXPECT_EQ(result, fw::IDCANCEL);
    EXPECT_TRUE(moments.empty());
}

TEST_F(UpdateDialogQtTest, WholeUpdateAgainstTheSimulatedUnit)
{
    screenshotOfBox = "qt-success.png";
    // As the Linux program sets it up: the title follows the pages.
    beforeOpen = [](CCVLT_UpdateDlg& dlg) { dlg.m_ProgressInCaption = true; };
    Run([&](QtHost& host) {
        StartRun(host);
        EXPECT_EQ(host.Window()->windowTitle().toStdString(), text::WindowCaption()) << "no share before the pages";

        // Waiting: the prompt highlighted, everything but the chosen port and Cancel locked.
        EXPECT_EQ(host.GetItemText(IDC_STATUS), text::RESET_PROMPT);
        EXPECT_TRUE(host.Highlighted(IDC_STATUS));
        for (int id : {int(fw::IDCANCEL), IDC_REFRESH_PORTS, IDC_CONTACT_INFO, IDC_COM1, IDC_COM1 + 12})
            EXPECT_FALSE(host.IsItemEnabled(id)) << id;
        EXPECT_TRUE(host.IsItemEnabled(IDC_BEGIN_UPDATE));
        EXPECT_TRUE(host.IsItemEnabled(IDC_COM1 + UNIT_PORT - 1));
        EXPECT_FALSE(host.SystemMenuEnabled(fw::SC_CLOSE));
        EXPECT_FALSE(host.SystemMenuEnabled(IDM_ABOUTBOX));
        EXPECT_TRUE(factory->Line().open);
        EXPECT_TRUE(fs::exists(root / "temp" / qd::PageImageFileName(qd::CurrentProcessId())));
        ExpectTextsFit(host);
        EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::Framed(host.Window()), "qt-waiting.png"));

        // Locked: closing the window, Esc and the grayed About entry do nothing.
        host.Window()->close();
        QTest::keyClick(host.Window(), Qt::Key_Escape);
        host.SystemCommand(IDM_ABOUTBOX);
        EXPECT_TRUE(host.Window()->isVisible());
        EXPECT_FALSE(host.Ended());
        EXPECT_EQ(aboutBoxes, 0);

        // The transfer: grab the window half-way through the pages.
        const std::string halfWay = text::ProgressLine(PAGES / 2, PAGES);
        bool grabbed = false;
        host.beforeDispatch = [&](fw::UINT message) {
            if (message == fw::WM_PAINT && !grabbed && host.GetItemText(IDC_PROGRESS) == halfWay) {
                grabbed = true;
                EXPECT_EQ(host.GetItemText(IDC_BEGIN_UPDATE), text::CANCEL_UPDATE);
                EXPECT_FALSE(host.IsItemEnabled(IDC_BEGIN_UPDATE)) << "the transfer cannot be stopped";
                EXPECT_FALSE(host.Highlighted(IDC_STATUS));
                // Page 12 of 24 is on its way: half of them.
                EXPECT_EQ(host.Window()->windowTitle().toStdString(), "50 % - Corvane Qd Interface Firmware Update");
                EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::Framed(host.Window()), "qt-transfer.png"));
            }
        };
        ResetUnitAndTransfer(host);
        host.beforeDispatch = nullptr;
        EXPECT_TRUE(grabbed);

        // The success box, with the port buttons back and the rest still locked.
        ASSERT_EQ(moments.size(), 1u);
        const BoxMoment& m = moments[0];
        EXPECT_EQ(m.box.text, text::SuccessBoxText());
        EXPECT_EQ(m.box.caption, text::SUCCESS_CAPTION);
        EXPECT_EQ(m.box.icon, QMessageBox::Information);
        EXPECT_EQ(m.status, text::SuccessStatusLine());
        EXPECT_FALSE(m.statusHighlighted);
        EXPECT_FALSE(m.lineOpen);
        EXPECT_TRUE(m.portEnabled);
        EXPECT_FALSE(m.beginEnabled);

        // Afterwards: idle again, the unit holds the firmware, the port is remembered.
        EXPECT_EQ(host.GetItemText(IDC_BOOT_LOADER_VERSION), text::BootLoaderVersionLine(proto::ID_REPLY));
        EXPECT_EQ(host.GetItemText(IDC_PROGRESS), text::ProgressLine(PAGES, PAGES));
        EXPECT_EQ(host.GetItemText(IDC_STATUS), text::SuccessStatusLine());
        EXPECT_EQ(host.Window()->windowTitle().toStdString(), text::WindowCaption()) << "the title is whole again";
        ExpectIdle(host);
        const std::vector<uint8_t> firmware = FirmwareBytes();
        EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), model->Flash().begin()));
        EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), UNIT_PORT);

        Click(host, fw::IDCANCEL);
    });
}

TEST_F(UpdateDialogQtTest, CancelWhileWaitingRestoresTheIdleWindowAndSendsNothingButPolls)
{
    Run([&](QtHost& host) {
        StartRun(host);
        // The prompt blinks: shown for more than 1.5 s, then blank for a tick.
        const std::pair<uint32_t, const char*> ticks[] = {
            {500, text::RESET_PROMPT}, {500, text::RESET_PROMPT}, {500, text::RESET_PROMPT}, {500, ""},
            {500, text::RESET_PROMPT}};
        for (const auto& [advance, shown] : ticks) {
            clock.Advance(advance);
            ASSERT_TRUE(host.FireTimer(IDT_LOADER_POLL));
            EXPECT_EQ(host.GetItemText(IDC_STATUS), shown) << clock.TickCount();
            EXPECT_TRUE(host.Highlighted(IDC_STATUS));
        }

        Click(host, IDC_BEGIN_UPDATE); // "Cancel Update"
        ExpectIdle(host);
        EXPECT_EQ(host.GetItemText(IDC_STATUS), "");
        const std::vector<uint8_t> written = factory->WrittenBytes();
        EXPECT_EQ(written, std::vector<uint8_t>(5, proto::LOADER_POLL_BYTE));

        // Idle again, the window closes as usual.
        host.Window()->close();
        EXPECT_TRUE(host.Ended());
    });
    EXPECT_TRUE(moments.empty());
}

struct FailureCase {
    const char* name;
    void (*fault)(sim::UnitOptions&);
    const char* sentence;
    const char* screenshot;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpdateDialogQtFailureTest : public UpdateDialogQtTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateDialogQtFailureTest, FailureIsReportedAndTheWindowReturnsToIdle)
{
    const FailureCase& c = GetParam();
    sim::UnitOptions options;
    c.fault(options);
    MakeUnit(options);
    screenshotOfBox = c.screenshot;
    Run([&](QtHost& host) {
        StartRun(host);
        ResetUnitAndTransfer(host);
        ASSERT_EQ(moments.size(), 1u);
        EXPECT_EQ(moments[0].box.text, text::FailureBoxText(c.sentence));
        EXPECT_EQ(moments[0].box.caption, text::ERROR_CAPTION);
        EXPECT_EQ(moments[0].box.icon, QMessageBox::Warning);
        EXPECT_EQ(moments[0].status, text::UPDATE_FAILED);
        EXPECT_FALSE(moments[0].statusHighlighted);
        EXPECT_EQ(host.GetItemText(IDC_STATUS), text::UPDATE_FAILED);
        ExpectIdle(host);
        EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), -1) << "a failed run is not remembered";
        Click(host, fw::IDCANCEL);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateDialogQtFailureTest,
    ::testing::Values(
        FailureCase{"NoIdentification", [](sim::UnitOptions& o) { o.silentQuery = true; }, text::NO_RESPONSE, ""},
        FailureCase{"WrongIdentification", [](sim::UnitOptions& o) { o.identification = "VE4/8-2.11-2561"; },
                    text::INVALID_VERSION_RESPONSE, ""},
        FailureCase{"PageUnanswered", [](sim::UnitOptions& o) { o.unansweredPage = 9; }, text::NO_RESPONSE,
                    "qt-failure.png"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateDialogQtTest, AboutBoxFromContactInfoAndTheSystemMenuOpensItsLinks)
{
    qdtest::UrlRecorder urls;
    std::vector<std::string> opened;
    const auto about = [&](QtHost& host) {
        QDialog* w = host.Window();
        EXPECT_EQ(w->windowTitle().toStdString(), text::AboutCaption());
        EXPECT_EQ(w->parentWidget(), main->Window()) << "it runs over the main dialog";
        EXPECT_TRUE(w->isModal());
        const std::pair<int, std::string> texts[] = {
            {IDC_ABOUT_TITLE, text::AboutTitle()},           {IDC_ABOUT_VERSION, text::ABOUT_VERSION},
            {IDC_ABOUT_RELEASED, text::ABOUT_RELEASED},      {IDC_ABOUT_RIGHTS, text::ABOUT_RIGHTS_1},
            {IDC_ABOUT_PURPOSE, text::ABOUT_PURPOSE},        {IDC_ABOUT_LABELS, text::ABOUT_CONTACT_LABELS},
        };
        for (const auto& [id, expected] : texts)
            EXPECT_EQ(static_cast<QLabel*>(host.Widget(id))->text().toStdString(), expected) << id;
        auto* box = static_cast<QTextBrowser*>(host.Widget(IDC_ABOUT_CONTACT));
        EXPECT_EQ(box->toPlainText().toStdString(), text::AboutContactBlock());

        // A quarter of the free height down, centred across. The frame is not
        // known before the window is first shown: the rule took the window's own size.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(w->frameGeometry().topLeft(),
                  QPoint((screen.width() - w->width()) / 2, (screen.height() - w->height()) / 4));

        ExpectTextsFit(host);
        // Every line of the contact block shows in full.
        EXPECT_LE(box->document()->size().height(), box->viewport()->height());
        EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::Framed(w), "qt-about.png"));

        // Clicks on the lines: only a primary-button press on a link opens it.
        const std::string block = text::AboutContactBlock();
        const auto pointAt = [&](const std::string& part) {
            QTextCursor cursor(box->document());
            cursor.setPosition(static_cast<int>(block.find(part) + 3));
            return box->cursorRect(cursor).center() + QPoint(2, 0);
        };
        struct LinkClick {
            std::string line;
            Qt::MouseButton button;
            std::string opens;
        };
        const LinkClick clicks[] = {
            {"mailto:", Qt::LeftButton, std::string("mailto:") + text::SUPPORT_EMAIL + "?Subject=Firmware Update"},
            {text::SUPPORT_WEB, Qt::LeftButton, std::string("http://") + text::SUPPORT_WEB},
            {"mailto:", Qt::RightButton, ""},
            {text::SUPPORT_WEB, Qt::MiddleButton, ""},
            {text::SUPPORT_PHONE, Qt::LeftButton, ""},
        };
        for (const LinkClick& click : clicks) {
            urls.urls.clear();
            QTest::mouseClick(box->viewport(), click.button, {}, pointAt(click.line));
            EXPECT_EQ(urls.urls, click.opens.empty() ? std::vector<std::string>{} : std::vector<std::string>{click.opens})
                << click.line << " button " << click.button;
            opened.insert(opened.end(), urls.urls.begin(), urls.urls.end());
            // The block never keeps the focus: it goes to OK at once.
            EXPECT_EQ(w->focusWidget(), host.Widget(fw::IDOK));
        }
        urls.urls.clear();
        QTest::mouseMove(box->viewport(), pointAt("mailto:"));
        EXPECT_TRUE(urls.urls.empty()) << "passing over a link opens nothing";
        // Tab never stops on the block; Enter presses OK.
        QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
        EXPECT_NE(w->focusWidget(), box);
        QTest::keyClick(w->focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(host.Ended());
        EXPECT_EQ(host.Result(), fw::IDOK);
    };
    Run(
        [&](QtHost& host) {
            Click(host, IDC_CONTACT_INFO);
            EXPECT_EQ(aboutBoxes, 1);
            // The About entry of the stand-in system menu opens the same box.
            std::unique_ptr<QMenu> menu = host.BuildSystemMenu();
            QAction* entry = nullptr;
            for (QAction* a : menu->actions())
                if (a->text().toStdString() == text::AboutMenuEntry())
                    entry = a;
            ASSERT_NE(entry, nullptr);
            EXPECT_TRUE(entry->isEnabled());
            entry->trigger();
            EXPECT_EQ(aboutBoxes, 2);
            Click(host, fw::IDCANCEL);
        },
        about);
    EXPECT_EQ(opened.size(), 4u) << "two links, each opened from both boxes";
}

TEST_F(UpdateDialogQtTest, MissingDescriptionWarnsBeforeTheWindowOpensAndDisablesBeginUpdate)
{
    fs::remove(root / "program" / "Qd_Interface.txt");
    Run([&](QtHost& host) {
        EXPECT_FALSE(host.IsItemEnabled(IDC_BEGIN_UPDATE));
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_VERSION), text::FIRMWARE_VERSION_PREFIX);
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_FILE), text::FIRMWARE_FILE_INITIAL);
        Click(host, fw::IDCANCEL);
    });
    ASSERT_EQ(moments.size(), 1u);
    EXPECT_EQ(moments[0].box.text, text::DescriptionFileMissing((root / "program").string() + "/Qd_Interface.txt"));
    EXPECT_EQ(moments[0].box.caption, text::UpdateBoxCaption());
    EXPECT_EQ(moments[0].box.icon, QMessageBox::Warning);
}

// Started from the desktop's menu: no firmware beside the program nor in the
// folder it was started from. The warning says where it looked and offers the
// file dialog; the firmware chosen there is read as at start-up.
TEST_F(UpdateDialogQtTest, StartedWithoutFirmwareTheWarningOffersTheFileDialogAndTheChosenFirmwareIsRead)
{
    fs::remove(root / "program" / "Qd_Interface.txt");
    fs::create_directories(root / "current");
    fs::create_directories(root / "elsewhere");
    fs::rename(root / "program" / HEX_NAME, root / "elsewhere" / HEX_NAME);
    WriteFile(root / "elsewhere" / "Qd_Interface.txt", std::string(VERSION) + "\n" + HEX_NAME + "\n");
    const std::string program = (root / "program").string() + "/";
    const std::string current = (root / "current").string() + "/";
    beforeOpen = [&](CCVLT_UpdateDlg& dlg) { dlg.TakeFirmwareLocation(LocateFirmware("", program, current)); };
    boxes.answer = [](const ShownBox&) { return QMessageBox::Yes; };
    boxes.whileOpen = [&](QMessageBox& box, const ShownBox& shown) {
        NoteBox(box, shown);
        EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::Framed(&box), "qt-no-firmware.png"));
    };
    qdtest::FileChooserAnswerer chooser;
    chooser.choose = [&] { return (root / "elsewhere" / "Qd_Interface.txt").string(); };
    chooser.whileOpen = [&](QWidget& w) {
        EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::Framed(&w), "qt-open-firmware.png"));
    };
    Run([&](QtHost& host) {
        EXPECT_TRUE(host.IsItemEnabled(IDC_BEGIN_UPDATE));
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_VERSION), std::string(text::FIRMWARE_VERSION_PREFIX) + VERSION);
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_FILE), std::string(text::FIRMWARE_FILE_PREFIX) + HEX_NAME +
                                                           "     (5-8-2013,  1:05:07 PM)");
        StartRun(host);
        EXPECT_FALSE(host.SystemMenuEnabled(IDM_OPEN_FIRMWARE)) << "no other firmware while a run waits";
        Click(host, IDC_BEGIN_UPDATE); // Cancel Update
        ExpectIdle(host);
        EXPECT_TRUE(host.SystemMenuEnabled(IDM_OPEN_FIRMWARE));
        EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::Framed(host.Window()), "qt-firmware-chosen.png"));
        Click(host, fw::IDCANCEL);
    });
    ASSERT_EQ(moments.size(), 1u);
    EXPECT_EQ(moments[0].box.text,
              "No firmware description file (Qd_Interface.txt) was found.     \n\n"
              "The program looked for it beside itself, in " + (root / "program").string() + ",     \n"
              "and in the folder it was started from, " + (root / "current").string() + ".     \n\n"
              "Firmware update will be disabled until you choose a firmware file.\n\n"
              "Choose the firmware file now?\n"
              "(Later: Ctrl+O, or \"Open firmware...\" in the menu of a right click on the window.)");
    EXPECT_EQ(moments[0].box.icon, QMessageBox::Warning);
    EXPECT_EQ(moments[0].box.buttons, QMessageBox::Yes | QMessageBox::No);
    ASSERT_EQ(chooser.shown.size(), 1u);
    EXPECT_EQ(chooser.shown[0].caption, "Open firmware");
    EXPECT_EQ(chooser.shown[0].folder, (root / "current").string()) << "it opens where the program was started";
}

// Declined at the start, the firmware can be chosen later from the window
// menu, a HEX file as well as a description; cancelling changes nothing.
TEST_F(UpdateDialogQtTest, TheWindowMenuOpensFirmwareAtAnyTimeOutsideARun)
{
    fs::remove(root / "program" / "Qd_Interface.txt");
    const std::string program = (root / "program").string() + "/";
    beforeOpen = [&](CCVLT_UpdateDlg& dlg) { dlg.TakeFirmwareLocation(LocateFirmware("", program, program)); };
    boxes.answer = [](const ShownBox&) { return QMessageBox::No; };
    qdtest::FileChooserAnswerer chooser;
    std::string next;
    chooser.choose = [&] { return next; };
    const auto openFirmware = [](QtHost& host) {
        std::unique_ptr<QMenu> menu = host.BuildSystemMenu();
        for (QAction* a : menu->actions())
            if (a->text().toStdString() == text::OPEN_FIRMWARE_MENU_ENTRY) {
                EXPECT_TRUE(a->isEnabled());
                a->trigger();
                return true;
            }
        return false;
    };
    Run([&](QtHost& host) {
        EXPECT_FALSE(host.IsItemEnabled(IDC_BEGIN_UPDATE));
        next = ""; // cancelled
        ASSERT_TRUE(openFirmware(host)) << "the window menu has the entry";
        EXPECT_FALSE(host.IsItemEnabled(IDC_BEGIN_UPDATE));
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_FILE), text::FIRMWARE_FILE_INITIAL);

        next = (root / "program" / HEX_NAME).string(); // a HEX file named directly
        ASSERT_TRUE(openFirmware(host));
        EXPECT_TRUE(host.IsItemEnabled(IDC_BEGIN_UPDATE));
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_FILE).rfind(std::string(text::FIRMWARE_FILE_PREFIX) + HEX_NAME + "     (", 0),
                  0u);
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_VERSION), text::FIRMWARE_VERSION_PREFIX);

        next = ""; // cancelled again: the firmware stays
        ASSERT_TRUE(openFirmware(host));
        EXPECT_TRUE(host.IsItemEnabled(IDC_BEGIN_UPDATE));
        Click(host, fw::IDCANCEL);
    });
    ASSERT_EQ(moments.size(), 1u);
    EXPECT_EQ(moments[0].box.text.find("in the folder it was started from"), std::string::npos)
        << "one folder is named once: " << moments[0].box.text;
    EXPECT_EQ(chooser.shown.size(), 3u);
}

// Started from the menu with no firmware anywhere and "No" to the question:
// Begin Update is grey, and what the question named opens the file dialog on
// any desktop (Alt+Space may be the desktop's own): Ctrl+O wherever the focus
// is, and the menu of a right click anywhere on the window. The firmware
// chosen there is kept in the settings and taken at the next start.
TEST_F(UpdateDialogQtTest, CtrlOAndTheRightClickMenuOpenFirmwareAndTheChoiceIsRemembered)
{
    fs::remove(root / "program" / "Qd_Interface.txt");
    fs::create_directories(root / "elsewhere");
    fs::rename(root / "program" / HEX_NAME, root / "elsewhere" / HEX_NAME);
    const std::string chosen = (root / "elsewhere" / "Qd_Interface.txt").string();
    WriteFile(chosen, std::string(VERSION) + "\n" + HEX_NAME + "\n");
    const std::string program = (root / "program").string() + "/";
    beforeOpen = [&](CCVLT_UpdateDlg& dlg) {
        dlg.TakeFirmwareLocation(LocateFirmware(
            "", program, program, settings.GetString(FIRMWARE_SETTING_SECTION, FIRMWARE_SETTING_ENTRY, "")));
    };
    boxes.answer = [](const ShownBox&) { return QMessageBox::No; };
    qdtest::FileChooserAnswerer chooser;
    std::string next;
    chooser.choose = [&] { return next; };
    std::vector<std::string> menuEntries;
    std::string openShortcut;
    Run([&](QtHost& host) {
        EXPECT_FALSE(host.IsItemEnabled(IDC_BEGIN_UPDATE));
        QWidget* w = host.Window();
        // Active again once the file dialog over it is gone, as the window
        // system makes it (the offscreen platform leaves that to the test).
        const auto active = [&] {
            w->activateWindow();
            return QTest::qWaitFor([&] { return QApplication::activeWindow() == w; }, 10000);
        };

        // Ctrl+O from a port button and from Done; a cancelled choice changes nothing.
        next = "";
        host.Widget(IDC_COM1 + UNIT_PORT - 1)->setFocus();
        QTest::keyClick(w->focusWidget(), Qt::Key_O, Qt::ControlModifier);
        ASSERT_EQ(chooser.shown.size(), 1u) << "Ctrl+O on a port button opens the file dialog";
        ASSERT_TRUE(active());
        host.Widget(fw::IDCANCEL)->setFocus();
        QTest::keyClick(w->focusWidget(), Qt::Key_O, Qt::ControlModifier);
        ASSERT_EQ(chooser.shown.size(), 2u) << "Ctrl+O on Done opens the file dialog";
        EXPECT_FALSE(host.IsItemEnabled(IDC_BEGIN_UPDATE));
        EXPECT_TRUE(settings.GetString(FIRMWARE_SETTING_SECTION, FIRMWARE_SETTING_ENTRY, "").empty());
        ASSERT_TRUE(active());

        // A right click on a text line shows the window menu with the entry
        // and its key; choosing it opens the file dialog.
        next = chosen;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr) << "no menu on the right click";
            QAction* open = nullptr;
            for (QAction* a : menu->actions()) {
                menuEntries.push_back(a->text().toStdString());
                if (a->text().toStdString() == text::OPEN_FIRMWARE_MENU_ENTRY) {
                    open = a;
                    openShortcut = a->shortcut().toString().toStdString();
                }
            }
            EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::BoxOverDialog(w, menu), "qt-open-firmware-menu.png"));
            ASSERT_NE(open, nullptr);
            menu->setActiveAction(open);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QWidget* line = host.Widget(IDC_FIRMWARE_VERSION);
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), line->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(line, &click);
        ASSERT_EQ(chooser.shown.size(), 3u) << "the right-click menu's entry opens the file dialog";
        EXPECT_TRUE(host.IsItemEnabled(IDC_BEGIN_UPDATE));
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_VERSION), std::string(text::FIRMWARE_VERSION_PREFIX) + VERSION);
        Click(host, fw::IDCANCEL);
    });
    EXPECT_NE(std::find(menuEntries.begin(), menuEntries.end(), text::AboutMenuEntry()), menuEntries.end());
    EXPECT_EQ(openShortcut, "Ctrl+O");
    EXPECT_EQ(settings.GetString(FIRMWARE_SETTING_SECTION, FIRMWARE_SETTING_ENTRY, ""), chosen);

    // The next start takes the remembered firmware without a question.
    moments.clear();
    chooser.shown.clear();
    Run([&](QtHost& host) {
        EXPECT_TRUE(host.IsItemEnabled(IDC_BEGIN_UPDATE));
        EXPECT_EQ(host.GetItemText(IDC_FIRMWARE_VERSION), std::string(text::FIRMWARE_VERSION_PREFIX) + VERSION);
        Click(host, fw::IDCANCEL);
    });
    EXPECT_TRUE(moments.empty());
    EXPECT_TRUE(chooser.shown.empty());
}

// A device named on the command line that the user may not open: its button
// is grey, and its tooltip says why and what to do.
TEST_F(UpdateDialogQtTest, APortTheUserMayNotOpenIsGreyAndItsTooltipSaysWhy)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ptyFds.push_back(master);
    ptyFds.push_back(slave);
    auto refusing = std::make_unique<RefusingPortCatalog>((root / "sys").string(), "/dev");
    refusing->refused = name;
    ASSERT_EQ(refusing->AddExtraDevice(name), LinuxPortCatalog::FIRST_EXTRA_PORT);
    ports = std::move(refusing);
    services.ports = ports.get();
    backend.toolTipOf = [this](int dialogId, int controlId) {
        return dialogId == MainDialogTemplate().id ? DescribePort(*ports, controlId - IDC_COM1 + 1) : std::string();
    };
    Run([&](QtHost& host) {
        const int id = IDC_COM1 + LinuxPortCatalog::FIRST_EXTRA_PORT - 1;
        QWidget* button = host.Widget(id);
        EXPECT_FALSE(host.IsItemEnabled(id));
        const std::string tip = button->toolTip().toStdString();
        EXPECT_EQ(tip.rfind(std::string(name) + "\n\nPermission denied on " + name + ".", 0), 0u) << tip;
        EXPECT_EQ(host.Widget(IDC_COM1 + UNIT_PORT - 1)->toolTip().toStdString().find("Permission"), std::string::npos);

        // The tooltip over the window, as the user sees it on the grey button.
        const QPoint at = button->mapToGlobal(QPoint(button->width() / 2, button->height()));
        QToolTip::showText(at, button->toolTip(), button);
        QWidget* tipWidget = nullptr;
        EXPECT_TRUE(ProcessUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible())
                    tipWidget = w;
            return tipWidget != nullptr;
        }));
        if (tipWidget) {
            // Drawn under the button (the offscreen screen is smaller than
            // the window, and would push the tooltip off it).
            QImage shot = qdtest::Framed(host.Window());
            const QImage tipImage = tipWidget->grab().toImage();
            const QPoint under = button->mapTo(host.Window(), QPoint(button->width() / 2, button->height() + 4));
            const int x = std::max(0, std::min(under.x() + 1, shot.width() - tipImage.width() - 4));
            QPainter p(&shot);
            p.drawImage(x, under.y() + 26, tipImage);
            p.end();
            EXPECT_TRUE(qdtest::SaveScreenshot(shot, "qt-port-refused.png"));
        }
        QToolTip::hideText();
        Click(host, fw::IDCANCEL);
    });
}

TEST_F(UpdateDialogQtTest, LongPortNamesAreShortenedInTheMiddleAndNeverCoverAnotherControl)
{
    OfferByIdDevices(4);
    // The last adapter is unplugged: its link dangles, its slot is no port.
    const fs::path unplugged = root / "dev" / "serial" / "by-id" / BY_ID_NAMES[3];
    fs::remove(unplugged);
    fs::create_symlink(root / "dev" / "ttyUSB7", unplugged);

    Run([&](QtHost& host) {
        int shortened = 0;
        for (int i = 0; i < 4; ++i) {
            const int port = LinuxPortCatalog::FIRST_EXTRA_PORT + i;
            const int id = IDC_COM1 + port - 1;
            auto* button = static_cast<QRadioButton*>(host.Widget(id));
            const QString label = QString::fromStdString(ports->Label(port));
            const QString shown = button->text();
            SCOPED_TRACE(BY_ID_NAMES[i]);
            if (shown != label) {
                // Head and tail kept, the middle given up for an ellipsis.
                ++shortened;
                ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
                const qsizetype cut = shown.indexOf(QChar(0x2026));
                EXPECT_GE(cut, 3);
                EXPECT_GE(shown.size() - cut - 1, 3) << "the end of the name (the serial number) shows";
                EXPECT_TRUE(label.startsWith(shown.left(cut)));
                EXPECT_TRUE(label.endsWith(shown.mid(cut + 1)));
            }
            // The whole path in the tooltip.
            EXPECT_TRUE(button->toolTip().startsWith(QString::fromStdString((root / "dev/serial/by-id").string()) +
                                                     QLatin1Char('/') + QString::fromLatin1(BY_ID_NAMES[i])))
                << button->toolTip().toStdString();
            EXPECT_EQ(host.IsItemEnabled(id), i != 3);
        }
        EXPECT_GE(shortened, 3);

        // No port button covers another control, and each stays inside its group box.
        const QList<QGroupBox*> groups = host.Window()->findChildren<QGroupBox*>();
        for (int port = 1; port <= PORT_COUNT; ++port) {
            QWidget* button = host.Widget(IDC_COM1 + port - 1);
            for (const fw::ControlTemplate& c : MainDialogTemplate().controls) {
                QWidget* other = c.id == -1 ? nullptr : host.Widget(c.id);
                if (other && other != button && c.kind != fw::ControlKind::GroupBox) {
                    EXPECT_TRUE(Overlap(button, other).isEmpty()) << port << " covers " << c.id;
                }
            }
            int around = 0;
            for (QGroupBox* g : groups) {
                if (g->geometry().contains(button->geometry().topLeft())) {
                    ++around;
                    EXPECT_LT(button->geometry().right(), g->geometry().right()) << port << " runs over its group's frame";
                }
            }
            EXPECT_EQ(around, 1) << port;
        }
        ExpectTextsFit(host);

        // Each button's hit area is its own: a click at the end of one
        // shortened label, and at the start of the next button.
        const int first = IDC_COM1 + LinuxPortCatalog::FIRST_EXTRA_PORT - 1;
        QWidget* b19 = host.Widget(first);
        QWidget* b20 = host.Widget(first + 1);
        QTest::mouseClick(b20, Qt::LeftButton, {}, QPoint(4, b20->height() / 2));
        EXPECT_TRUE(host.GetCheck(first + 1));
        QTest::mouseClick(b19, Qt::LeftButton, {}, QPoint(b19->width() - 4, b19->height() / 2));
        EXPECT_TRUE(host.GetCheck(first));
        EXPECT_FALSE(host.GetCheck(first + 1));

        EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::Framed(host.Window()), "qt-by-id.png"));
        Click(host, fw::IDCANCEL);
    });
}

TEST_F(UpdateDialogQtTest, PortGroupIsOneTabStopOnTheCheckedButtonAndArrowsMoveWithinIt)
{
    Run([&](QtHost& host) {
        QDialog* w = host.Window();
        const auto focusedPort = [&]() {
            for (int port = 1; port <= PORT_COUNT; ++port)
                if (w->focusWidget() == host.Widget(IDC_COM1 + port - 1))
                    return port;
            return 0;
        };
        ASSERT_EQ(w->focusWidget(), host.Widget(fw::IDCANCEL));
        ASSERT_TRUE(host.GetCheck(IDC_COM1));

        QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusedPort(), 1) << "Tab lands on the checked port";
        QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusedPort(), 0) << "the next Tab leaves the group";

        // Arrows move to the next enabled port and check it, as Windows does.
        QTest::keyClick(w->focusWidget(), Qt::Key_Backtab);
        ASSERT_EQ(focusedPort(), 1);
        QTest::keyClick(w->focusWidget(), Qt::Key_Right);
        EXPECT_EQ(focusedPort(), UNIT_PORT);
        EXPECT_TRUE(host.GetCheck(IDC_COM1 + UNIT_PORT - 1));
        EXPECT_FALSE(host.GetCheck(IDC_COM1));

        // Out of the group and back in: the stop has moved with the check.
        QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusedPort(), 0);
        QTest::keyClick(w->focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(focusedPort(), UNIT_PORT);
        QTest::keyClick(w->focusWidget(), Qt::Key_Left);
        EXPECT_EQ(focusedPort(), 1);
        EXPECT_TRUE(host.GetCheck(IDC_COM1));

        // A whole round of Tab from Done stops once in the group.
        host.SetFocusItem(fw::IDCANCEL);
        int portStops = 0;
        for (int i = 0; i < 40 && !(i > 0 && w->focusWidget() == host.Widget(fw::IDCANCEL)); ++i) {
            QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
            portStops += focusedPort() != 0;
        }
        EXPECT_EQ(w->focusWidget(), host.Widget(fw::IDCANCEL)) << "the round ends on Done";
        EXPECT_EQ(portStops, 1) << "one Tab stop in the whole group";
        Click(host, fw::IDCANCEL);
    });
}

TEST_F(UpdateDialogQtTest, PermissionFailureNamesTheButtonsDeviceAndTheDialoutGroupInTheDialogsFont)
{
    DeniedSerialFactory denied;
    services.serial = &denied;
    screenshotOfBox = "qt-permission.png";
    // A desktop font unlike the dialog's: the box must not take it.
    const QFont desktopFont = QApplication::font();
    QFont other(QStringLiteral("DejaVu Serif"));
    other.setPointSize(13);
    QApplication::setFont(other);
    QFont boxFont;
    boxes.whileOpen = [&](QMessageBox& box, const ShownBox& shown) {
        if (QLabel* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            boxFont = label->font();
        NoteBox(box, shown);
    };
    QFont dialogFont;
    Run([&](QtHost& host) {
        dialogFont = host.Widget(IDC_FIRMWARE_FILE)->font();
        Click(host, IDC_COM1 + UNIT_PORT - 1);
        Click(host, IDC_BEGIN_UPDATE);
        ExpectIdle(host);
        EXPECT_EQ(host.GetItemText(IDC_BEGIN_UPDATE), text::BEGIN_UPDATE);
        Click(host, fw::IDCANCEL);
    });
    QApplication::setFont(desktopFont);

    ASSERT_EQ(moments.size(), 1u);
    const std::string& shown = moments[0].box.text;
    EXPECT_EQ(moments[0].box.caption, text::ERROR_CAPTION);
    EXPECT_EQ(moments[0].box.icon, QMessageBox::Warning);
    EXPECT_EQ(shown.find("COM5"), std::string::npos) << shown;
    const std::string sentence = "Unable to open serial port ttyUSB0     \n\n";
    EXPECT_EQ(shown.substr(0, sentence.size()), sentence);
    if (!fs::exists("/dev/ttyUSB0")) {
        EXPECT_EQ(shown.substr(sentence.size()),
                  "Permission denied on /dev/ttyUSB0. Serial ports belong to the dialout group: add yourself with\n"
                  "    sudo usermod -aG dialout $USER\n"
                  "then log out and in again.");
    }
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), -1);

    ASSERT_NE(dialogFont.family(), other.family());
    EXPECT_EQ(boxFont.family(), dialogFont.family());
    EXPECT_EQ(boxFont.pointSize(), dialogFont.pointSize());
}

TEST_F(UpdateDialogQtTest, DarkPaletteKeepsTheHighlightedLinesReadable)
{
    const QPalette light = QApplication::palette();
    QPalette dark;
    const QColor window(0x2b, 0x2b, 0x2b), text(0xe6, 0xe6, 0xe6);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    dark.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    dark.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    QApplication::setPalette(dark);
    OfferByIdDevices(1);

    Run([&](QtHost& host) {
        EXPECT_EQ(host.Window()->palette().color(QPalette::Window), window);
        StartRun(host); // the prompt is highlighted too
        for (int id : {IDC_PRODUCT_LINE, IDC_STATUS}) {
            ASSERT_TRUE(host.Highlighted(id)) << id;
            const QColor shown = host.Widget(id)->palette().color(QPalette::WindowText);
            EXPECT_GE(fw::qt::ContrastRatio(shown, window), 4.5) << id << " " << shown.name().toStdString();
            EXPECT_NE(shown, QColor(192, 0, 0)) << id;
        }
        EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::Framed(host.Window()), "qt-dark.png"));
        Click(host, IDC_BEGIN_UPDATE); // "Cancel Update"
        Click(host, fw::IDCANCEL);
    });
    QApplication::setPalette(light);

    // And on the light palette the Windows red stays.
    Run([&](QtHost& host) {
        EXPECT_EQ(host.Widget(IDC_PRODUCT_LINE)->palette().color(QPalette::WindowText), QColor(192, 0, 0));
        Click(host, fw::IDCANCEL);
    });
}

} // namespace
