// The station window offscreen, on the station model with simulated units:
// what the tiles say in each state, the keyboard, the confirmation before a
// unit is left half-written, the screenshots, and an event loop that keeps
// answering while 16 units run.
#include "framework/qt/highlight_colour.h"
#include "station/qt/station_window.h"
#include "qt_test_support.h"
#include "platform/ini_settings.h"
#include "station/station_catalog.h"
#include "station/station_rig.h"
#include "support/hex_builder.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace qd::station;
using fw::qt::StationWindow;
using qdtest::UnitLine;

namespace {

// Gives a dark theme by setting just eight roles; the others keep what a default QPalette holds.
// Its Window colour, 45/45/48, is also one of the four backgrounds in the contrast loop of the
// mixed-results test, so the dark screenshot and that check use the same background.
QPalette DarkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(60, 60, 64));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Mid, QColor(90, 90, 90));
    p.setColor(QPalette::Highlight, QColor(80, 140, 220));
    return p;
}

class StationWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = fs::temp_directory_path() /
                (std::string("qd-station-qt-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "temp");
        std::ofstream(m_Dir / "app.hex", std::ios::binary) << qdtest::HexFile(0, qdtest::FirmwareBytes());
        std::ofstream(m_Dir / "Qd_Interface.txt", std::ios::binary) << "5.1\r\napp.hex\r\n";
        m_Log = std::make_unique<StationRunLog>((m_Dir / "data" / "units.log").string(), true, "qd-station", "1", "host");
    }
    void TearDown() override
    {
        m_Window.reset();
        m_Remembered.reset();
        m_Model.reset();
        fs::remove_all(m_Dir);
    }

    void AddPort(int number, std::vector<qd::sim::UnitOptions> units, bool realTime = false)
    {
        // Port numbers start at 1 and device names at 0: number 4 becomes ttyUSB3, with 280 + 4
        // giving the serial part A50284 that the clipboard check expects.
        const std::string name = "ttyUSB" + std::to_string(number - 1);
        m_Catalog.Plug(number, name, "usb-FTDI_FT232R_USB_UART_A50" + std::to_string(280 + number) + "-if00-port0");
        m_Lines[number] = std::make_unique<UnitLine>(number, std::move(units));
        m_Lines[number]->m_RealTime = realTime;
    }

    StationWindow& Window()
    {
        if (!m_Window) {
            StationSetup s;
            s.m_Catalog = m_StationCatalog ? static_cast<qd::PortCatalog*>(m_StationCatalog.get()) : &m_Catalog;
            s.m_Clock = &m_WindowClock;
            s.m_TempFolder = (m_Dir / "temp").string() + "/";
            s.m_PortClock = [this](const PortInfo& p) -> qd::Clock* { return &LineOf(p).Time(); };
            s.m_PortSerial = [this](const PortInfo& p) -> qd::SerialDeviceFactory* { return &LineOf(p); };
            s.m_SystemPorts = [] { return std::vector<qd::PortEntry>{}; }; // the catalog's ports alone
            s.m_OnUnitResult = [this](const UnitRecord& r) { m_Log->Append(r); };
            m_Model = std::make_unique<StationModel>(s);
            m_Window = std::make_unique<StationWindow>(*m_Model);
            m_Window->SetRunLog(m_Log.get());
            m_Window->resize(1366, 740);
            m_Window->show();
            EXPECT_TRUE(m_Window->OpenFirmware(QString::fromStdString((m_Dir / "Qd_Interface.txt").string()), false));
        }
        return *m_Window;
    }

    // A port's line: by its number, or (a port without one) by its device.
    UnitLine& LineOf(const PortInfo& p)
    {
        if (p.m_Number)
            return *m_Lines.at(p.m_Number);
        const auto named = m_NamedLines.find(p.m_Device);
        return named != m_NamedLines.end() ? *named->second : *m_Lines.at(m_Catalog.NumberOf(p.m_Device));
    }

    // Runs the window's ticks until `done` holds (real time, bounded).
    bool TickUntil(const std::function<bool()>& done)
    {
        QElapsedTimer t;
        t.start();
        // Each round delivers Qt events, ticks the window once and then tests the condition, so
        // the widgets have just had a tick when the caller reads them. After 20 s it gives up and
        // returns false, which callers turn into a fatal failure.
        while (t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            Window().Tick();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    const Tile& TileAt(size_t i) { return m_Model->Tiles().at(i); }
    void Shot(const char* name)
    {
        // Pending layout and paint events are delivered first, so the picture shows the state the
        // test has just checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(qdtest::SaveScreenshot(qdtest::Framed(m_Window.get()), name));
    }

    fs::path m_Dir;
    qdtest::FakeCatalog m_Catalog;
    std::unique_ptr<StationCatalog> m_StationCatalog; // the program's list around m_Catalog; null: m_Catalog alone
    qd::VirtualClock m_WindowClock{5000};
    std::map<int, std::unique_ptr<UnitLine>> m_Lines;
    std::map<std::string, std::unique_ptr<UnitLine>> m_NamedLines; // ports without a number, by device
    std::unique_ptr<StationRunLog> m_Log; // each unit's line; replaced before Window() to try another place
    std::unique_ptr<StationModel> m_Model;
    std::unique_ptr<RememberedPorts> m_Remembered; // the network ports added in the window; null: none
    std::unique_ptr<StationWindow> m_Window;
};

// The label of `parent` whose whole text (its accessible name) is `text`.
QLabel* LabelSaying(QWidget* parent, const QString& text)
{
    // The accessible name is compared because the visible text of a long message may be cut with
    // an ellipsis and would not match. Returns null when no label fits.
    for (QLabel* l : parent->findChildren<QLabel*>())
        if (l->accessibleName() == text)
            return l;
    return nullptr;
}

// A unit that leaves its started tile at "Waiting for Reset", for tests that need a running tile
// with no transfer going on.
qd::sim::UnitOptions Silent()
{
    qd::sim::UnitOptions u = qdtest::Unit();
    u.silentReady = true;
    return u;
}

} // namespace

TEST_F(StationWindowTest, IdleTilesFitTheScreenAndAnswerTheKeyboard)
{
    for (int n = 1; n <= 16; ++n)
        AddPort(n, {Silent()});
    StationWindow& w = Window();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.FirmwareLine().startsWith("Firmware version 5.1    File app.hex  (")) << w.FirmwareLine().toStdString();
    EXPECT_TRUE(w.FirmwareLine().endsWith(")    5 pages")) << w.FirmwareLine().toStdString();
    ASSERT_TRUE(w.TileWidget(15));
    // 16 tiles at 1366 x 768 without scrolling.
    auto* scroll = w.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    const QRect last = w.TileWidget(15)->geometry();
    EXPECT_LE(last.bottom(), scroll->viewport()->height()) << last.bottom();
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(w.TileWidget(i)->StateLine(), "Idle");
    EXPECT_EQ(w.TileWidget(0)->accessibleName(),
              "FTDI_FT232R_USB_UART_A50281, ttyUSB0: Idle, updated 0, failed 0");
    EXPECT_EQ(w.TileWidget(0)->Button()->accessibleName(), "Start ttyUSB0");

    // Arrows move between tiles (right, down); Space starts the selected one.
    w.Select(0);
    QTest::keyClick(w.TileWidget(0), Qt::Key_Right);
    EXPECT_EQ(w.Selected(), 1u);
    QTest::keyClick(w.TileWidget(1), Qt::Key_Down);
    EXPECT_EQ(w.Selected(), 5u);
    QTest::keyClick(w.TileWidget(5), Qt::Key_Up);
    QTest::keyClick(w.TileWidget(1), Qt::Key_Left);
    EXPECT_EQ(w.Selected(), 0u);
    Shot("station-idle.png");
    // Tab: a tile, then its button, then the next tile.
    QTest::keyClick(w.TileWidget(0), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.TileWidget(0)->Button());
    QTest::keyClick(w.TileWidget(0)->Button(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.TileWidget(1));
    w.Select(0);
    QTest::keyClick(w.TileWidget(0), Qt::Key_Space);
    EXPECT_TRUE(TileAt(0).m_Running);
    EXPECT_EQ(w.TileWidget(0)->StateLine(), "Waiting for Reset 0:00");
    EXPECT_EQ(w.TileWidget(0)->Button()->text(), "Stop");
    QTest::keyClick(w.TileWidget(0), Qt::Key_Space);
    ASSERT_TRUE(TickUntil([&] { return !TileAt(0).m_Running; }));
    EXPECT_EQ(w.TileWidget(0)->StateLine(), "Idle");

    // A seventeenth adapter: the tiles turn compact, eight to a row, and all
    // still fit without scrolling.
    AddPort(17, {qdtest::Unit()});
    ASSERT_TRUE(TickUntil([&] { return w.TileWidget(16) != nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.TileWidget(16)->Compact());
    EXPECT_EQ(w.Columns(), 8);
    EXPECT_EQ(w.TileWidget(16)->geometry().top(), w.TileWidget(8)->geometry().bottom() + 5) << "the third row";
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    // The arrows move by the new rows.
    w.Select(1);
    QTest::keyClick(w.TileWidget(1), Qt::Key_Down);
    EXPECT_EQ(w.Selected(), 9u);
}

// 64 ports on a 1366 x 768 screen without scrolling, compact tiles; a unit
// that failed, and a port where no unit answers, are listed beside the
// buttons (failures first), each a button that selects its tile.
TEST_F(StationWindowTest, SixtyFourPortsFitTheScreenAndFailuresAreListedAboveThem)
{
    qd::sim::UnitOptions refusing = qdtest::Unit();
    refusing.resendForeverPage = 2;
    for (int n = 1; n <= 64; ++n)
        AddPort(n, {n == 42 ? refusing : n == 7 ? Silent() : qdtest::Unit()});
    StationWindow& w = Window();
    QCoreApplication::processEvents();
    auto* scroll = w.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    ASSERT_TRUE(w.TileWidget(63));
    EXPECT_TRUE(w.TileWidget(63)->Compact());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_LE(w.TileWidget(63)->geometry().bottom(), scroll->viewport()->height()) << w.TileWidget(63)->geometry().bottom();
    EXPECT_TRUE(w.AttentionLine().isEmpty());
    // ttyUSB6 waits a minute before the others start; no unit answers there.
    w.Toggle(6);
    m_WindowClock.Advance(61000);
    w.StartAll();
    ASSERT_TRUE(TickUntil([&] { return m_Model->GetTotals().m_Updated == 62 && TileAt(41).m_Failed == 1; }));
    w.Tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.AttentionLine().join(" | ").toStdString(), "ttyUSB41 failed | ttyUSB6 no answer");
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "the list takes no row of its own";
    // The compact tile: its name, its state with the page, its counts.
    EXPECT_EQ(LabelSaying(w.TileWidget(41), "Upd 0  Fail 1") != nullptr || w.TileWidget(41)->accessibleName().endsWith("failed 1"), true);
    EXPECT_TRUE(w.TileWidget(41)->StateLine().startsWith("Failed at")) << w.TileWidget(41)->StateLine().toStdString();
    // The list's button selects its tile.
    QPushButton* first = nullptr;
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == "ttyUSB41 failed")
            first = b;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->accessibleName(), "Select ttyUSB41 failed");
    w.Select(0);
    first->click();
    EXPECT_EQ(w.Selected(), 41u);
    EXPECT_TRUE(w.SelectedLine().startsWith("ttyUSB41: Failed at page 3 of 5: ")) << w.SelectedLine().toStdString();
    Shot("station-64.png");
    const QPalette light = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    QCoreApplication::processEvents();
    w.Tick();
    Shot("station-64-dark.png");
    QApplication::setPalette(light);
    m_Model->StopAll();
    ASSERT_TRUE(TickUntil([&] { return !m_Model->AnyRunning(); }));
}

