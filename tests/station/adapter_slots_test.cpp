// Which slot each adapter holds across rescans: the one hot-plug match under
// qd-update's --port auto and the station window's tiles. Each case is a
// sequence of port lists (adapter key @ device) and, after each, the slot of
// every listed adapter and the slots that went and came back.
#include "station/station_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qd::station::AdapterSlots;

namespace {

// One rescan and its expected result. m_SlotOf runs parallel to m_Now: its entry i is the slot of
// listed adapter i. The other three hold slot numbers, and their order counts because whole
// vectors are compared.
struct Step {
    std::vector<AdapterSlots::Listed> m_Now;
    std::vector<size_t> m_SlotOf;
    std::vector<size_t> m_New;
    std::vector<size_t> m_Back;
    std::vector<size_t> m_Gone;
};

struct Case {
    const char* m_Name;
    std::vector<Step> m_Steps;
};

// A1 and A2 are one key on two devices, as are B1 and B0; A1 and B0 are two keys on one device.
const AdapterSlots::Listed A1{"by-id:a", "/dev/ttyUSB0"};
const AdapterSlots::Listed A2{"by-id:a", "/dev/ttyUSB2"};
const AdapterSlots::Listed B1{"by-id:b", "/dev/ttyUSB1"};
const AdapterSlots::Listed B0{"by-id:b", "/dev/ttyUSB0"};
const AdapterSlots::Listed C3{"usb:0403:6001:x", "/dev/ttyUSB3"};

// A step reads: list, slots, new, back, gone. In the swap case slots 0 and 1 are taken first; the
// second list names b before a, so the slots read 1, 0, and both count as gone and back.
const std::vector<Case> CASES = {
    {"present adapters take slots in the list's order",
     {{{A1, B1}, {0, 1}, {0, 1}, {}, {}}, {{A1, B1}, {0, 1}, {}, {}, {}}}},
    {"an adapter unplugged and back on another device keeps its slot",
     {{{A1, B1}, {0, 1}, {0, 1}, {}, {}}, {{B1}, {1}, {}, {}, {0}}, {{B1}, {1}, {}, {}, {}},
      {{A2, B1}, {0, 1}, {}, {0}, {}}}},
    {"an adapter that moved between two rescans went and came back",
     {{{A1}, {0}, {0}, {}, {}}, {{A2}, {0}, {}, {0}, {0}}}},
    {"two adapters that swapped devices each keep their slot",
     {{{A1, B1}, {0, 1}, {0, 1}, {}, {}}, {{B0, {"by-id:a", "/dev/ttyUSB1"}}, {1, 0}, {}, {1, 0}, {0, 1}}}},
    {"a new adapter takes a new slot while another's slot is away",
     {{{A1}, {0}, {0}, {}, {}}, {{C3}, {1}, {1}, {}, {0}}, {{C3, A1}, {1, 0}, {}, {0}, {}}}},
    {"one key on two devices at once takes two slots",
     {{{A1, A2}, {0, 1}, {0, 1}, {}, {}}, {{A2}, {1}, {}, {}, {0}}, {{A1, A2}, {0, 1}, {}, {0}, {}}}},
    {"an empty list first, then the adapter plugged in",
     {{{}, {}, {}, {}, {}}, {{B1}, {0}, {0}, {}, {}}}},
};

TEST(AdapterSlots, EachAdapterKeepsItsSlotAcrossPlugIns)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.m_Name);
        // Fresh for each case but shared by its steps, since a slot must be remembered while its
        // adapter is away.
        AdapterSlots slots;
        for (size_t i = 0; i < c.m_Steps.size(); ++i) {
            SCOPED_TRACE("rescan " + std::to_string(i + 1));
            const Step& s = c.m_Steps[i];
            const AdapterSlots::Changes got = slots.Rescan(s.m_Now);
            EXPECT_EQ(got.m_SlotOf, s.m_SlotOf);
            EXPECT_EQ(got.m_New, s.m_New);
            EXPECT_EQ(got.m_Back, s.m_Back);
            EXPECT_EQ(got.m_Gone, s.m_Gone);
            for (size_t slot : s.m_SlotOf)
                EXPECT_TRUE(slots.Present(slot));
            // A slot can be gone and held again in one rescan: when A1 becomes A2, slot 0 is in
            // both lists and is present. Only slots that nobody holds now must be absent.
            for (size_t slot : s.m_Gone)
                if (std::find(s.m_SlotOf.begin(), s.m_SlotOf.end(), slot) == s.m_SlotOf.end())
                    EXPECT_FALSE(slots.Present(slot));
        }
    }
}

} // namespace
