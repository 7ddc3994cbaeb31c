// The update run up to the boot loader's ready byte: connect, the ready poll
// with its blinking prompt, cancel, and the hand-off of a borrowed port.
#include "dialog_fixture.h"

#include "core/texts.h"
#include "firmware/protocol.h"

#include <algorithm>

namespace qdtest {
namespace {

using namespace qd;

class UpdateRunTest : public DialogTest {
protected:
    // Opens the dialog with COM5 chosen and starts a run.
    void StartRun(int port = 5)
    {
        settings.WriteInt("Settings", "ComPort", port);
        Open();
        ASSERT_TRUE(host->Checked(IDC_COM1 + port - 1));
        host->Click(IDC_BEGIN_UPDATE);
    }
    size_t PollBytes() const
    {
        size_t n = 0;
        for (auto& w : line.written)
            n += w.second == 0xC0;
        return n;
    }
    void ExpectIdleControls()
    {
        EXPECT_EQ(host->Text(IDC_BEGIN_UPDATE), "Begin Update");
        EXPECT_TRUE(host->Enabled(IDC_BEGIN_UPDATE));
        for (int id : {int(fw::IDCANCEL), IDC_REFRESH_PORTS, IDC_CONTACT_INFO})
            EXPECT_TRUE(host->Enabled(id)) << id;
        for (int n = 1; n <= PORT_COUNT; ++n)
            EXPECT_EQ(host->Enabled(IDC_COM1 + n - 1), n == 1 || n == 3 || n == 5 || n == 7) << n;
        EXPECT_TRUE(host->MenuItem(fw::SC_CLOSE)->enabled);
        EXPECT_TRUE(host->MenuItem(IDM_ABOUTBOX)->enabled);
    }
};

TEST_F(UpdateRunTest, ConnectOpensLineLocksWindowAndBuildsImage)
{
    StartRun();
    EXPECT_EQ(factory.attempts, std::vector<int>{5});
    EXPECT_EQ(factory.lastDcb.BaudRate, 57600u);
    EXPECT_EQ(factory.lastDcb.ByteSize, 8);
    EXPECT_EQ(factory.lastDcb.Parity, 0);
    EXPECT_EQ(factory.lastDcb.StopBits, 0);
    EXPECT_EQ(dlg->m_Waiting, 1);
    EXPECT_EQ(host->Text(IDC_BEGIN_UPDATE), "Cancel Update");
    EXPECT_TRUE(host->Enabled(IDC_BEGIN_UPDATE));
    for (int n = 1; n <= PORT_COUNT; ++n)
        EXPECT_EQ(host->Enabled(IDC_COM1 + n - 1), n == 5) << n;
    for (int id : {int(fw::IDCANCEL), IDC_REFRESH_PORTS, IDC_CONTACT_INFO})
        EXPECT_FALSE(host->Enabled(id)) << id;
    EXPECT_FALSE(host->MenuItem(fw::SC_CLOSE)->enabled);
    EXPECT_FALSE(host->MenuItem(IDM_ABOUTBOX)->enabled);
    EXPECT_EQ(host->Text(IDC_STATUS), text::RESET_PROMPT);
    EXPECT_TRUE(host->Highlighted(IDC_STATUS));
    EXPECT_TRUE(folders.ImageExists());
    EXPECT_TRUE(line.written.empty()) << "the first poll byte waits for the first tick";
    EXPECT_EQ(host->WaitCursorDepth(), 0);
    EXPECT_GE(host->WaitCursorUses(), 1);
    // The window was locked only after the 200 ms settle pause.
    EXPECT_EQ(clock.TickCount(), 100000u + proto::PORT_SETTLE_MS);
}

TEST_F(UpdateRunTest, PollsEveryTickAndBlinksThePrompt)
{
    StartRun();
    std::vector<std::string> shown;
    for (int tick = 0; tick < 10; ++tick) {
        host->RunFor(proto::POLL_INTERVAL_MS);
        shown.push_back(host->Text(IDC_STATUS).empty() ? "-" : "P");
    }
    EXPECT_EQ(PollBytes(), 10u);
    for (size_t i = 1; i < line.written.size(); ++i)
        EXPECT_EQ(line.written[i].first - line.written[i - 1].first, proto::POLL_INTERVAL_MS);
    // Blank for one tick; shown until the first tick past 1.5 s (four ticks
    // once the rhythm has settled, three at first as the run began between ticks).
    EXPECT_EQ(shown, (std::vector<std::string>{"P", "P", "P", "-", "P", "P", "P", "P", "-", "P"}));
}

TEST_F(UpdateRunTest, ReadyByteEndsTheWaitAndLaterBytesStayQueued)
{
    line.onByte = [](ScriptedLine& l, uint8_t b) {
        if (b == 0xC0 && l.written.size() == 2)
            l.Queue({0x00, 0x55, 0xD0, 0x77, 0x21});
    };
    StartRun();
    // Hold the transfer back: the test looks at the tick that found the byte.
    host->boxScript = nullptr;
    host->RunFor(proto::POLL_INTERVAL_MS); // tick 1: nothing waiting
    host->RunFor(proto::POLL_INTERVAL_MS); // tick 2: the reply is queued after its poll
    EXPECT_EQ(line.incoming.size(), 5u);
    clock.Advance(proto::POLL_INTERVAL_MS);
    host->Send(fw::WM_TIMER, IDT_LOADER_POLL, 0); // tick 3 finds 0xD0
    EXPECT_EQ(dlg->m_LoaderFound, 1);
    EXPECT_EQ(PollBytes(), 3u) << "the tick that read 0xD0 still writes one poll byte";
    EXPECT_EQ(std::vector<uint8_t>(line.incoming.begin(), line.incoming.end()), (std::vector<uint8_t>{0x77, 0x21}));
    ASSERT_EQ(host->Queue().size(), 1u);
    EXPECT_EQ(host->Queue().front().message, UWM_LOADER_READY);
    // However many ticks come before the message is handled: no more reads, writes or posts.
    clock.Advance(proto::POLL_INTERVAL_MS);
    host->Send(fw::WM_TIMER, IDT_LOADER_POLL, 0);
    clock.Advance(proto::POLL_INTERVAL_MS);
    host->Send(fw::WM_TIMER, IDT_LOADER_POLL, 0);
    EXPECT_EQ(PollBytes(), 3u);
    EXPECT_EQ(host->Queue().size(), 1u);
    EXPECT_EQ(line.incoming.size(), 2u);
}

TEST_F(UpdateRunTest, CancelRestoresEverythingAndWritesNothingMore)
{
    StartRun();
    host->RunFor(1500);
    const size_t written = line.written.size();
    host->Click(IDC_BEGIN_UPDATE);
    EXPECT_EQ(dlg->m_Waiting, 0);
    EXPECT_FALSE(line.open);
    EXPECT_EQ(host->Text(IDC_STATUS), "");
    EXPECT_FALSE(host->Highlighted(IDC_STATUS));
    EXPECT_FALSE(folders.ImageExists());
    ExpectIdleControls();
    host->RunFor(3000);
    EXPECT_EQ(line.written.size(), written);
}

// The program told to end (SIGTERM on Linux) while a run waits: the port is
// released and handed back, the page image removed, the dialog ended.
TEST_F(UpdateRunTest, EndOnSignalReleasesThePortAndRemovesTheImage)
{
    StartRun();
    dlg->m_LentPort = 5;
    walker.windows = {{"Brinmark PortProbe - COM5"}};
    host->RunFor(1500);
    ASSERT_TRUE(line.open);
    ASSERT_TRUE(folders.ImageExists());
    const size_t written = line.written.size();
    dlg->EndOnSignal();
    EXPECT_FALSE(line.open);
    EXPECT_FALSE(folders.ImageExists());
    EXPECT_TRUE(host->Ended());
    EXPECT_EQ(host->Result(), fw::IDCANCEL);
    EXPECT_EQ(dlg->m_LentPort, -1) << "the companion got its port back";
    host->RunFor(3000);
    EXPECT_EQ(line.written.size(), written);
}

TEST_F(UpdateRunTest, TimerDoesNothingWhileIdle)
{
    Open();
    host->RunFor(5000);
    EXPECT_TRUE(line.written.empty());
    EXPECT_EQ(line.opens, 0);
}

TEST_F(UpdateRunTest, PortThatCannotBeOpenedLeavesTheWindowIdle)
{
    factory.present.erase(3);
    catalog.SetPorts({1, 3, 5, 7});
    settings.WriteInt("Settings", "ComPort", 3);
    Open();
    host->Click(IDC_BEGIN_UPDATE);
    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, "Unable to open serial port COM3     ");
    EXPECT_EQ(host->Boxes()[0].caption, "Firmware Update Error");
    EXPECT_EQ(host->Boxes()[0].Icon(), fw::MB_ICONWARNING);
    EXPECT_EQ(factory.attempts, (std::vector<int>{3, 3}));
    EXPECT_EQ(dlg->m_Waiting, 0);
    ExpectIdleControls();
    EXPECT_EQ(host->Text(IDC_STATUS), "");
    EXPECT_FALSE(folders.ImageExists());
    EXPECT_TRUE(walker.posts.empty());
}

// A network port that cannot be reached is tried once: no companion holds
// it, and each try may take the connect's whole time limit.
TEST_F(UpdateRunTest, AnUnreachableNetworkPortIsTriedOnceAndNoCompanionIsAsked)
{
    walker.windows = {{"Brinmark PortProbe - COM5"}};
    factory.network.insert(5);
    settings.WriteInt("Settings", "ComPort", 5);
    Open();
    host->Click(IDC_BEGIN_UPDATE);
    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text.rfind("Unable to open serial port COM5     ", 0), 0u) << host->Boxes()[0].text;
    EXPECT_EQ(factory.attempts, (std::vector<int>{5}));
    EXPECT_TRUE(walker.posts.empty());
    EXPECT_EQ(dlg->m_Waiting, 0);
    ExpectIdleControls();
}