TEST_F(StationWindowTest, MidTransferStopNamesTheUnitsAndClosingAsksFirst)
{
    for (int n = 1; n <= 4; ++n)
        AddPort(n, {qdtest::Unit()});
    StationWindow& w = Window();
    for (int n = 1; n <= 4; ++n)
        m_Lines[n]->HoldPage(n + 1);
    w.StartAll();
    ASSERT_TRUE(TickUntil([&] {
        for (size_t i = 0; i < 4; ++i)
            if (TileAt(i).m_State != TileState::Pages || TileAt(i).m_Page != static_cast<int>(i) + 2)
                return false;
        return true;
    }));
    // A page's move shows on its tile within PROGRESS_MS.
    EXPECT_TRUE(TickUntil([&] { return w.TileWidget(2)->StateLine() == "Page 4 of 5"; }))
        << w.TileWidget(2)->StateLine().toStdString();
    Shot("station-transfer.png");

    // Stop all: the box names every unit that would be left half-written; No keeps them going.
    qdtest::BoxAnswerer boxes;
    boxes.answer = [](const qdtest::ShownBox&) { return QMessageBox::No; };
    w.StopAll();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    for (const char* port : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"})
        EXPECT_NE(boxes.boxes[0].text.find(port), std::string::npos) << boxes.boxes[0].text;
    EXPECT_NE(boxes.boxes[0].text.find("half-written"), std::string::npos);
    EXPECT_TRUE(TileAt(0).m_Running);

    // A tile's own Stop names its unit alone.
    w.Toggle(1);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_NE(boxes.boxes[1].text.find("ttyUSB1"), std::string::npos) << boxes.boxes[1].text;
    EXPECT_EQ(boxes.boxes[1].text.find("ttyUSB0"), std::string::npos) << boxes.boxes[1].text;
    EXPECT_TRUE(TileAt(1).m_Running);

    // Closing asks too; No keeps the window.
    EXPECT_FALSE(w.close());
    EXPECT_EQ(boxes.boxes.size(), 3u);
    EXPECT_TRUE(w.isVisible());

    for (int n = 1; n <= 4; ++n)
        m_Lines[n]->Release();
    ASSERT_TRUE(TickUntil([&] { return m_Model->GetTotals().m_Updated == 4; }));
    for (int n = 1; n <= 4; ++n) {
        m_Lines[n]->m_Models[0]->Advance(1000 + 3600 * 1000);
        EXPECT_EQ(m_Lines[n]->m_Models[0]->Stats().endCommands, 1u);
    }
    // Waiting for the next units: closing needs no question.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(boxes.boxes.size(), 3u);
}

TEST_F(StationWindowTest, MixedResultsInWordsAndColoursOnLightAndDarkPalettes)
{
    qd::sim::UnitOptions resends = qdtest::Unit();
    resends.resendsPerPage = 1;
    qd::sim::UnitOptions refusing = qdtest::Unit();
    refusing.resendForeverPage = 2;
    AddPort(1, {qdtest::Unit()});
    AddPort(2, {resends});
    AddPort(3, {Silent()});
    AddPort(4, {refusing});
    AddPort(5, {qdtest::Unit()});
    m_Lines[5]->m_Busy = true;
    StationWindow& w = Window();
    w.StartAll();
    ASSERT_TRUE(TickUntil([&] {
        return TileAt(0).m_Updated == 1 && TileAt(1).m_Updated == 1 && TileAt(3).m_Failed == 1 &&
               TileAt(4).m_State == TileState::Unavailable;
    }));
    EXPECT_TRUE(w.TileWidget(0)->StateLine().startsWith("Updated in "));
    EXPECT_EQ(w.TileWidget(2)->StateLine(), "Waiting for Reset 0:00");
    EXPECT_TRUE(w.TileWidget(3)->StateLine().startsWith("Failed at page 3 of 5: "));
    EXPECT_EQ(w.TileWidget(4)->StateLine(), "Cannot open the port");
    // The port that cannot be opened counts as a failed unit, as in qd-update.
    EXPECT_EQ(w.TotalsLine(), "Updated 2   Failed 2");

    // The selected tile's last result goes to the clipboard as text.
    w.Select(3);
    QApplication::clipboard()->clear();
    w.CopyResult();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("Port: ttyUSB3 (usb-FTDI_FT232R_USB_UART_A50284-if00-port0)\n")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("Result: Failed in ")) << copied.toStdString();
    Shot("station-results.png");

    // Every state's words keep 4.5:1 on both palettes.
    for (const QColor window : {QColor(240, 240, 240), QColor(255, 255, 255), QColor(45, 45, 48), QColor(0, 0, 0)})
        for (TileState s : {TileState::Idle, TileState::Waiting, TileState::Loader, TileState::Pages,
                            TileState::Updated, TileState::Failed, TileState::Unavailable, TileState::Absent})
            EXPECT_GE(fw::qt::ContrastRatio(fw::qt::StateColour(s, window), window), fw::qt::MIN_TEXT_CONTRAST)
                << window.name().toStdString() << " " << static_cast<int>(s);

    const QPalette light = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    QCoreApplication::processEvents();
    w.Tick();
    Shot("station-dark.png");
    QApplication::setPalette(light);
    m_Model->StopAll();
    ASSERT_TRUE(TickUntil([&] { return !m_Model->AnyRunning(); }));
}

