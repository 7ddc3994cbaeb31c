#include "core/clock.h"

#include <windows.h>

namespace qd {

namespace {

class TickClock : public Clock {
public:
    TickClock()
    {
        // Sleep(1) lasts a whole scheduler tick (about 15.6 ms) unless the
        // timer resolution is raised; winmm is loaded at run time so the
        // program needs no import of it.
        if (HMODULE winmm = ::LoadLibraryA("winmm.dll")) {
            using TimeBeginPeriod = UINT(WINAPI*)(UINT);
            if (auto begin = reinterpret_cast<TimeBeginPeriod>(
                    reinterpret_cast<void*>(::GetProcAddress(winmm, "timeBeginPeriod"))))
                begin(1);
        }
    }

    uint32_t TickCount() override { return ::GetTickCount(); }
    void Idle() override { ::Sleep(1); }
    void Sleep(uint32_t ms) override { ::Sleep(ms); }
};

} // namespace

Clock& SystemClock()
{
    static TickClock clock;
    return clock;
}

} // namespace qd
