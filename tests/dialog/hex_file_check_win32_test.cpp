// The HEX file check on Windows: names in the ANSI code page, and a file
// another program holds open.
#include "dialog_fixture.h"

#include "core/texts.h"

#include <windows.h>

namespace qdtest {
namespace {

using namespace qd;

// Writes a file through the ANSI functions, as a user's program would.
bool WriteAnsi(const std::string& path, const std::string& content)
{
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    ::DWORD written = 0;
    const ::BOOL ok = WriteFile(h, content.data(), static_cast<::DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == content.size();
}

// "Šš.hex" in code page 1252: the check finds the file the conversion opens.
TEST_F(DialogTest, HexFileNamedInTheAnsiCodePageIsFound)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    const std::string name = "\x8A\x9A.hex";
    ASSERT_TRUE(WriteAnsi(folders.Program() + name, HexFile(0, Counting(16))));
    ASSERT_TRUE(WriteAnsi(folders.Program() + "Qd_Interface.txt", "4.07.2\r\n" + name + "\r\n"));
    settings.WriteInt("Settings", "ComPort", 5);
    Open();
    EXPECT_TRUE(host->Boxes().empty()) << host->Boxes()[0].text;
    EXPECT_TRUE(host->Enabled(IDC_BEGIN_UPDATE));
    EXPECT_EQ(host->Text(IDC_FIRMWARE_FILE).rfind("Firmware file  =  " + name + "     (", 0), 0u)
        << host->Text(IDC_FIRMWARE_FILE);

    host->Click(IDC_BEGIN_UPDATE);
    EXPECT_TRUE(host->Boxes().empty());
    EXPECT_EQ(dlg->m_Waiting, 1);
    EXPECT_TRUE(folders.ImageExists());
    host->Click(IDC_BEGIN_UPDATE); // cancel
}

// A HEX file that another program holds open is found out by the check,
// before the port is opened, not later by the conversion.
TEST_F(DialogTest, HexFileHeldOpenElsewhereIsWarnedBeforeThePortOpens)
{
    settings.WriteInt("Settings", "ComPort", 5);
    Open();
    ASSERT_TRUE(host->Boxes().empty());
    const std::string path = folders.Program() + "qd_fw.hex";
    const HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    host->Click(IDC_BEGIN_UPDATE);
    CloseHandle(held);

    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, "Unable to open the firmware hex file:     \n     qd_fw.hex     ");
    EXPECT_EQ(host->Boxes()[0].caption, "Corvane Qd Interface Update");
    EXPECT_TRUE(factory.attempts.empty()) << "the port is not touched";
    EXPECT_FALSE(host->Enabled(IDC_BEGIN_UPDATE));
}

} // namespace
} // namespace qdtest
