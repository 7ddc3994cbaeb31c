/*
 * Builds the layouts of the main dialog and the About box as plain data, one record per control
 * with its id, kind, place, size, text and styles. MainDialogTemplate() and AboutDialogTemplate()
 * each build their layout on the first call and hand out that same object afterwards. Texts that
 * change or are known only at run time stay empty here; the dialog classes set them later by
 * control id.
 */
#include "ui/dialog_templates.h"

#include "core/texts.h"
#include "framework/win_types.h"

namespace qd {

using fw::ControlKind;
using fw::ControlTemplate;

namespace {

fw::DialogTemplate BuildMain()
{
    fw::DialogTemplate t;
    t.id = IDD_CVLT_UPDATE_DIALOG;
    t.cx = 647;
    t.cy = 425;
    t.caption = "";
    t.fontName = "MS Shell Dlg";
    t.pointSize = 8;
    t.minimizeBox = true;
    t.appWindow = true;
    auto& c = t.controls;
    // "Done" carries the cancel id, which the main dialog's message map sends to OnDone().
    c.push_back({fw::IDCANCEL, ControlKind::PushButton, 394, 404, 100, 14, "Done", fw::STYLE_GROUP | fw::STYLE_TABSTOP});
    c.push_back({IDC_PRODUCT_LINE, ControlKind::Static, 11, 6, 624, 12, text::PRODUCT_LINE,
                 fw::STYLE_CENTER | fw::STYLE_NOPREFIX});
    // Controls that no code needs to find again have the id -1, which several of them share.
    c.push_back({-1, ControlKind::GroupBox, 12, 24, 624, 44, "Serial Port: "});
    for (int n = 1; n <= PORT_COUNT; ++n) {
        // Two rows of eleven: port 12 gets row 1, column 0 and so x 24, y 52; port 22 gets column
        // 10 and x 584, ending at 620, inside the box's right edge at 636.
        const int row = (n - 1) / 11;
        const int k = (n - 1) % 11;
        // The id follows from the port number, as the port code counts on. Only the first button
        // opens a group, so all the ports form one radio group.
        c.push_back({IDC_COM1 + n - 1, ControlKind::AutoRadioButton, 24 + 56 * k, 36 + 16 * row, 36, 10,
                     "COM" + std::to_string(n), n == 1 ? (fw::STYLE_GROUP | fw::STYLE_TABSTOP) : fw::STYLE_NONE});
    }
    // The group style here ends the radio group begun at COM1.
    c.push_back({-1, ControlKind::GroupBox, 12, 80, 624, 180, "Instructions: ", fw::STYLE_GROUP});
    c.push_back({IDC_INSTRUCTIONS, ControlKind::Static, 28, 92, 592, 164, "", fw::STYLE_NOPREFIX});
    c.push_back({-1, ControlKind::GroupBox, 12, 272, 624, 76, "Firmware Update Status: "});
    c.push_back({IDC_FIRMWARE_FILE, ControlKind::Static, 20, 284, 608, 8, text::FIRMWARE_FILE_INITIAL, fw::STYLE_NOPREFIX});
    c.push_back({IDC_FIRMWARE_VERSION, ControlKind::Static, 20, 296, 608, 8, text::FIRMWARE_VERSION_PREFIX,
                 fw::STYLE_NOPREFIX});
    c.push_back({IDC_BOOT_LOADER_VERSION, ControlKind::Static, 20, 308, 608, 8, "", fw::STYLE_NOPREFIX});
    c.push_back({IDC_PROGRESS, ControlKind::Static, 20, 320, 608, 8, "", fw::STYLE_NOPREFIX});
    c.push_back({IDC_STATUS, ControlKind::Static, 20, 332, 608, 12, "", fw::STYLE_NOPREFIX});
    c.push_back({IDC_SUPPORT_GROUP, ControlKind::GroupBox, 12, 360, 624, 36, text::SUPPORT_GROUP, fw::STYLE_NOPREFIX});
    c.push_back({-1, ControlKind::Static, 20, 372, 548, 20, text::SUPPORT_HINT, fw::STYLE_NOPREFIX});
    c.push_back({IDC_CONTACT_INFO, ControlKind::PushButton, 576, 373, 52, 14, "Contact Info",
                 fw::STYLE_GROUP | fw::STYLE_TABSTOP});
    // The bottom row runs Refresh, Begin Update, Done at x 154, 274 and 394: each 100 wide with 20
    // between, which centres the row in the width of 647. A change to one width or place means
    // moving the others.
    c.push_back({IDC_REFRESH_PORTS, ControlKind::PushButton, 154, 404, 100, 14, "Refresh Serial Ports",
                 fw::STYLE_GROUP | fw::STYLE_TABSTOP});
    c.push_back({IDC_BEGIN_UPDATE, ControlKind::PushButton, 274, 404, 100, 14, text::BEGIN_UPDATE,
                 fw::STYLE_GROUP | fw::STYLE_TABSTOP});
    return t;
}

fw::DialogTemplate BuildAbout()
{
    fw::DialogTemplate t;
    t.id = IDD_ABOUTBOX;
    t.cx = 482;
    t.cy = 233;
    t.caption = "About";
    t.fontName = "MS Shell Dlg";
    t.pointSize = 8;
    t.minimizeBox = false;
    t.appWindow = false;
    auto& c = t.controls;
    c.push_back({-2, ControlKind::Icon, 19, 13, 20, 20, ""});
    c.push_back({IDC_ABOUT_TITLE, ControlKind::Static, 130, 8, 220, 8, "", fw::STYLE_CENTER});
    c.push_back({IDC_ABOUT_VERSION, ControlKind::Static, 130, 18, 220, 8, "", fw::STYLE_CENTER | fw::STYLE_NOPREFIX});
    c.push_back({IDC_ABOUT_RELEASED, ControlKind::Static, 130, 28, 220, 8, "", fw::STYLE_CENTER});
    c.push_back({IDC_ABOUT_PURPOSE, ControlKind::Static, 74, 44, 332, 28, "", fw::STYLE_CENTER | fw::STYLE_NOPREFIX});
    c.push_back({IDC_ABOUT_RIGHTS, ControlKind::Static, 112, 84, 257, 8, "", fw::STYLE_CENTER});
    c.push_back({-3, ControlKind::Static, 118, 94, 244, 8, text::ABOUT_RIGHTS_2, fw::STYLE_CENTER});
    c.push_back({-4, ControlKind::Static, 141, 120, 84, 8, text::ABOUT_CONTACT_LABEL});
    // The labels end at x 188, where the contact block begins, and both start at y 128, so label
    // and value lines stand side by side. Without word wrap a long label cannot push the later
    // ones down.
    c.push_back({IDC_ABOUT_LABELS, ControlKind::Static, 150, 128, 38, 58, text::ABOUT_CONTACT_LABELS,
                 fw::STYLE_LEFTNOWORDWRAP});
    c.push_back({IDC_ABOUT_CONTACT, ControlKind::RichEdit, 188, 128, 184, 68, "",
                 fw::STYLE_MULTILINE | fw::STYLE_READONLY | fw::STYLE_TRANSPARENT | fw::STYLE_NOBORDER});
    // This is the button that takes the focus whenever the contact block receives it.
    c.push_back({fw::IDOK, ControlKind::DefPushButton, 206, 208, 69, 16, "OK", fw::STYLE_TABSTOP});
    return t;
}

} // namespace

const fw::DialogTemplate& MainDialogTemplate()
{
    // A function-local static is built once, even with several threads calling, and the reference
    // stays valid until the program ends.
    static const fw::DialogTemplate t = BuildMain();
    return t;
}

const fw::DialogTemplate& AboutDialogTemplate()
{
    static const fw::DialogTemplate t = BuildAbout();
    return t;
}

} // namespace qd