TEST_F(StationWindowTest, TheEventLoopAnswersWhile16UnitsRun)
{
    // Real time on every port: units one after another, as on a bench.
    for (int n = 1; n <= 16; ++n)
        AddPort(n, {qdtest::Unit(), qdtest::Unit(), qdtest::Unit()}, true);
    StationWindow& w = Window();
    w.StartAll();
    // The window's own timer drives it; a probe timer measures how late the
    // loop answers. Lateness also counts the time other processes hold the
    // machine's cores, so the bound is on most answers, and on the window's
    // own work at once (a tick), which no port can hold up.
    std::vector<qint64> late;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer since;
    since.start();
    QTimer probe;
    probe.setInterval(20);
    // restart() returns the time since the last probe and begins the next measurement. A gap of 27
    // ms counts as 7 ms late; an early one counts as 0 and cannot offset a late one.
    QObject::connect(&probe, &QTimer::timeout, [&] { late.push_back(std::max<qint64>(0, since.restart() - 20)); });
    probe.start();
    while (clock.elapsed() < 4000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    probe.stop();
    // 4000 ms at 20 ms allows about 200 probes. Requiring more than 50 keeps the percentile
    // meaningful and the vector from being empty when it is indexed.
    ASSERT_GT(late.size(), 50u);
    std::sort(late.begin(), late.end());
    // With 200 sorted values this picks index 190, so the ten worst at most are beyond it; the
    // index stays below the size for any non-empty vector.
    const qint64 p95 = late[late.size() * 95 / 100];
    std::printf("event loop with 16 ports running: lateness 95%% %lld ms, worst %lld ms over %zu probes; longest tick "
                "%lld ms; %d units updated; %d redraws in 4 s\n",
                static_cast<long long>(p95), static_cast<long long>(late.back()), late.size(),
                static_cast<long long>(w.LongestTickMs()), m_Model->GetTotals().m_Updated, w.Redraws());
    EXPECT_LT(p95, 100) << "the event loop was held up";
    EXPECT_LT(w.LongestTickMs(), 100) << "a tick of the window held up its thread";
    EXPECT_GT(m_Model->GetTotals().m_Updated, 0) << "units were updated meanwhile";
    // One redraw per tick period over the 4 s, with 10 to spare.
    EXPECT_LE(w.Redraws(), 4000 / StationWindow::TICK_MS + 10) << "at most 10 redraws a second";
    m_Model->StopAll();
    ASSERT_TRUE(TickUntil([&] { return !m_Model->AnyRunning(); }));
}

TEST_F(StationWindowTest, LongReasonsAreCutOnTheTileAndWholeForTooltipAndScreenReader)
{
    qd::sim::UnitOptions refusing = qdtest::Unit();
    refusing.resendForeverPage = 2;
    AddPort(1, {refusing});
    AddPort(2, {qdtest::Unit()});
    m_Lines[2]->m_Busy = true;
    StationWindow& w = Window();
    w.StartAll();
    ASSERT_TRUE(TickUntil([&] { return TileAt(0).m_Failed == 1 && TileAt(1).m_State == TileState::Unavailable; }));
    QCoreApplication::processEvents();

    // The failure's first line with its page, cut at the tile's edge.
    const QString failed = "Failed at page 3 of 5: " + QString::fromStdString(TileAt(0).m_Reason);
    QLabel* state = LabelSaying(w.TileWidget(0), failed);
    ASSERT_NE(state, nullptr) << failed.toStdString();
    EXPECT_NE(state->text(), failed) << "long enough to be cut: " << failed.toStdString();
    EXPECT_TRUE(state->text().endsWith(QChar(0x2026))) << state->text().toStdString();
    EXPECT_LE(state->fontMetrics().horizontalAdvance(state->text()), state->width());
    EXPECT_EQ(state->toolTip(), failed);
    EXPECT_EQ(state->accessibleDescription(), failed);
    // The tile's tooltip and description: the page and the whole message.
    const std::string whole0 = "Failed at page 3 of 5: " + TileAt(0).m_Message;
    EXPECT_EQ(w.TileWidget(0)->toolTip().toStdString(), whole0);
    EXPECT_EQ(w.TileWidget(0)->accessibleDescription().toStdString(), whole0);
    // The selected tile's message whole under the tiles, wrapped.
    w.Select(0);
    const QString selected = w.SelectedLine();
    EXPECT_TRUE(selected.startsWith("ttyUSB0: Failed at page 3 of 5: Invalid ready response from the Corvane Qd "
                                    "Interface. Firmware update terminated. If some of the hex file"))
        << selected.toStdString();
    EXPECT_TRUE(selected.endsWith(" www.brinmark-systems.example")) << selected.toStdString();
    EXPECT_FALSE(selected.contains('\n'));

    // A port that cannot be opened: the hint on the tile, the whole message
    // (the sentence and the hint) in the tooltip and for a screen reader.
    const std::string& whole = TileAt(1).m_Reason;
    ASSERT_NE(whole.find('\n'), std::string::npos) << whole;
    EXPECT_EQ(w.TileWidget(1)->toolTip().toStdString(), whole);
    EXPECT_EQ(w.TileWidget(1)->accessibleDescription().toStdString(), whole);
    EXPECT_NE(LabelSaying(w.TileWidget(1), QString::fromStdString(whole.substr(whole.find('\n') + 1))), nullptr)
        << "the hint is on the tile";
    m_Model->StopAll();
    ASSERT_TRUE(TickUntil([&] { return !m_Model->AnyRunning(); }));
}

TEST_F(StationWindowTest, TheWindowSaysWhereTheRunLogIsAndWhenALineWasNotWritten)
{
    // A folder where the log should be: nothing can be appended there.
    fs::create_directories(m_Dir / "units.log");
    const std::string path = (m_Dir / "units.log").string();
    // Must come before Window(), which passes the log's address on to the window.
    m_Log = std::make_unique<StationRunLog>(path, false, "qd-station", "1", "host");
    AddPort(1, {qdtest::Unit()});
    StationWindow& w = Window();
    EXPECT_EQ(w.RunLogLine().toStdString(), "Run log: " + path);
    w.StartAll();
    ASSERT_TRUE(TickUntil([&] { return m_Log->GetStatus().m_NotWritten == 1; }));
    // The count can rise during the very tick that ended the wait, so another tick lets the line
    // take it up.
    w.Tick();
    EXPECT_EQ(w.RunLogLine().toStdString(),
              "Run log: " + path + "    The last result was not written: it is not a regular file.");
    EXPECT_EQ(TileAt(0).m_Updated, 1) << "the unit's result stands";
    EXPECT_TRUE(fs::is_empty(m_Dir / "units.log"));
    m_Model->StopAll();
    ASSERT_TRUE(TickUntil([&] { return !m_Model->AnyRunning(); }));
}

// What the operator must see at a glance: how long each port has waited, a
// port where no unit answers (in the attention colour, counting no failure),
// a unit cut off mid-transfer red with its page, also once its adapter is
// back, and every whole message on the window.
TEST_F(StationWindowTest, WaitsNoAnswerAndCutUnitsAreInSightWithTheirWholeMessages)
{
    qd::sim::UnitOptions refusing = qdtest::Unit();
    refusing.resendForeverPage = 2;
    AddPort(1, {Silent()});       // nothing answers
    AddPort(2, {Silent()});       // waits a while
    AddPort(3, {refusing});       // fails at a page, with a long reason
    AddPort(4, {qdtest::Unit()}); // its adapter pulled mid-transfer
    AddPort(5, {qdtest::Unit()}); // updated
    StationWindow& w = Window();
    m_Lines[4]->HoldPage(3);
    w.Toggle(0);
    m_WindowClock.Advance(30000);
    w.Toggle(2);
    w.Toggle(3);
    w.Toggle(4);
    ASSERT_TRUE(TickUntil([&] {
        return TileAt(2).m_Failed == 1 && TileAt(4).m_Updated == 1 && m_Lines[4]->Held() &&
               TileAt(3).m_State == TileState::Pages;
    })) << TileAt(2).m_Failed << " " << TileAt(4).m_Updated << " " << m_Lines[4]->Held() << " "
        << static_cast<int>(TileAt(3).m_State) << " " << TileAt(3).m_Running;
    m_Catalog.Unplug("usb-FTDI_FT232R_USB_UART_A50284-if00-port0");
    ASSERT_TRUE(TickUntil([&] { return !TileAt(3).m_Present; })) << "the port list is read every 500 ms";
    m_Lines[4]->Release();
    ASSERT_TRUE(TickUntil([&] { return !TileAt(3).m_Running; }));
    w.Toggle(1);
    m_WindowClock.Advance(42000);
    w.Tick();
    QCoreApplication::processEvents();

    EXPECT_EQ(w.TileWidget(1)->StateLine(), "Waiting for Reset 0:42");
    const QString noAnswer = "No unit has answered for 1:12: is one connected and powered, and was Reset pressed?";
    EXPECT_EQ(w.TileWidget(0)->accessibleName().toStdString(),
              ("FTDI_FT232R_USB_UART_A50281, ttyUSB0: " + noAnswer + ", updated 0, failed 0").toStdString());
    EXPECT_EQ(w.TileWidget(0)->toolTip().toStdString(), noAnswer.toStdString());
    QLabel* noAnswerLine = LabelSaying(w.TileWidget(0), noAnswer);
    ASSERT_NE(noAnswerLine, nullptr);
    const QColor window = w.TileWidget(0)->palette().color(QPalette::Window);
    EXPECT_EQ(noAnswerLine->palette().color(QPalette::WindowText),
              fw::qt::ToneColour(qd::station::Tone::Attention, window));
    EXPECT_NE(fw::qt::ToneColour(qd::station::Tone::Attention, window),
              fw::qt::StateColour(TileState::Waiting, window));
    EXPECT_EQ(TileAt(0).m_Failed, 0) << "no answer is no failed unit";
    EXPECT_TRUE(TileAt(0).m_Running) << "and the port waits on";

    const QString cut = "Failed at page 5 of 5: The serial port ttyUSB3 stopped working: the cable or USB adapter was "
                        "unplugged, or the device was closed.";
    // The tooltip: the page and the whole message (the reason, then what to do).
    const std::string whole = cut.toStdString() + TileAt(3).m_Message.substr(TileAt(3).m_Reason.size());
    EXPECT_EQ(w.TileWidget(3)->toolTip().toStdString(), whole);
    EXPECT_EQ(TileAt(3).m_Message.rfind(TileAt(3).m_Reason + "\n\n", 0), 0u) << TileAt(3).m_Message;
    EXPECT_NE(LabelSaying(w.TileWidget(3), cut), nullptr);
    EXPECT_NE(LabelSaying(w.TileWidget(3), "Unplugged"), nullptr);
    EXPECT_FALSE(w.TileWidget(3)->Button()->isEnabled());
    EXPECT_TRUE(w.TileWidget(4)->StateLine().startsWith("Updated in ")) << w.TileWidget(4)->StateLine().toStdString();
    EXPECT_TRUE(w.TileWidget(4)->accessibleName().contains(" (waited 0:")) << w.TileWidget(4)->accessibleName().toStdString();

    // The adapter back: still red with its page until the port's next unit.
    m_Catalog.Plug(4, "ttyUSB3", "usb-FTDI_FT232R_USB_UART_A50284-if00-port0");
    ASSERT_TRUE(TickUntil([&] { return TileAt(3).m_Present; }));
    w.Tick();
    EXPECT_EQ(w.TileWidget(3)->toolTip().toStdString(), whole);
    EXPECT_EQ(w.TileWidget(3)->accessibleName().toStdString(),
              ("FTDI_FT232R_USB_UART_A50284, ttyUSB3: " + cut + ", updated 0, failed 1").toStdString());
    EXPECT_TRUE(w.TileWidget(3)->Button()->isEnabled());

    w.Select(2);
    EXPECT_TRUE(w.SelectedLine().startsWith("ttyUSB2: Failed at page 3 of 5: ")) << w.SelectedLine().toStdString();
    Shot("station-operator.png");
    const QPalette light = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    QCoreApplication::processEvents();
    w.Tick();
    Shot("station-operator-dark.png");
    QApplication::setPalette(light);
    m_Model->StopAll();
    ASSERT_TRUE(TickUntil([&] { return !m_Model->AnyRunning(); }));
}

// A barcode scanner types into the selected tile: the text goes to the
// tile's label field, Enter hands it to the port's next unit, the tile shows
// it until that unit ends and the run log's line carries it. A text the
// model refuses shows why on the tile, and nothing is recorded of it.
TEST_F(StationWindowTest, AScannedLabelReachesTheNextUnitsLogLine)
{
    AddPort(1, {qdtest::Unit(), qdtest::Unit()});
    m_Lines[1]->m_ResetOnOpen = false; // the unit waits for its Reset
    StationWindow& w = Window();
    QCoreApplication::processEvents();
    fw::qt::StationTile* tile = w.TileWidget(0);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->LabelField()->placeholderText(), "Scan label");
    EXPECT_EQ(tile->LabelField()->accessibleName(), "Label for ttyUSB0");
    w.Select(0);
    tile->setFocus();
    QTest::keyClicks(tile, "SN-4711<b>");
    EXPECT_EQ(QApplication::focusWidget(), tile->LabelField());
    EXPECT_EQ(tile->LabelField()->text(), "SN-4711<b>");
    QTest::keyClick(tile->LabelField(), Qt::Key_Return);
    EXPECT_EQ(tile->LabelField()->text(), "");
    EXPECT_EQ(QApplication::focusWidget(), tile) << "the next scan starts on the tile";
    EXPECT_EQ(tile->LabelLine(), "Label: SN-4711<b>") << "shown as text, never markup";
    EXPECT_EQ(TileAt(0).m_NextLabel, "SN-4711<b>");

    QTest::keyClicks(tile->LabelField(), QString(65, QChar('x')));
    QTest::keyClick(tile->LabelField(), Qt::Key_Enter);
    EXPECT_EQ(tile->LabelLine(), "Refused: it is longer than 64 bytes");
    EXPECT_EQ(TileAt(0).m_NextLabel, "SN-4711<b>");
    Shot("station-label-refused.png");
    QTest::keyClicks(tile, "SN-4711<b>");
    QTest::keyClick(tile->LabelField(), Qt::Key_Return);

    QTest::keyClick(tile, Qt::Key_Space);
    ASSERT_TRUE(TickUntil([&] { return TileAt(0).m_State == TileState::Waiting; }));
    m_Lines[1]->HoldPage(3);
    m_Lines[1]->PressReset();
    ASSERT_TRUE(TickUntil([&] { return m_Lines[1]->Held() && TileAt(0).m_State == TileState::Pages; }));
    EXPECT_EQ(tile->LabelLine(), "Label: SN-4711<b>");
    Shot("station-label.png");
    m_Lines[1]->Release();
    ASSERT_TRUE(TickUntil([&] { return m_Log->GetStatus().m_Written == 1; }));
    ASSERT_TRUE(TickUntil([&] { return tile->LabelLine().isEmpty(); }));
    QTest::keyClick(tile, Qt::Key_Space);
    ASSERT_TRUE(TickUntil([&] { return !TileAt(0).m_Running; }));
    std::ifstream in(m_Dir / "data" / "units.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("\"label\":\"SN-4711<b>\""), std::string::npos) << log;
    EXPECT_EQ(log.find("xxxxxxxx"), std::string::npos) << log;
}

