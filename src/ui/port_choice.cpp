// The port buttons: which ports exist, which one is chosen.
#include "platform/settings_store.h"
#include "serial/port_catalog.h"
#include "ui/update_dlg.h"
#include "core/texts.h"
#include "core/strings.h"

#include <algorithm>
#include <vector>

#include <cstdio>
#include <cstring>

namespace qd {

namespace {
// These sizes go to EnumValue as the capacities of the two buffers, so whatever is passed to
// EnumSerialCommValue must be at least this large.
constexpr uint32_t NAME_BUFFER = 501;
constexpr uint32_t DATA_BUFFER = 51;

// Folds only ASCII letters, whatever the locale. The final test needs both strings to end
// together, so "com1" matches "COM1" but not "COM10".
bool EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return *a == *b;
}
} // namespace

BOOL CCVLT_UpdateDlg::OpenSerialCommKey()
{
    m_hSerialCommKey = m_Services.ports->OpenList();
    return m_hSerialCommKey ? TRUE : FALSE;
}

// Zero means an entry was read; FindSerialPorts takes any other result as the end of the list.
long CCVLT_UpdateDlg::EnumSerialCommValue(DWORD index, char* name, char* data)
{
    return m_Services.ports->EnumValue(index, name, NAME_BUFFER, data, DATA_BUFFER);
}

// Clearing the flag makes a second call do nothing, so the list is closed once for each successful
// open.
void CCVLT_UpdateDlg::CloseSerialCommKey()
{
    if (m_hSerialCommKey) {
        m_Services.ports->CloseList();
        m_hSerialCommKey = false;
    }
}

void CCVLT_UpdateDlg::FindSerialPorts()
{
    // Cleared before the list is opened, so a failed open leaves no port marked from an earlier
    // scan.
    for (int& present : m_PortPresent)
        present = 0;
    if (!OpenSerialCommKey()) {
        m_hSerialCommKey = false;
        AfxMessageBox(text::NoSerialPortsInstalled(), fw::MB_OK);
        return;
    }
    char name[NAME_BUFFER];
    char data[DATA_BUFFER];
    // Ports numbered above the buttons, and whether a button offers an
    // adapter (a port whose driver is not the built-in UART's, "\Device\SerialN").
    std::vector<int> beyond;
    bool adapterOffered = false;
    for (DWORD index = 0;; ++index) {
        name[0] = 0;
        data[0] = 0;
        if (EnumSerialCommValue(index, name, data) != 0)
            break;
        for (int n = 1; n <= PORT_COUNT; ++n) {
            char com[16];
            std::snprintf(com, sizeof com, "COM%d", n);
            if (EqualNoCase(com, data)) {
                m_PortPresent[n - 1] = 1;
                // One adapter on a button is enough to hold back the note below. COM3 under a name
                // such as "\Device\VCP0" sets this; COM1 under "\Device\Serial0" does not.
                adapterOffered = adapterOffered || !StartsWithIgnoreCase(name, "\\Device\\Serial");
                break;
            }
        }
        // Numbers that have a button were handled above; a higher one is kept once, even if it is
        // listed twice.
        const int number = ComPortNumber(data);
        if (number > PORT_COUNT && std::find(beyond.begin(), beyond.end(), number) == beyond.end())
            beyond.push_back(number);
    }
    CloseSerialCommKey();
    // A user whose adapter has a number above 22 would otherwise see only
    // grey buttons (or a built-in COM1) and wait for ever.
    if (!beyond.empty() && !adapterOffered && !m_BeyondButtonsNoted) {
        // Set before the box is shown, so later refreshes of this dialog do not repeat the note.
        m_BeyondButtonsNoted = true;
        std::sort(beyond.begin(), beyond.end());
        AfxMessageBox(text::PortsBeyondButtonsNote(beyond), fw::MB_OK | fw::MB_ICONINFORMATION);
    }
}

void CCVLT_UpdateDlg::EnablePresentPorts()
{
    for (int i = 0; i < PORT_COUNT; ++i)
        EnableDlgItem(IDC_COM1 + i, m_PortPresent[i] != 0);
}

void CCVLT_UpdateDlg::OnRefreshSerialPorts()
{
    const int saved = m_Services.settings->GetInt("Settings", "ComPort", -1);
    FindSerialPorts();
    // Where the platform names its ports otherwise, the buttons show the device's name.
    for (int n = 1; n <= PORT_COUNT; ++n) {
        const std::string label = m_Services.ports->Label(n);
        if (!label.empty())
            SetDlgItemText(IDC_COM1 + n - 1, label);
    }
    EnablePresentPorts();

    // Port numbers start at 1, so 0 means none chosen. The saved port wins if present, otherwise
    // the lowest present one: with 7 saved and only 3 and 5 present, 3 is chosen.
    int selected = 0;
    if (saved >= 1 && saved <= PORT_COUNT && m_PortPresent[saved - 1])
        selected = saved;
    for (int n = 1; selected == 0 && n <= PORT_COUNT; ++n)
        if (m_PortPresent[n - 1] == 1)
            selected = n;

    if (selected != 0) {
        CheckRadioButton(IDC_COM1, IDC_COM22, IDC_COM1 + selected - 1);
        if (!m_HexFileName.empty())
            EnableDlgItem(IDC_BEGIN_UPDATE, true);
    } else {
        // No button has the ID -1, so the whole group ends up unchecked.
        CheckRadioButton(IDC_COM1, IDC_COM22, -1);
    }
}

} // namespace qd
