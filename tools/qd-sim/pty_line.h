// The far end of a pseudo-terminal, with a stable link to its device node.
// The slave side stays open here too, so the master never reads EIO while
// the host has the port closed; the host's opens and closes are watched so
// that a port it leaves behind is made usable again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qd::simtool {

class PtyLine {
public:
    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    bool Open(std::string& error);
    // Points `path` at the slave, replacing an old link (never anything
    // else). For the default place, its folder is made private to the user.
    bool MakeLink(const std::string& path, bool privateFolder, std::string& error);
    // Removes the link if it still points at this line.
    void RemoveLink();

    const std::string& SlavePath() const { return m_SlavePath; }
    const std::string& LinkPath() const { return m_LinkPath; }
    bool IsOpen() const { return m_Master >= 0; }
    int MasterFd() const { return m_Master; }
    int WatchFd() const { return m_Watch; }

    // Bytes the host wrote; 0 when there are none. Never waits.
    size_t ReadHost(uint8_t* buffer, size_t max);
    // Writes what the pty takes now; returns how many bytes it took.
    size_t WriteHost(const uint8_t* data, size_t n);
    // Bytes written that the host has not read yet.
    size_t PendingForHost() const;

    struct HostActivity {
        int opened = 0;
        int closed = 0;
    };
    // Drains the watch on the device node.
    HostActivity TakeHostActivity();
    // The host has closed the port: a stale exclusive flag and the bytes
    // nobody read are cleared, as on a freshly plugged line.
    void ReleaseAfterHost();

    // The line goes away: the host sees a hang-up, the link disappears.
    void Hangup();

    // The line stays but takes no more bytes from the host: its output is
    // stopped as flow control stops it, so the host's writes find no room
    // (a hung adapter, a peer that stopped reading).
    void StopTakingBytes();

private:
    int m_Master = -1;
    int m_Slave = -1;
    int m_Watch = -1;
    std::string m_SlavePath;
    std::string m_LinkPath;
};

} // namespace qd::simtool