// Past 16 ports the tiles are compact, without a label line: a scanner
// types into the selected one all the same. The tile's field opens over its
// state line with the first character; Enter hands the text over as from a
// large tile (the model's rules refuse what is no label), Escape drops it;
// the tile then shows the label beside its name, whole in its tooltip and
// accessible name, and the unit that answers there carries it in its log
// line and in Copy result. At 16 ports a tile is as before.
TEST_F(StationWindowTest, ALabelTypedOnACompactTileReachesItsPortsNextUnit)
{
    for (int n = 1; n <= 16; ++n)
        AddPort(n, {qdtest::Unit()});
    StationWindow& w = Window();
    QCoreApplication::processEvents();
    ASSERT_EQ(m_Model->Tiles().size(), 16u);
    fw::qt::StationTile* large = w.TileWidget(3);
    ASSERT_FALSE(large->Compact());
    w.Select(3);
    QTest::keyClicks(large, "SN-0016");
    EXPECT_EQ(QApplication::focusWidget(), large->LabelField());
    EXPECT_TRUE(large->LabelField()->isVisible());
    QTest::keyClick(large->LabelField(), Qt::Key_Return);
    EXPECT_EQ(large->LabelLine(), "Label: SN-0016");
    EXPECT_FALSE(large->accessibleName().contains("Label")) << "the label line has its own name on a large tile";
    EXPECT_EQ(large->toolTip(), "");

    AddPort(17, {qdtest::Unit()});
    ASSERT_TRUE(TickUntil([&] { return w.TileWidget(16) != nullptr; }));
    QCoreApplication::processEvents();
    fw::qt::StationTile* tile = w.TileWidget(5);
    ASSERT_TRUE(tile->Compact());
    EXPECT_FALSE(tile->LabelField()->isVisible());
    EXPECT_NE(LabelSaying(large, "SN-0016"), nullptr) << "the label typed before, beside its name";
    m_Lines[6]->m_ResetOnOpen = false; // the units wait for their Reset
    m_Lines[7]->m_ResetOnOpen = false;

    w.Select(5);
    QTest::keyClicks(tile, "SN-0042");
    QLineEdit* field = tile->LabelField();
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->text(), "SN-0042");
    QLabel* state = nullptr;
    for (QLabel* l : tile->findChildren<QLabel*>())
        if (l->text() == tile->StateLine())
            state = l;
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(field->geometry().contains(state->geometry().center())) << "over the state line";
    EXPECT_LE(field->geometry().right(), tile->rect().right()) << "on the tile";
    Shot("station-compact-label-typing.png");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->isVisible());
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(QApplication::focusWidget(), tile) << "the next scan starts on the tile";
    EXPECT_EQ(TileAt(5).m_NextLabel, "SN-0042");
    EXPECT_NE(LabelSaying(tile, "SN-0042"), nullptr);
    EXPECT_TRUE(tile->accessibleName().endsWith(", updated 0, failed 0, Label: SN-0042")) << tile->accessibleName().toStdString();
    EXPECT_EQ(tile->toolTip(), "Label: SN-0042");
    Shot("station-compact-label.png");

    // Escape drops what was typed; a text that is no label is refused and
    // leaves the label before it; an empty Enter takes a label back.
    QTest::keyClicks(tile, "SN-9");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(QApplication::focusWidget(), tile);
    EXPECT_EQ(TileAt(5).m_NextLabel, "SN-0042");
    QTest::keyClicks(tile, QString(65, QChar('x')));
    QTest::keyClick(field, Qt::Key_Enter);
    EXPECT_NE(LabelSaying(tile, "Refused"), nullptr);
    EXPECT_TRUE(tile->accessibleName().endsWith(", Refused: it is longer than 64 bytes")) << tile->accessibleName().toStdString();
    EXPECT_EQ(TileAt(5).m_NextLabel, "SN-0042");
    QTest::keyClicks(tile, "SN-0042");
    QTest::keyClick(field, Qt::Key_Return);
    w.Select(3);
    QTest::keyClicks(large, "x");
    QTest::keyClick(large->LabelField(), Qt::Key_Backspace);
    QTest::keyClick(large->LabelField(), Qt::Key_Return);
    EXPECT_EQ(TileAt(3).m_NextLabel, "");
    EXPECT_EQ(LabelSaying(large, "SN-0016"), nullptr);

    // The units on ttyUSB5 (labelled) and ttyUSB6 (not) answer.
    w.Toggle(5);
    w.Toggle(6);
    ASSERT_TRUE(TickUntil([&] { return TileAt(5).m_State == TileState::Waiting && TileAt(6).m_State == TileState::Waiting; }));
    m_Lines[6]->PressReset();
    m_Lines[7]->PressReset();
    ASSERT_TRUE(TickUntil([&] { return m_Log->GetStatus().m_Written == 2; }));
    ASSERT_TRUE(TickUntil([&] { return LabelSaying(tile, "SN-0042") == nullptr; })) << "gone with its unit";
    w.Select(5);
    w.CopyResult();
    EXPECT_TRUE(QApplication::clipboard()->text().contains("Label: SN-0042\n")) << QApplication::clipboard()->text().toStdString();
    m_Model->StopAll();
    ASSERT_TRUE(TickUntil([&] { return !m_Model->AnyRunning(); }));
    std::ifstream in(m_Dir / "data" / "units.log");
    std::map<std::string, std::string> lines;
    for (std::string line; std::getline(in, line);)
        for (const char* port : {"ttyUSB5", "ttyUSB6"})
            if (line.find(std::string("\"port\":\"/dev/") + port + "\"") != std::string::npos)
                lines[port] = line;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines["ttyUSB5"].find("\"label\":\"SN-0042\""), std::string::npos) << lines["ttyUSB5"];
    EXPECT_EQ(lines["ttyUSB6"].find("\"label\""), std::string::npos) << lines["ttyUSB6"];
}

