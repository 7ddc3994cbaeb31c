#include "platform/system_clock_win32.h"

#include <windows.h>

namespace qd {

namespace {

// Ticks come from the performance counter: GetTickCount moves in steps of
// about 15.6 ms, so a 10 ms pause measured on it could end at once. Sleeps
// are cut to 1 ms steps by timeBeginPeriod(1) and checked against the counter,
// since Sleep alone may end a little early. The 1 ms period is asked for only
// while a pause sleeps and handed back (timeEndPeriod) as it ends: held for
// the clock's whole life, it kept the system's timer at 1000 ticks a second
// while the dialog sat idle, where nothing needs more than its 500 ms timer.
class PerformanceClock : public Clock {
public:
    PerformanceClock(TimePeriodCall begin, TimePeriodCall end) : m_BeginPeriod(begin), m_EndPeriod(end)
    {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f); // never fails since Windows XP
        m_Frequency = f.QuadPart > 0 ? f.QuadPart : 1;
        if (!m_BeginPeriod || !m_EndPeriod)
            m_BeginPeriod = m_EndPeriod = nullptr;
    }
    PerformanceClock(const PerformanceClock&) = delete;
    PerformanceClock& operator=(const PerformanceClock&) = delete;

    uint32_t TickCount() override { return static_cast<uint32_t>(Milliseconds(Counter())); }

    void Idle() override
    {
        const FinePeriod fine(*this);
        ::Sleep(1);
    }

    void Sleep(uint32_t ms) override
    {
        const long long end = Counter() + CountsOf(ms);
        if (end - Counter() <= 0)
            return;
        const FinePeriod fine(*this);
        for (;;) {
            const long long left = end - Counter();
            if (left <= 0)
                return;
            ::Sleep(static_cast<DWORD>((left * 1000 + m_Frequency - 1) / m_Frequency));
        }
    }

    void SleepUntil(uint32_t deadline) override
    {
        if (static_cast<int32_t>(deadline - TickCount()) <= 0)
            return;
        const FinePeriod fine(*this);
        for (;;) {
            const int32_t ahead = static_cast<int32_t>(deadline - TickCount());
            if (ahead <= 0)
                return;
            ::Sleep(static_cast<DWORD>(ahead));
        }
    }

private:
    // The 1 ms period for one pause; a period that was not granted
    // (TIMERR_NOERROR is 0) is not handed back.
    class FinePeriod {
    public:
        explicit FinePeriod(const PerformanceClock& clock)
            : m_End(clock.m_BeginPeriod && clock.m_BeginPeriod(1) == 0 ? clock.m_EndPeriod : nullptr)
        {
        }
        ~FinePeriod()
        {
            if (m_End)
                m_End(1);
        }
        FinePeriod(const FinePeriod&) = delete;
        FinePeriod& operator=(const FinePeriod&) = delete;

    private:
        TimePeriodCall m_End;
    };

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

    long long m_Frequency = 1;
    TimePeriodCall m_BeginPeriod;
    TimePeriodCall m_EndPeriod;
};

// winmm's two calls, loaded at run time so the program needs no import of
// it; the module stays loaded for the process's life.
TimePeriodCall WinmmCall(const char* name)
{
    static const HMODULE winmm = ::LoadLibraryA("winmm.dll");
    return winmm ? reinterpret_cast<TimePeriodCall>(reinterpret_cast<void*>(::GetProcAddress(winmm, name))) : nullptr;
}

} // namespace

Clock& SystemClock()
{
    static PerformanceClock clock(WinmmCall("timeBeginPeriod"), WinmmCall("timeEndPeriod"));
    return clock;
}

std::unique_ptr<Clock> MakePerformanceClock(TimePeriodCall beginPeriod, TimePeriodCall endPeriod)
{
    return std::make_unique<PerformanceClock>(beginPeriod, endPeriod);
}

} // namespace qd