TEST_F(UpdateRunTest, NoSelectedPortIsRefusedWithoutOpeningAnything)
{
    catalog.SetPorts({});
    Open();
    ASSERT_TRUE(host->Enabled(IDC_BEGIN_UPDATE));
    host->Click(IDC_BEGIN_UPDATE);
    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, text::NO_PORT_SELECTED);
    EXPECT_TRUE(factory.attempts.empty());
    EXPECT_EQ(dlg->m_Waiting, 0);
}

TEST_F(UpdateRunTest, InvalidHexIsReportedWhileThePromptBlinksThenTheRunIsCancelled)
{
    folders.Write("qd_fw.hex", ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF01\n:00000001FF\n");
    size_t pollsWhileOpen = 0;
    std::string promptWhileOpen;
    host = nullptr;
    Open();
    host->boxScript = [&](fw::headless::HeadlessHost& h, const fw::headless::BoxRecord& box) {
        promptWhileOpen = h.Text(IDC_STATUS);
        h.RunFor(2000); // the user reads the box for two seconds
        pollsWhileOpen = PollBytes();
        return fw::IDOK;
    };
    host->Click(IDC_COM1 + 4);
    host->Click(IDC_BEGIN_UPDATE);
    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, "Invalid firmware hex file.                           ");
    EXPECT_EQ(host->Boxes()[0].caption, "Firmware Update Error");
    EXPECT_EQ(host->Boxes()[0].Icon(), 0u);
    EXPECT_EQ(promptWhileOpen, text::RESET_PROMPT);
    EXPECT_EQ(pollsWhileOpen, 4u);
    host->DispatchPending(); // the posted abort
    EXPECT_EQ(dlg->m_Waiting, 0);
    EXPECT_FALSE(line.open);
    EXPECT_FALSE(folders.ImageExists());
    ExpectIdleControls();
}

