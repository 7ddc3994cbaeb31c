// The scripted unit at the far end of the line: it follows the host's
// writes (poll bytes, the query, page frames, the end command), answers each
// as the script says and records what the host sent and read.
#pragma once

#include "firmware/loader_session.h"
#include "firmware/page_image.h"
#include "firmware/protocol.h"
#include "fuzz_check.h"
#include "unit_fuzz_script.h"

#include <cstring>
#include <deque>
#include <vector>

namespace qdfuzz {

using namespace qd;

inline void Check(bool ok, const char* what)
{
    if (!ok)
        Broken("unit_fuzz", what);
}

// The line with the scripted unit at its far end. It follows the host's
// writes (query, page frames, end command) and answers each as the script
// says; it records what the host sent and what the host read.
class ScriptedUnit : public LoaderLink {
public:
    ScriptedUnit(UnitScript& script, VirtualClock& clock) : m_Script(script), m_Clock(clock) {}

    bool WriteByte(uint8_t value) override
    {
        Take(value);
        return true;
    }
    bool WriteBytes(const uint8_t* data, int count) override
    {
        Check(count >= 0 && count <= 4096, "absurd write");
        for (int i = 0; i < count; ++i)
            Take(data[i]);
        return true;
    }
    bool WriteString(const char* text) override
    {
        for (; *text; ++text)
            Take(static_cast<uint8_t>(*text));
        return true;
    }
    uint32_t BytesWaiting() override
    {
        Release();
        return static_cast<uint32_t>(m_Ready.size());
    }
    unsigned ReadBytes(void* buffer, unsigned count) override
    {
        Release();
        Check(count >= 1, "read of nothing");
        if (m_FailNextRead) {
            m_FailNextRead = false;
            return 0;
        }
        unsigned n = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        while (n < count && !m_Ready.empty()) {
            out[n++] = m_Ready.front();
            m_Ready.pop_front();
            OnRead(out[n - 1]);
        }
        return n;
    }
    void PurgeInput() override
    {
        Release();
        m_Ready.clear();
        ++m_Purges;
    }
    // The scripted line never hangs up: the end command always goes out.
    bool Drain() override { return true; }
    bool LineSound() override { return true; }

    std::vector<uint8_t> m_Written;
    std::vector<int> m_Frames;            // page numbers in the order sent
    std::vector<int> m_FrameAnswers;      // first byte read after each frame (-1: none yet)
    bool m_EndSent = false;
    int m_Purges = 0;
    uint32_t m_ReadsAfterEnd = 0;
    size_t m_QueryAt = 0; // poll bytes written before the query
    size_t m_Polls = 0;

private:
    struct Pending {
        uint32_t at;
        std::vector<uint8_t> bytes;
        bool failRead;
    };

    // The unit's reaction to a whole piece of the exchange.
    void Answer(Reply reply)
    {
        std::vector<uint8_t> bytes;
        m_Script.Bytes(reply, &bytes);
        const uint32_t at = m_Clock.TickCount() + m_Script.Delay();
        const bool fail = m_Script.FailRead();
        m_Pending.push_back({at, std::move(bytes), fail});
        Check(m_Pending.size() < 10000, "unbounded pending answers");
    }

    void Take(uint8_t b)
    {
        Check(!m_EndSent || m_Written.size() < m_EndAt + 2, "bytes written after the end command");
        m_Written.push_back(b);
        Check(m_Written.size() <= m_QueryAt + 18 + 260 * MAX_SENDABLE_PAGES * proto::MAX_SEND_ATTEMPTS + 2, "host wrote too much");
        // Poll bytes of the ready poll come before the query.
        if (m_Written.size() == m_QueryAt + 1 && b == proto::LOADER_POLL_BYTE) {
            ++m_QueryAt;
            ++m_Polls;
            Check(m_Polls < 100000, "polled without end");
            Answer(Reply::ReadyByte);
            return;
        }
        const size_t n = m_Written.size() - m_QueryAt;
        const size_t queryLength = std::strlen(proto::ID_QUERY);
        if (n <= queryLength) {
            Check(b == static_cast<uint8_t>(proto::ID_QUERY[n - 1]), "the query is not the identification query");
            if (n == queryLength) {
                Answer(Reply::Identification);
                Answer(Reply::Ready);
            }
            return;
        }
        m_Frame.push_back(b);
        if (m_Frame.size() == 2 && m_Frame[0] == proto::END_BYTE && m_Frame[1] == proto::END_BYTE) {
            m_EndSent = true;
            m_EndAt = n - 2;
            m_Frame.clear();
            return;
        }
        if (m_Frame.size() == 2 + PAGE_SIZE + 1) {
            m_Frames.push_back(m_Frame[0] * 256 + m_Frame[1]);
            m_FrameData.push_back(m_Frame);
            m_FrameAnswers.push_back(-1);
            m_Frame.clear();
            Answer(Reply::Page);
        }
    }

    void OnRead(uint8_t b)
    {
        if (!m_FrameAnswers.empty() && m_FrameAnswers.back() < 0)
            m_FrameAnswers.back() = b;
        if (m_EndSent)
            ++m_ReadsAfterEnd;
    }

    void Release()
    {
        const uint32_t now = m_Clock.TickCount();
        while (!m_Pending.empty() && static_cast<int32_t>(now - m_Pending.front().at) >= 0) {
            Pending& p = m_Pending.front();
            m_Ready.insert(m_Ready.end(), p.bytes.begin(), p.bytes.end());
            m_FailNextRead = m_FailNextRead || p.failRead;
            m_Pending.pop_front();
        }
        Check(m_Ready.size() <= 1u << 20, "unbounded receive queue");
    }

    UnitScript& m_Script;
    VirtualClock& m_Clock;
    std::deque<Pending> m_Pending;
    std::deque<uint8_t> m_Ready;
    bool m_FailNextRead = false;
    std::vector<uint8_t> m_Frame;
    size_t m_EndAt = 0;

public:
    std::vector<std::vector<uint8_t>> m_FrameData;
};

} // namespace qdfuzz
