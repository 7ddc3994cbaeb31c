// The Win32 backend of the dialog framework: each dialog runs as a real
// modal dialog box built from its shared template, and its window messages
// go through the dialog's message map.
#pragma once

#include "framework/window_host.h"

namespace fw::win32 {

class Win32Backend : public Backend {
public:
    // Runs a top-level dialog (no owner window) with DialogBoxIndirectParamA.
    int RunModal(CDialog& dialog) override;
};

} // namespace fw::win32
