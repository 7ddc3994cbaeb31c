// The fuzz input read as the unit's script: which answer the unit gives to
// each piece of the exchange, after how long, and which reads fail. An input
// that runs out leaves a well-behaved unit, so short inputs reach the end of
// an update and longer ones the faults along the way.
#pragma once

#include "firmware/protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qdfuzz {

enum class Reply { Identification, Ready, Page, ReadyByte };

class UnitScript {
public:
    UnitScript(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

    bool Done() const { return m_At >= m_Size; }
    uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }

    // The answer's bytes; also picks the delay and read failure that
    // Delay() and FailRead() then report.
    void Bytes(Reply reply, std::vector<uint8_t>* out)
    {
        const uint8_t op = Byte();
        m_Delay = (op & 0x08) ? static_cast<uint32_t>(Byte()) * 16 : 0;
        m_Fail = (op & 0x30) == 0x30;
        switch (op & 7) {
        case 4: // the other answer: a resend request, a wrong length, a poll echo
            if (reply == Reply::Identification) {
                const char* id = qd::proto::ID_REPLY;
                out->insert(out->end(), id, id + std::strlen(id));
                out->push_back('0');
                out->push_back(qd::proto::REPLY_END);
            } else {
                out->push_back(reply == Reply::ReadyByte ? qd::proto::LOADER_POLL_BYTE : qd::proto::RESEND);
            }
            return;
        case 5: // one byte of the input
            out->push_back(Byte());
            return;
        case 6: // silence
            return;
        case 7: { // noise, then the right answer
            const size_t n = Byte() % 32;
            for (size_t i = 0; i < n; ++i)
                out->push_back(Byte());
            break;
        }
        default:
            break;
        }
        Right(reply, out);
    }
    uint32_t Delay() const { return m_Delay; }
    bool FailRead() const { return m_Fail; }

    // A stretch of input bytes and how often the line repeats it (a babble).
    void Chunk(std::vector<uint8_t>* out)
    {
        const size_t n = Byte() % 48;
        for (size_t i = 0; i < n && !Done(); ++i)
            out->push_back(Byte());
    }
    size_t Repeats()
    {
        const uint8_t b = Byte();
        return b < 240 ? b % 4 : static_cast<size_t>(b - 239) * 4096;
    }

private:
    static void Right(Reply reply, std::vector<uint8_t>* out)
    {
        switch (reply) {
        case Reply::Identification: {
            const char* id = qd::proto::ID_REPLY;
            out->insert(out->end(), id, id + std::strlen(id));
            out->push_back(qd::proto::REPLY_END);
            break;
        }
        case Reply::Ready:
        case Reply::Page: out->push_back(qd::proto::ACK); break;
        case Reply::ReadyByte: out->push_back(qd::proto::LOADER_READY_BYTE); break;
        }
    }

    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
    uint32_t m_Delay = 0;
    bool m_Fail = false;
};

} // namespace qdfuzz
