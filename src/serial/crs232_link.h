// CRS232 as the byte link of the boot-loader exchange.
#pragma once

#include "firmware/loader_session.h"
#include "serial/crs232.h"

namespace qd {

// Holds a reference and no state of its own, so the port must outlive the link. Closing or
// reopening the port takes effect on the next call made here.
class Crs232Link : public LoaderLink {
public:
    explicit Crs232Link(CRS232& port) : m_Port(port) {}
    bool WriteByte(uint8_t value) override { return m_Port.WriteByte(value) != 0; }
    bool WriteBytes(const uint8_t* data, int count) override { return m_Port.WriteBytes(data, count) != 0; }
    bool WriteString(const char* text) override { return m_Port.WriteString(text) != 0; }
    uint32_t BytesWaiting() override { return m_Port.BytesWaiting(); }
    unsigned ReadBytes(void* buffer, unsigned count) override { return m_Port.ReadBytes(buffer, count); }
    // The interface returns nothing here, so a purge that failed or met a closed port goes
    // unreported; LineSound can still tell.
    void PurgeInput() override { m_Port.PurgeInput(); }
    bool Drain() override { return m_Port.Drain() != 0; }
    bool LineSound() override { return m_Port.LineSound() != 0; }
    void WaitReadable(Clock& clock, uint32_t deadline) override { m_Port.WaitForBytes(clock, deadline); }

private:
    CRS232& m_Port;
};

} // namespace qd
