#include "framework/mnemonic.h"

namespace fw {

bool HasMnemonicMark(std::string_view text)
{
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&')
            continue;
        if (text[i + 1] != '&')
            return true;
        ++i; // "&&": one ampersand shown
    }
    return false;
}

} // namespace fw
