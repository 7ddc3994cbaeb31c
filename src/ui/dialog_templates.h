// The layouts of the main dialog (102) and the About box (100).
#pragma once

#include "framework/dialog_template.h"

namespace qd {

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_CVLT_UPDATE_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;

// Main dialog controls.
inline constexpr int IDC_BOOT_LOADER_VERSION = 1007;
inline constexpr int IDC_FIRMWARE_FILE = 1008;
inline constexpr int IDC_FIRMWARE_VERSION = 1009;
inline constexpr int IDC_PROGRESS = 1010;
inline constexpr int IDC_STATUS = 1011;
inline constexpr int IDC_BEGIN_UPDATE = 1006;
inline constexpr int IDC_REFRESH_PORTS = 1012;
inline constexpr int IDC_CONTACT_INFO = 1016;
inline constexpr int IDC_PRODUCT_LINE = 1017;
inline constexpr int IDC_SUPPORT_GROUP = 1020;
inline constexpr int IDC_INSTRUCTIONS = 1100;
// Port n's button has the id IDC_COM1 + n - 1, so the ids from here to IDC_COM22 must stay
// consecutive and unused by other main dialog controls.
inline constexpr int IDC_COM1 = 2001;
inline constexpr int IDC_COM22 = 2022;
// Must equal IDC_COM22 - IDC_COM1 + 1; it bounds the loops over the buttons and over
// m_PortPresent.
inline constexpr int PORT_COUNT = 22;

// About box controls.
inline constexpr int IDC_ABOUT_VERSION = 1015;
inline constexpr int IDC_ABOUT_RELEASED = 1014;
inline constexpr int IDC_ABOUT_RIGHTS = 1013;
inline constexpr int IDC_ABOUT_PURPOSE = 1018;
inline constexpr int IDC_ABOUT_TITLE = 1019;
inline constexpr int IDC_ABOUT_LABELS = 1021;
// The same number as IDC_CONTACT_INFO, which does no harm because the two controls belong to
// different dialogs.
inline constexpr int IDC_ABOUT_CONTACT = 1016;

const fw::DialogTemplate& MainDialogTemplate();
const fw::DialogTemplate& AboutDialogTemplate();

} // namespace qd