// The unit's ready byte may come while the user reads why the image could
// not be built. It starts no transfer, and the abort that follows the box
// cancels the run: one failure, one box, one open of the port.
TEST_F(UpdateRunTest, ReadyByteWhileTheImageFailureIsShownStartsNothing)
{
    folders.Write("qd_fw.hex", ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF01\n:00000001FF\n");
    settings.WriteInt("Settings", "ComPort", 5);
    Open();
    host->boxScript = [&](fw::headless::HeadlessHost& h, const fw::headless::BoxRecord&) {
        line.Queue({0xD0}); // Reset pressed while the box is open
        h.RunFor(2000);
        return fw::IDOK;
    };
    host->Click(IDC_BEGIN_UPDATE);
    host->RunFor(5000);

    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, "Invalid firmware hex file.                           ");
    EXPECT_EQ(factory.attempts, std::vector<int>{5});
    EXPECT_EQ(line.opens, 1);
    // The tick that read the ready byte wrote the last poll byte; nothing else went out.
    EXPECT_EQ(line.Bytes(), std::vector<uint8_t>{0xC0});
    EXPECT_EQ(std::count(line.events.begin(), line.events.end(), "purge"), 0) << "no transfer began";
    EXPECT_EQ(dlg->m_Waiting, 0);
    EXPECT_EQ(dlg->m_LoaderFound, 0);
    EXPECT_FALSE(line.open);
    EXPECT_FALSE(folders.ImageExists());
    ExpectIdleControls();
}

// The posted abort cancels only a run that still waits; arriving later (the
// run already ended) it changes nothing and opens nothing.
TEST_F(UpdateRunTest, AbortAfterTheRunEndedDoesNothing)
{
    StartRun();
    host->Click(IDC_BEGIN_UPDATE); // cancel
    ASSERT_EQ(dlg->m_Waiting, 0);
    host->Send(UWM_ABORT_UPDATE, 0, 0);
    EXPECT_EQ(factory.attempts, std::vector<int>{5});
    EXPECT_EQ(dlg->m_Waiting, 0);
    EXPECT_TRUE(host->Boxes().empty());
    ExpectIdleControls();
}

