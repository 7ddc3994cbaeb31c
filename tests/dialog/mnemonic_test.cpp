// Which texts give a control a mnemonic, as a dialog manager reads them: the
// Win32 backend keeps such a no-prefix static from answering as a static
// under Wine, whose dialog manager looks for mnemonics even there.
#include "framework/mnemonic.h"

#include <gtest/gtest.h>

namespace {

TEST(MnemonicMark, SingleAmpersandsMarkTheCharacterAfterThem)
{
    const struct {
        const char* text;
        bool marked;
    } cases[] = {
        {"Use for updating the Corvane Ve4 & Zu8 Interface firmware.", true}, // the blank: Space
        {"Press & release the Corvane Qd Reset button to start update.", true},
        {"&Options", true},
        {"Fish &&& Chips", true}, // "&&" then "& "
        {"Brinmark Support && Contact Information: ", false},
        {"Firmware version  =  2.1.0", false},
        {"ends in &", false},
        {"&&", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::HasMnemonicMark(c.text), c.marked) << '"' << c.text << '"';
}

} // namespace