// A network port typed into the window's field and added: a refused name
// says why beside the field and adds nothing; an accepted one is a tile at
// once (nothing connects), which Start all starts and which updates its unit.
TEST_F(StationWindowTest, ANetworkPortTypedAndAddedIsATile)
{
    m_StationCatalog = std::make_unique<StationCatalog>(m_Catalog);
    AddPort(1, {qdtest::Unit()});
    m_NamedLines["rfc2217://192.0.2.1:4000"] =
        std::make_unique<UnitLine>("rfc2217://192.0.2.1:4000", std::vector<qd::sim::UnitOptions>{qdtest::Unit()});
    StationWindow& w = Window();
    w.Tick();
    ASSERT_EQ(m_Model->Tiles().size(), 1u);
    QLineEdit* field = w.AddField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "rfc2217://host:port or tcp://host:port");
    EXPECT_EQ(field->accessibleName(), "Network port to add");
    QPushButton* add = nullptr;
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == "A&dd port")
            add = b;
    ASSERT_NE(add, nullptr);

    // A name with a markup tag is refused and shown as typed.
    QTest::keyClicks(field, "tcp://<b>box</b>:4000");
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(w.AddProblem().toStdString(),
              "\"tcp://<b>box</b>:4000\" is not a network port: a host name holds only letters, digits, '.', '-' and '_'.");
    EXPECT_EQ(m_Model->Tiles().size(), 1u);
    EXPECT_EQ(field->text(), "tcp://<b>box</b>:4000"); // kept to be mended
    Shot("station-add-refused.png");

    field->clear();
    QTest::keyClicks(field, "rfc2217://192.0.2.1:4000");
    QElapsedTimer took;
    took.start();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_EQ(w.AddProblem(), QString());
    EXPECT_EQ(field->text(), QString());
    ASSERT_EQ(m_Model->Tiles().size(), 2u);
    EXPECT_EQ(TileAt(1).m_Port.m_Device, "rfc2217://192.0.2.1:4000");
    ASSERT_NE(w.TileWidget(1), nullptr);
    EXPECT_EQ(w.Selected(), 1u);
    EXPECT_NE(LabelSaying(w.TileWidget(1), "rfc2217://192.0.2.1:4000"), nullptr);
    Shot("station-add.png");

    w.StartAll();
    EXPECT_TRUE(TileAt(1).m_Running);
    ASSERT_TRUE(TickUntil([&] { return TileAt(1).m_Updated == 1 && TileAt(0).m_Updated == 1; }));
}