// Without a private temporary folder there is nowhere safe for the image:
// the run is refused with the image's failure, and a file of the user's in
// the current folder that carries an image's name is neither emptied nor removed.
TEST_F(UpdateRunTest, WithoutAPrivateTemporaryFolderTheRunIsRefused)
{
    const fs::path cwd = folders.root / "cwd";
    fs::create_directories(cwd);
    const std::vector<fs::path> usersFiles = {cwd / "Hex.tmp", cwd / PageImageFileName(CurrentProcessId())};
    for (const fs::path& f : usersFiles)
        std::ofstream(f) << "the user's own";
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    settings.WriteInt("Settings", "ComPort", 5);
    Open();
    dlg->m_TempFolder.clear();
    host->Click(IDC_BEGIN_UPDATE);
    host->DispatchPending();
    fs::current_path(before);

    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, "Unable to create the temporary firmware file.               ");
    EXPECT_EQ(host->Boxes()[0].caption, "Firmware Update Error");
    for (const fs::path& f : usersFiles) {
        std::ifstream in(f);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own") << f;
    }
    EXPECT_EQ(line.opens, 1);
    EXPECT_EQ(dlg->m_Waiting, 0);
    EXPECT_FALSE(line.open);
    ExpectIdleControls();
}

// Images left by programs that were killed (no handler runs for SIGKILL)
// are removed when the next run begins; other files stay.
TEST_F(UpdateRunTest, RunRemovesImagesOfEndedProcesses)
{
    unsigned long ended = 4000000;
    while (ProcessIsRunning(ended))
        ended -= 4;
    const fs::path temp = folders.root / "temp";
    const fs::path stale = temp / PageImageFileName(ended);
    std::ofstream(stale) << std::string(300, 'x');
    std::ofstream(temp / "notes.txt") << "kept";
    StartRun();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(temp / "notes.txt"));
    EXPECT_TRUE(folders.ImageExists());
}

TEST_F(UpdateRunTest, FailedTimerLeavesTheRunWaitingUntilCancelled)
{
    settings.WriteInt("Settings", "ComPort", 5);
    dlg = std::make_unique<qd::CCVLT_UpdateDlg>(services);
    dlg->m_ProgramFolder = folders.Program();
    dlg->m_TempFolder = folders.Temp();
    host = std::make_unique<fw::headless::HeadlessHost>(*dlg, clock);
    host->failSetTimer = true;
    host->Create();
    EXPECT_EQ(dlg->m_TimerId, 0u);
    host->Click(IDC_BEGIN_UPDATE);
    line.Queue({0xD0});
    host->RunFor(5000);
    EXPECT_EQ(dlg->m_Waiting, 1);
    EXPECT_TRUE(line.written.empty());
    host->Click(IDC_BEGIN_UPDATE);
    EXPECT_EQ(dlg->m_Waiting, 0);
    host->Click(fw::IDCANCEL);
    EXPECT_TRUE(host->Destroyed());
    for (const auto& entry : host->Log())
        EXPECT_EQ(entry.rfind("killtimer", 0), std::string::npos);
}

// --- Escape and Close ---

struct CloseCase {
    const char* name;
    void (*act)(fw::headless::HeadlessHost& host);
};

class CloseKeyTest : public UpdateRunTest, public ::testing::WithParamInterface<CloseCase> {};

