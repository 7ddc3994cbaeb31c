// A network port's far end for the station's tests, open by open: a server
// that refuses, one that never answers until the stop request, or a
// connection to a simulated unit that may drop. Virtual time.
#pragma once

#include "core/clock.h"
#include "firmware/page_image.h"
#include "serial/serial_device.h"
#include "serial/sim_serial_device.h"
#include "sim/unit_model.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qdtest {

// One opening of the line.
struct Step {
    enum class Answer { Refuse, Hang, Connect };
    Answer answer = Answer::Refuse;
    qd::sim::UnitOptions unit;
    std::optional<uint32_t> dropAfterMs; // the connection drops this long after the open
    std::optional<int> dropAtPage;       // ... or as this page's data goes out (from 1)
};

inline Step Refuse() { return {}; }
inline Step Hang() { return {Step::Answer::Hang, {}, {}, {}}; }
// A unit whose Reset the first poll byte presses.
inline Step AnsweringUnit()
{
    Step s{Step::Answer::Connect, {}, {}, {}};
    s.unit.resetOnPoll = true;
    return s;
}
// A line with no unit answering, whose connection drops after `ms`.
inline Step SilentThenDrop(uint32_t ms)
{
    Step s{Step::Answer::Connect, {}, ms, {}};
    s.unit.silentReady = true;
    return s;
}
inline Step UnitDroppedAtPage(int page)
{
    Step s = AnsweringUnit();
    s.dropAtPage = page;
    return s;
}

// The line behind the port: each open takes the next step of the script
// (after the last: refused), and the tick of each open is kept.
class ScriptedLine : public qd::SerialDeviceFactory {
public:
    ScriptedLine(qd::VirtualClock& clock, std::vector<Step> script) : m_Clock(clock), m_Script(std::move(script)) {}

    std::unique_ptr<qd::SerialDevice> Open(int port, const qd::DcbRecord& dcb, qd::OpenError* error) override
    {
        return OpenNamedWithStop("", port, dcb, error, {});
    }
    std::unique_ptr<qd::SerialDevice> OpenNamed(const std::string& device, int port, const qd::DcbRecord& dcb,
                                            qd::OpenError* error) override
    {
        return OpenNamedWithStop(device, port, dcb, error, {});
    }
    std::unique_ptr<qd::SerialDevice> OpenNamedWithStop(const std::string& device, int, const qd::DcbRecord&,
                                                    qd::OpenError* error, const std::function<bool()>& stop) override
    {
        m_OpenTicks.push_back(m_Clock.TickCount());
        const Step step = m_Opens < m_Script.size() ? m_Script[m_Opens] : Refuse();
        ++m_Opens;
        error->device = device;
        error->kind = qd::OpenError::Kind::Network;
        if (step.answer == Step::Answer::Hang) {
            // A connect nobody answers, until the stop request (bounded, so
            // that a loop that never asks cannot hang the test).
            for (int i = 0; i < 1000 && !(stop && stop()); ++i)
                m_Clock.Sleep(10);
            error->stopped = stop && stop();
            error->detail = error->stopped ? "interrupted" : "no answer";
            return nullptr;
        }
        if (step.answer == Step::Answer::Refuse) {
            error->detail = "refused";
            return nullptr;
        }
        m_Models.push_back(std::make_unique<qd::sim::UnitModel>(step.unit, m_Clock.TickCount()));
        std::optional<uint32_t> dropAt;
        if (step.dropAfterMs)
            dropAt = m_Clock.TickCount() + *step.dropAfterMs;
        return std::make_unique<Connection>(m_Clock, std::make_unique<qd::sim::SimSerialDevice>(*m_Models.back(), m_Clock),
                                            dropAt, step.dropAtPage);
    }

    size_t Opens() const { return m_Opens; }
    const std::vector<uint32_t>& OpenTicks() const { return m_OpenTicks; }

private:
    // The connection to a unit, as a network port is: once it drops, the
    // device has gone (Gone()), writes fail and nothing more arrives.
    class Connection : public qd::SerialDevice {
    public:
        Connection(qd::VirtualClock& clock, std::unique_ptr<qd::SerialDevice> inner, std::optional<uint32_t> dropAt,
                   std::optional<int> dropAtPage)
            : m_Clock(clock), m_Inner(std::move(inner)), m_DropAt(dropAt), m_DropAtPage(dropAtPage)
        {
        }
        bool Write(const uint8_t* data, size_t n) override
        {
            if (n == qd::PAGE_SIZE && m_DropAtPage && ++m_Pages == *m_DropAtPage)
                m_Dropped = true;
            return !Dropped() && m_Inner->Write(data, n);
        }
        uint32_t BytesWaiting() override { return Dropped() ? 0 : m_Inner->BytesWaiting(); }
        size_t Read(void* buffer, size_t n) override { return Dropped() ? 0 : m_Inner->Read(buffer, n); }
        void WaitReadable(qd::Clock& clock, uint32_t deadline) override
        {
            if (Dropped()) {
                clock.SleepUntil(std::min(deadline, clock.TickCount() + 10));
                return;
            }
            m_Inner->WaitReadable(clock, m_DropAt && qd::DeadlineReached(deadline, *m_DropAt) ? *m_DropAt : deadline);
        }
        bool PurgeInput() override { return !Dropped() && m_Inner->PurgeInput(); }
        bool Drain(uint32_t limitMs) override { return !Dropped() && m_Inner->Drain(limitMs); }
        bool LineSound() override { return !Dropped() && m_Inner->LineSound(); }
        void Close() override { m_Inner->Close(); }
        bool Gone() const override { return const_cast<Connection*>(this)->Dropped(); }

    private:
        bool Dropped()
        {
            if (m_DropAt && qd::DeadlineReached(m_Clock.TickCount(), *m_DropAt))
                m_Dropped = true;
            return m_Dropped;
        }
        qd::VirtualClock& m_Clock;
        std::unique_ptr<qd::SerialDevice> m_Inner;
        std::optional<uint32_t> m_DropAt;
        std::optional<int> m_DropAtPage;
        int m_Pages = 0;
        bool m_Dropped = false;
    };

    qd::VirtualClock& m_Clock;
    std::vector<Step> m_Script;
    size_t m_Opens = 0;
    std::vector<uint32_t> m_OpenTicks;
    std::vector<std::unique_ptr<qd::sim::UnitModel>> m_Models;
};

} // namespace qdtest
