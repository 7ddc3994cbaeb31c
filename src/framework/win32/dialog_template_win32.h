// The in-memory dialog template (DLGTEMPLATEEX) that the Win32 backend hands
// to DialogBoxIndirectParamA, built from the shared layout data.
#pragma once

#include "framework/dialog_template.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fw::win32 {

// The icon that SS_ICON controls and the windows of the program show.
inline constexpr uint16_t APP_ICON_RESOURCE = 128;

// DWORD-aligned bytes of a DLGTEMPLATEEX with all its items.
std::vector<uint32_t> BuildDialogTemplate(const DialogTemplate& tpl);

// A group box takes a single ampersand as a mnemonic marker and has no
// no-prefix style: its text goes in with each ampersand doubled.
std::string DoubleAmpersands(const std::string& text);
std::string UndoubleAmpersands(const std::string& text);

} // namespace fw::win32