// A run that cannot be cancelled by "Done" cannot be ended by Escape or Close
// either: the window stays and the run goes on. Idle, they end the dialog.
TEST_P(CloseKeyTest, RefusedDuringARunAndAcceptedWhenIdle)
{
    StartRun();
    host->RunFor(500);
    const size_t polls = PollBytes();
    GetParam().act(*host);
    EXPECT_FALSE(host->Ended());
    EXPECT_EQ(dlg->m_Waiting, 1);
    EXPECT_TRUE(line.open);
    host->RunFor(500);
    EXPECT_EQ(PollBytes(), polls + 1) << "the run goes on";

    host->Click(IDC_BEGIN_UPDATE); // "Cancel Update"
    ExpectIdleControls();
    GetParam().act(*host);
    EXPECT_TRUE(host->Ended());
    EXPECT_TRUE(host->Destroyed());
    EXPECT_EQ(host->Result(), fw::IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CloseKeyTest,
    ::testing::Values(CloseCase{"Escape", [](fw::headless::HeadlessHost& h) { h.PressEscape(); }},
                      // The title bar's button and Alt+F4 send the Close command whatever the menu shows.
                      CloseCase{"CloseCommand",
                                [](fw::headless::HeadlessHost& h) { h.Send(fw::WM_SYSCOMMAND, fw::SC_CLOSE, 0); }},
                      CloseCase{"SystemMenuClose", [](fw::headless::HeadlessHost& h) { h.SystemCommand(fw::SC_CLOSE); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The companion serial test program ---

struct TitleCase {
    const char* name;
    std::vector<FakeWindow> windows;
    int released; // release requests posted
};

class CompanionTitleTest : public UpdateRunTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(CompanionTitleTest, AsksExactlyTheCompanionWindows)
{
    const TitleCase& c = GetParam();
    walker.windows = c.windows;
    factory.busy.insert(5);
    const uint32_t before = clock.TickCount();
    StartRun();
    // Nobody lets go of the port here: the run ends with the failure box and
    // every window asked gets the port back.
    int releases = 0, reclaims = 0;
    for (const auto& p : walker.posts) {
        EXPECT_EQ(p.message, WM_PORT_REQUEST);
        EXPECT_EQ(p.lParam, 5);
        releases += p.wParam == PORT_RELEASE;
        reclaims += p.wParam == PORT_RECLAIM;
    }
    EXPECT_EQ(releases, c.released);
    EXPECT_EQ(reclaims, c.released);
    // One pause of a second in all, and only when somebody was asked.
    EXPECT_EQ(clock.TickCount() - before, c.released ? 1000u : 0u);
    EXPECT_EQ(dlg->m_LentPort, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, CompanionTitleTest,
    ::testing::Values(
        TitleCase{"None", {}, 0}, TitleCase{"PortProbe", {{"Brinmark PortProbe"}}, 1},
        TitleCase{"WithPortAfterName", {{"Brinmark PortProbe - COM5"}}, 1},
        TitleCase{"SecondNameInCapitals", {{"BRINMARK VEREZE RIDO ZIREVOR"}}, 1},
        TitleCase{"TextBeforeName", {{"Log - Brinmark PortProbe"}}, 0},
        TitleCase{"Hidden", {{"Brinmark PortProbe", false}}, 0}, TitleCase{"EmptyTitle", {{""}}, 0},
        TitleCase{"ShorterThanName", {{"Brinmark Port"}}, 0},
        TitleCase{"TwoWindows", {{"Brinmark PortProbe"}, {"Notepad"}, {"brinmark vereze rido zirevor 2"}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateRunTest, CompanionReleasesThePortAndGetsItBackAfterClose)
{
    walker.windows = {{"Brinmark PortProbe - COM5"}};
    factory.busy.insert(5);
    walker.onPost = [&](const PostRecord& p) {
        if (p.wParam == PORT_RELEASE)
            factory.busy.erase(5);
        else
            line.events.push_back("reclaim");
    };
    StartRun();
    EXPECT_EQ(dlg->m_Waiting, 1);
    EXPECT_EQ(factory.attempts, (std::vector<int>{5, 5}));
    host->Click(IDC_BEGIN_UPDATE); // cancel
    ASSERT_EQ(walker.posts.size(), 2u);
    EXPECT_EQ(walker.posts[1].wParam, PORT_RECLAIM);
    EXPECT_EQ(walker.posts[1].lParam, 5);
    // The port is closed before the companion is told it may take it back.
    const auto close = std::find(line.events.begin(), line.events.end(), "close");
    const auto reclaim = std::find(line.events.begin(), line.events.end(), "reclaim");
    ASSERT_NE(close, line.events.end());
    ASSERT_NE(reclaim, line.events.end());
    EXPECT_LT(close, reclaim);
    EXPECT_EQ(dlg->m_LentPort, -1);
}

TEST_F(UpdateRunTest, CompanionThatKeepsThePortGetsItBackAfterTheFailureBox)
{
    walker.windows = {{"Brinmark PortProbe"}};
    factory.busy.insert(5);
    size_t postsWhileBoxOpen = 0;
    settings.WriteInt("Settings", "ComPort", 5);
    Open();
    host->boxScript = [&](fw::headless::HeadlessHost&, const fw::headless::BoxRecord&) {
        postsWhileBoxOpen = walker.posts.size();
        return fw::IDOK;
    };
    host->Click(IDC_BEGIN_UPDATE);
    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, "Unable to open serial port COM5     ");
    EXPECT_EQ(postsWhileBoxOpen, 1u);
    ASSERT_EQ(walker.posts.size(), 2u);
    EXPECT_EQ(walker.posts[1].wParam, PORT_RECLAIM);
}

} // namespace
} // namespace qdtest
