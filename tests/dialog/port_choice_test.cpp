// Which port buttons are enabled and which one is chosen.
#include "dialog_fixture.h"

namespace qdtest {
namespace {

using namespace qd;

struct PortCase {
    const char* name;
    std::vector<std::string> values; // data of the port list's values
    int stored;                      // -1: nothing stored
    std::vector<int> enabled;        // port numbers enabled
    int selected;                    // 0: none
    const char* note = "";           // the one box shown, if any
};

class PortChoiceTest : public DialogTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortChoiceTest, EnablesPresentPortsAndSelectsStoredElseLowest)
{
    const PortCase& c = GetParam();
    catalog.values = c.values;
    if (c.stored != -1)
        settings.WriteInt("Settings", "ComPort", c.stored);
    Open();
    for (int n = 1; n <= PORT_COUNT; ++n) {
        const bool expected = std::find(c.enabled.begin(), c.enabled.end(), n) != c.enabled.end();
        EXPECT_EQ(host->Enabled(IDC_COM1 + n - 1), expected) << "COM" << n;
        EXPECT_EQ(host->Checked(IDC_COM1 + n - 1), n == c.selected) << "COM" << n;
    }
    // Never disabled by the port list, even when no port exists.
    EXPECT_TRUE(host->Enabled(IDC_BEGIN_UPDATE));
    if (*c.note == 0) {
        EXPECT_TRUE(host->Boxes().empty());
    } else {
        ASSERT_EQ(host->Boxes().size(), 1u);
        EXPECT_EQ(host->Boxes()[0].text, c.note);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortChoiceTest,
    ::testing::Values(PortCase{"StoredPresent", {"COM3", "COM7"}, 7, {3, 7}, 7},
                      PortCase{"StoredGone", {"COM3", "COM7"}, 5, {3, 7}, 3},
                      PortCase{"NothingStored", {"COM3", "COM7"}, -1, {3, 7}, 3},
                      PortCase{"StoredOutOfRange", {"COM3", "COM7"}, 40, {3, 7}, 3},
                      PortCase{"StoredZero", {"COM3", "COM7"}, 0, {3, 7}, 3},
                      PortCase{"LowerCase", {"com4"}, -1, {4}, 4},
                      // Ports above the buttons, and none but a built-in UART's on them.
                      PortCase{"BeyondCom22AndOtherNames", {"COM23", "COM222", "LPT1", "COM22"}, -1, {22}, 22,
                               "COM23 and COM222 are present, but this program offers COM1 to COM22. In Device "
                               "Manager, give the adapter a port number from 1 to 22 (Port Settings, Advanced), or "
                               "use qd-update.exe --port COM23."},
                      PortCase{"NoPorts", {}, 3, {}, 0},
                      // A value whose data does not fit the 51-byte buffer ends
                      // the walk: the ports after it are not looked at.
                      PortCase{"ValueTooLongEndsTheWalk", {"COM3", "COM" + std::string(60, '1'), "COM7"}, 7, {3}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The unit's adapter on COM27, the built-in COM1 the only button: the dialog
// says once why, at its start, not again at a refresh; where a button
// offers an adapter, it says nothing.
TEST_F(DialogTest, AnAdapterAboveCom22IsNotedOnce)
{
    catalog.values = {"COM1", "COM27"};
    catalog.names = {"\\Device\\Serial0", "\\Device\\VCP0"};
    Open();
    EXPECT_TRUE(host->Checked(IDC_COM1));
    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, "COM27 is present, but this program offers COM1 to COM22. In Device Manager, give "
                                     "the adapter a port number from 1 to 22 (Port Settings, Advanced), or use "
                                     "qd-update.exe --port COM27.");
    EXPECT_EQ(host->Boxes()[0].Icon(), fw::MB_ICONINFORMATION);
    host->Click(IDC_REFRESH_PORTS);
    EXPECT_EQ(host->Boxes().size(), 1u);
}

TEST_F(DialogTest, NoNoteWhileAButtonOffersAnAdapter)
{
    catalog.values = {"COM5", "COM27"};
    catalog.names = {"\\Device\\VCP0", "\\Device\\VCP1"};
    Open();
    EXPECT_TRUE(host->Checked(IDC_COM1 + 4));
    EXPECT_TRUE(host->Boxes().empty());
}

TEST_F(DialogTest, UnreadablePortListWarnsWithAppCaptionAndClearsEverything)
{
    catalog.openFails = true;
    fw::headless::HeadlessBackend backend(clock);
    backend.appName = "Ru_Rodadurav_Uzodev";
    // The caption comes from the backend's application name, so the backend has to be current
    // while Open shows the box. It is a local object, so the pointer is cleared again before the
    // test ends.
    fw::Backend::SetCurrent(&backend);
    Open();
    fw::Backend::SetCurrent(nullptr);
    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, "There are no serial ports installed on this computer.     ");
    EXPECT_EQ(host->Boxes()[0].caption, "Ru_Rodadurav_Uzodev");
    EXPECT_EQ(host->Boxes()[0].Icon(), fw::MB_ICONEXCLAMATION);
    for (int id = IDC_COM1; id <= IDC_COM22; ++id) {
        EXPECT_FALSE(host->Enabled(id));
        EXPECT_FALSE(host->Checked(id));
    }
}

TEST_F(DialogTest, RefreshForgetsTheUsersChoiceAndPicksStoredPortAgain)
{
    catalog.SetPorts({3, 7});
    settings.WriteInt("Settings", "ComPort", 3);
    Open();
    // This click selects COM7 but does not store it. The refresh therefore goes back to the stored
    // COM3, although COM7 is still in the list.
    host->Click(IDC_COM1 + 6);
    EXPECT_TRUE(host->Checked(IDC_COM1 + 6));
    catalog.SetPorts({3, 7, 9});
    host->Click(IDC_REFRESH_PORTS);
    EXPECT_TRUE(host->Checked(IDC_COM1 + 2));
    EXPECT_FALSE(host->Checked(IDC_COM1 + 6));
    EXPECT_TRUE(host->Enabled(IDC_COM1 + 8));
}

TEST_F(DialogTest, RefreshLeavesBeginUpdateAloneWithoutUsableFirmware)
{
    // The file is removed before Open so that start-up itself disables Begin Update. The refresh
    // must not enable it again merely because ports exist.
    std::filesystem::remove(folders.root / "program" / "qd_fw.hex");
    Open();
    ASSERT_FALSE(host->Enabled(IDC_BEGIN_UPDATE));
    host->Click(IDC_REFRESH_PORTS);
    EXPECT_FALSE(host->Enabled(IDC_BEGIN_UPDATE));
    EXPECT_TRUE(host->Checked(IDC_COM1)); // a port is still selected
}

} // namespace
} // namespace qdtest