namespace {

// What a tile of port n (ttyUSB(n-1)) must say: its state line begins with
// m_State (the compact tile's short line; the whole line is in its text for
// a screen reader, which begins with m_Whole), and its counts.
struct PortWant {
    std::string m_State = "Idle", m_Whole = "Idle";
    int m_Updated = 0, m_Failed = 0;
};

// Every tile names its own port and shows that port's state and counts, and
// what the screen (offscreen: the window's backing store) shows of it is
// what it paints when every widget paints again from scratch.
void ExpectTilesOwnTheirPorts(StationWindow& w, const std::map<int, PortWant>& want, size_t count, const char* step)
{
    SCOPED_TRACE(step);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.TileWidget(count), nullptr);
    for (size_t i = 0; i < count; ++i) {
        const int n = static_cast<int>(i) + 1;
        const auto it = want.find(n);
        const PortWant p = it == want.end() ? PortWant{} : it->second;
        auto Q = [](const std::string& s) { return QString::fromStdString(s); };
        auto* tile = w.TileWidget(i);
        ASSERT_NE(tile, nullptr);
        const QString name = QString("FTDI_FT232R_USB_UART_A50%1").arg(280 + n), port = QString("ttyUSB%1").arg(n - 1);
        const QString said = tile->accessibleName();
        EXPECT_TRUE(said.startsWith(name + ", " + port + ": " + Q(p.m_Whole))) << i << ": " << said.toStdString();
        EXPECT_TRUE(said.endsWith(QString(", updated %1, failed %2").arg(p.m_Updated).arg(p.m_Failed))) << said.toStdString();
        QLabel* nameLine = LabelSaying(tile, name);
        EXPECT_TRUE(nameLine && nameLine->isVisible()) << i;
        // Cut for want of room, the line ends in an ellipsis after a part of its words.
        QString state = tile->StateLine();
        const bool cut = state.endsWith(QChar(0x2026));
        if (cut)
            state.chop(1);
        EXPECT_TRUE(state.startsWith(Q(p.m_State)) || (cut && !state.isEmpty() && Q(p.m_State).startsWith(state)))
            << i << ": " << tile->StateLine().toStdString();
        const QString counts = tile->Compact() ? QString("Upd %1  Fail %2").arg(p.m_Updated).arg(p.m_Failed)
                                               : QString("Updated %1   Failed %2").arg(p.m_Updated).arg(p.m_Failed);
        const auto labels = tile->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->isVisible() && l->text() == counts; }))
            << i << ": " << counts.toStdString();
        const QString button = tile->Button()->accessibleName();
        EXPECT_TRUE(button == "Start " + port || button == "Stop " + port) << i << ": " << button.toStdString();
    }
    for (int k = 0; k < 5; ++k) // the layouts and paints the last tick asked for
        QTest::qWait(20);
    const QImage shown = w.screen()->grabWindow(w.winId()).toImage();
    for (QWidget* c : w.findChildren<QWidget*>())
        c->update();
    w.repaint();
    QCoreApplication::processEvents();
    const QImage fresh = w.screen()->grabWindow(w.winId()).toImage();
    ASSERT_FALSE(shown.isNull());
    auto* viewport = w.findChild<QScrollArea*>()->viewport();
    const QRect seen(viewport->mapTo(&w, QPoint(0, 0)), viewport->size());
    for (size_t i = 0; i < count; ++i) {
        const QRect r = QRect(w.TileWidget(i)->mapTo(&w, QPoint(0, 0)), w.TileWidget(i)->size()) & seen;
        EXPECT_TRUE(r.isEmpty() || shown.copy(r) == fresh.copy(r)) << "tile " << i << " is not what it paints";
    }
}

} // namespace

