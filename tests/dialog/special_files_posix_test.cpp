// A FIFO where the description or the HEX file should be: the dialog warns
// as for a missing file and never waits for a writer. A helper opens each
// FIFO for writing once a reader waits on it, so an open that would block
// for ever ends and the test fails instead of hanging. It begins after a
// pause the dialog's own (non-blocking) look at the file never takes.
#include "dialog_fixture.h"

#include "core/texts.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qdtest {
namespace {

using namespace qd;

class FifoRescuer {
public:
    explicit FifoRescuer(std::string path) : m_Path(std::move(path))
    {
        m_Thread = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            while (!m_Done) {
                const int fd = ::open(m_Path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ++m_Rescues;
                    ::close(fd); // the blocked reader sees the end of the file
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~FifoRescuer()
    {
        m_Done = true;
        m_Thread.join();
    }
    int Rescues() const { return m_Rescues; }

private:
    std::string m_Path;
    std::atomic<bool> m_Done{false};
    std::atomic<int> m_Rescues{0};
    std::thread m_Thread;
};

class SpecialFileTest : public DialogTest {
protected:
    std::string MakeFifo(const std::string& name)
    {
        const fs::path p = folders.root / "program" / name;
        fs::remove(p);
        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
        return p.string();
    }
};

TEST_F(SpecialFileTest, DescriptionThatIsAFifoIsReportedAsMissing)
{
    FifoRescuer rescuer(MakeFifo("Qd_Interface.txt"));
    Open();
    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, text::DescriptionFileMissing(folders.Program() + "Qd_Interface.txt"));
    EXPECT_FALSE(host->Enabled(IDC_BEGIN_UPDATE));
    EXPECT_EQ(rescuer.Rescues(), 0) << "the dialog waited on the FIFO";
}

TEST_F(SpecialFileTest, HexFileThatIsAFifoIsReportedAtStart)
{
    FifoRescuer rescuer(MakeFifo("qd_fw.hex"));
    Open();
    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, "Unable to open the firmware hex file:     \n     qd_fw.hex     ");
    EXPECT_FALSE(host->Enabled(IDC_BEGIN_UPDATE));
    EXPECT_EQ(rescuer.Rescues(), 0) << "the dialog waited on the FIFO";
}

TEST_F(SpecialFileTest, HexFileReplacedByAFifoIsReportedAtBeginUpdate)
{
    settings.WriteInt("Settings", "ComPort", 5);
    Open();
    ASSERT_TRUE(host->Boxes().empty());
    FifoRescuer rescuer(MakeFifo("qd_fw.hex"));
    host->Click(IDC_BEGIN_UPDATE);
    ASSERT_EQ(host->Boxes().size(), 1u);
    EXPECT_EQ(host->Boxes()[0].text, "Unable to open the firmware hex file:     \n     qd_fw.hex     ");
    EXPECT_TRUE(factory.attempts.empty()) << "the port is not touched";
    EXPECT_FALSE(host->Enabled(IDC_BEGIN_UPDATE));
    EXPECT_EQ(rescuer.Rescues(), 0) << "the dialog waited on the FIFO";
}

} // namespace
} // namespace qdtest
