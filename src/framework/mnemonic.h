// Mnemonic marks in a control's text as a dialog manager reads them.
#pragma once

#include <string_view>

namespace fw {

// True when `text` would give a control a mnemonic: a single '&' followed
// by a character ("Ve4 & Zu8" makes the blank one, so Space would jump to
// the control); "&&" stands for one '&' and marks nothing, nor does a
// trailing '&'.
bool HasMnemonicMark(std::string_view text);

} // namespace fw