// 12 ports with a failure, grown to 64 (compact tiles), a unit updated and
// one failed on compact tiles, ten ports unplugged and back, a window small
// enough to scroll: every tile shows its own port after each.
TEST_F(StationWindowTest, EveryTileShowsItsOwnPortThroughGrowthFailuresUnplugsAndScrolling)
{
    qd::sim::UnitOptions refusing = qdtest::Unit();
    refusing.resendForeverPage = 2;
    for (int n = 1; n <= 12; ++n)
        AddPort(n, {n == 3 ? refusing : n == 5 ? Silent() : qdtest::Unit()});
    StationWindow& w = Window();
    std::map<int, PortWant> want;
    w.StartAll();
    ASSERT_TRUE(TickUntil([&] { return m_Model->GetTotals().m_Updated == 10 && TileAt(2).m_Failed == 1; }));
    w.Tick();
    for (int n = 1; n <= 12; ++n)
        want[n] = {"Updated in", "Updated in", 1, 0};
    want[3] = {"Failed at page 3 of 5", "Failed at page 3 of 5: ", 0, 1};
    want[5] = {"Waiting for Reset", "Waiting for Reset", 0, 0};
    ExpectTilesOwnTheirPorts(w, want, 12, "12 ports");

    for (int n = 13; n <= 64; ++n)
        AddPort(n, {n == 41 ? refusing : qdtest::Unit()});
    ASSERT_TRUE(TickUntil([&] { return w.TileWidget(63) != nullptr; }));
    ASSERT_TRUE(w.TileWidget(0)->Compact());
    ExpectTilesOwnTheirPorts(w, want, 64, "64 ports, compact");

    w.Toggle(39);
    w.Toggle(40);
    ASSERT_TRUE(TickUntil([&] { return TileAt(39).m_Updated == 1 && TileAt(40).m_Failed == 1; }));
    w.Tick();
    want[40] = want[1];
    want[41] = want[3];
    ExpectTilesOwnTheirPorts(w, want, 64, "a unit updated and one failed on compact tiles");

    for (int n = 20; n <= 29; ++n)
        m_Catalog.Unplug("usb-FTDI_FT232R_USB_UART_A50" + std::to_string(280 + n) + "-if00-port0");
    ASSERT_TRUE(TickUntil([&] { return !TileAt(28).m_Present; }));
    for (int n = 20; n <= 29; ++n)
        want[n] = {"Unplugged", "Unplugged", 0, 0};
    ExpectTilesOwnTheirPorts(w, want, 64, "ten ports unplugged");
    for (int n = 20; n <= 29; ++n) {
        m_Catalog.Plug(n, "ttyUSB" + std::to_string(n - 1), "usb-FTDI_FT232R_USB_UART_A50" + std::to_string(280 + n) + "-if00-port0");
        want.erase(n);
    }
    ASSERT_TRUE(TickUntil([&] { return TileAt(28).m_Present && TileAt(28).m_State == TileState::Idle; }));
    ExpectTilesOwnTheirPorts(w, want, 64, "the ten back");

    w.resize(1000, 420);
    QCoreApplication::processEvents();
    QScrollBar* bar = w.findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    for (int value : {bar->maximum(), bar->maximum() / 2, 0}) {
        bar->setValue(value);
        ExpectTilesOwnTheirPorts(w, want, 64, "scrolled");
    }
    m_Model->StopAll();
    ASSERT_TRUE(TickUntil([&] { return !m_Model->AnyRunning(); }));
}

