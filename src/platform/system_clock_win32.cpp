#include "core/clock.h"

#include <windows.h>

namespace qd {

namespace {

// Ticks come from the performance counter: GetTickCount moves in steps of
// about 15.6 ms, so a 10 ms pause measured on it could end at once. Sleeps
// are cut to 1 ms steps by timeBeginPeriod(1) and checked against the counter,
// since Sleep alone may end a little early.
class PerformanceClock : public Clock {
public:
    PerformanceClock()
    {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f); // never fails since Windows XP
        m_Frequency = f.QuadPart > 0 ? f.QuadPart : 1;
        // winmm is loaded at run time so the program needs no import of it.
        // The finer period is handed back when the clock goes (at exit):
        // every timeBeginPeriod has its timeEndPeriod.
        if (HMODULE winmm = ::LoadLibraryA("winmm.dll")) {
            m_Winmm = winmm;
            auto begin = reinterpret_cast<TimePeriodCall>(
                reinterpret_cast<void*>(::GetProcAddress(winmm, "timeBeginPeriod")));
            m_EndPeriod = reinterpret_cast<TimePeriodCall>(
                reinterpret_cast<void*>(::GetProcAddress(winmm, "timeEndPeriod")));
            // TIMERR_NOERROR is 0; a period that was not granted is not given back.
            if (!begin || !m_EndPeriod || begin(1) != 0)
                m_EndPeriod = nullptr;
        }
    }

    ~PerformanceClock() override
    {
        if (m_EndPeriod)
            m_EndPeriod(1);
        if (m_Winmm)
            ::FreeLibrary(m_Winmm);
    }

    PerformanceClock(const PerformanceClock&) = delete;
    PerformanceClock& operator=(const PerformanceClock&) = delete;

    uint32_t TickCount() override { return static_cast<uint32_t>(Milliseconds(Counter())); }

    void Idle() override { ::Sleep(1); }

    void Sleep(uint32_t ms) override
    {
        const long long end = Counter() + CountsOf(ms);
        for (;;) {
            const long long left = end - Counter();
            if (left <= 0)
                return;
            ::Sleep(static_cast<DWORD>((left * 1000 + m_Frequency - 1) / m_Frequency));
        }
    }

    void SleepUntil(uint32_t deadline) override
    {
        for (;;) {
            const int32_t ahead = static_cast<int32_t>(deadline - TickCount());
            if (ahead <= 0)
                return;
            ::Sleep(static_cast<DWORD>(ahead));
        }
    }

private:
    static long long Counter()
    {
        LARGE_INTEGER c{};
        ::QueryPerformanceCounter(&c);
        return c.QuadPart;
    }

    // Split so the product cannot overflow after long uptimes.
    long long Milliseconds(long long counts) const
    {
        return counts / m_Frequency * 1000 + counts % m_Frequency * 1000 / m_Frequency;
    }

    // Rounded up: the pause is never shorter than asked.
    long long CountsOf(uint32_t ms) const { return (static_cast<long long>(ms) * m_Frequency + 999) / 1000; }

    using TimePeriodCall = UINT(WINAPI*)(UINT);

    long long m_Frequency = 1;
    HMODULE m_Winmm = nullptr;
    TimePeriodCall m_EndPeriod = nullptr; // set while the 1 ms period is ours
};

} // namespace

Clock& SystemClock()
{
    static PerformanceClock clock;
    return clock;
}

} // namespace qd