// The network ports added in the window come back at the next start, from
// the program's settings file: idle tiles, not started; a stored name that is
// no network port is left out with a line beside the field. A remembered
// port's tile has "Remove port" in its context menu (not while it runs): the
// tile says it is removed and is not started again, and the next start has
// it no more. A serial port's tile has no such menu.
TEST_F(StationWindowTest, AddedNetworkPortsComeBackAtTheNextStartUntilRemoved)
{
    AddPort(1, {qdtest::Unit()});
    for (const char* name : {"rfc2217://192.0.2.1:4000", "tcp://192.0.2.1:4001"})
        m_NamedLines[name] = std::make_unique<UnitLine>(name, std::vector<qd::sim::UnitOptions>{qdtest::Unit()});
    const std::string ini = (m_Dir / "Ru_Rodadurav_Uzodev.ini").string();
    std::ofstream(ini, std::ios::binary) << "[Settings]\nComPort=3\n";
    qd::IniSettings settings(ini);
    // One start of the program: its port list, model, window and list.
    auto startProgram = [&]() -> StationWindow& {
        if (m_Window)
            m_Window->close();
        m_Window.reset();
        m_Remembered.reset();
        m_Model.reset();
        m_StationCatalog = std::make_unique<StationCatalog>(m_Catalog);
        StationWindow& w = Window();
        m_Remembered = std::make_unique<RememberedPorts>(*m_Model, &settings);
        w.RememberPorts(m_Remembered.get());
        w.Tick();
        return w;
    };

    StationWindow* w = &startProgram();
    ASSERT_EQ(m_Model->Tiles().size(), 1u);
    EXPECT_EQ(w->MakeTileMenu(0), nullptr) << "a serial port: no menu";
    for (const char* name : {"rfc2217://192.0.2.1:4000", "tcp://192.0.2.1:4001"}) {
        QTest::keyClicks(w->AddField(), name);
        QTest::keyClick(w->AddField(), Qt::Key_Return);
        EXPECT_EQ(w->AddProblem(), QString());
    }
    ASSERT_EQ(m_Model->Tiles().size(), 3u);

    w = &startProgram();
    ASSERT_EQ(m_Model->Tiles().size(), 3u);
    EXPECT_EQ(TileAt(1).m_Port.m_Device, "rfc2217://192.0.2.1:4000");
    EXPECT_EQ(TileAt(2).m_Port.m_Device, "tcp://192.0.2.1:4001");
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(TileAt(i).m_Running);
        EXPECT_EQ(w->TileWidget(i)->StateLine(), "Idle");
        EXPECT_EQ(w->TileWidget(i)->Button()->text(), "Start");
    }
    EXPECT_NE(LabelSaying(w->TileWidget(2), "tcp://192.0.2.1:4001"), nullptr);
    Shot("station-remembered.png");

    // Running: the item is there, but cannot be chosen.
    w->Toggle(2);
    ASSERT_TRUE(TileAt(2).m_Running);
    std::unique_ptr<QMenu> menu(w->MakeTileMenu(2));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "&Remove port");
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    w->Toggle(2);
    ASSERT_TRUE(TickUntil([&] { return !TileAt(2).m_Running; }));

    menu.reset(w->MakeTileMenu(2));
    ASSERT_NE(menu, nullptr);
    QAction* remove = menu->actions()[0];
    EXPECT_TRUE(remove->isEnabled());
    // The menu over the window, as the operator sees it.
    const QRect tile = w->TileWidget(2)->geometry();
    menu->popup(w->TileWidget(2)->mapToGlobal(QPoint(tile.width() / 2, 30)));
    QCoreApplication::processEvents();
    QImage shot = qdtest::Framed(w);
    {
        QPainter p(&shot);
        const QPoint at = w->mapFromGlobal(menu->pos()) + QPoint(0, shot.height() - w->height());
        p.drawImage(at, menu->grab().toImage());
    }
    EXPECT_TRUE(qdtest::SaveScreenshot(shot, "station-remove-port.png"));
    menu->hide();
    remove->trigger();
    menu.reset(); // a child of this start's window
    w->Tick();
    EXPECT_EQ(w->AddProblem(), QString());
    EXPECT_NE(LabelSaying(w->TileWidget(2), "Removed: gone at the next start"), nullptr);
    EXPECT_FALSE(w->TileWidget(2)->Button()->isEnabled());
    EXPECT_EQ(w->MakeTileMenu(2), nullptr) << "removed: nothing more to remove";
    Shot("station-removed.png");
    w->StartAll();
    EXPECT_FALSE(TileAt(2).m_Running) << "Start all leaves a removed port";
    EXPECT_TRUE(TileAt(1).m_Running);
    w->Select(2);
    QTest::keyClick(w->TileWidget(2), Qt::Key_Space);
    EXPECT_FALSE(TileAt(2).m_Running) << "nor does Space start it";
    w->StopAll();
    ASSERT_TRUE(TickUntil([&] { return !m_Model->AnyRunning(); }));

    // The next start: the removed one is gone; a damaged entry beside the
    // good one is left out with a line.
    const std::string kept = settings.GetString("Station", "NetworkPorts", "");
    EXPECT_EQ(kept, "rfc2217://192.0.2.1:4000");
    ASSERT_TRUE(settings.WriteString("Station", "NetworkPorts", kept + " /etc/passwd"));
    w = &startProgram();
    ASSERT_EQ(m_Model->Tiles().size(), 2u);
    EXPECT_EQ(TileAt(1).m_Port.m_Device, "rfc2217://192.0.2.1:4000");
    EXPECT_EQ(w->AddProblem().toStdString(),
              "Left out of the remembered ports: \"/etc/passwd\" is not a network port: a network port is given as "
              "rfc2217://HOST:PORT or tcp://HOST:PORT.");
    Shot("station-remembered-left-out.png");
    EXPECT_EQ(settings.GetInt("Settings", "ComPort", -1), 3) << "the dialog's setting as it was";
}
