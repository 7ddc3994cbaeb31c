#include "platform/run_log_file.h"

#include "platform/file_io.h"

#include <vector>

namespace qd {

std::string RunLogWriteResult::Reason() const
{
    switch (m_Status) {
    case RunLogStatus::Ok:
        return {};
    case RunLogStatus::NotRegular:
        return "it is not a regular file";
    case RunLogStatus::Link:
        return "it is a symbolic link or has another name";
    case RunLogStatus::LockTimedOut:
        return "another program kept it locked";
    case RunLogStatus::Stopped:
        return "another program kept it locked until the run was stopped";
    case RunLogStatus::ReadOnly:
        return "it is read-only";
    case RunLogStatus::NotOurs:
        return "it belongs to another user in a shared folder";
    case RunLogStatus::SystemError:
        return m_SystemError ? RunLogSystemErrorText(m_SystemError) : "it could not be written";
    }
    return {};
}

RunLogWriter::RunLogWriter(std::string path, std::function<bool()> stop, uint32_t lockWaitMs)
    : m_Path(std::move(path)), m_Stop(std::move(stop)), m_LockWaitMs(lockWaitMs)
{
    m_Thread = std::thread([this] { Loop(); });
}

RunLogWriter::~RunLogWriter() { Finish(); }

bool RunLogWriter::Stopping() const
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stopped)
            return true;
    }
    return m_Stop && m_Stop();
}

void RunLogWriter::Post(std::string line, Done done)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_Finished) {
        m_Queue.push_back({std::move(line), std::move(done)});
        m_Changed.notify_all();
        return;
    }
    lock.unlock();
    std::deque<Pending> one;
    one.push_back({std::move(line), std::move(done)});
    WriteBatch(one);
}

void RunLogWriter::Stop()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stopped = true;
}

void RunLogWriter::Finish()
{
    std::lock_guard<std::mutex> finishing(m_FinishMutex);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Finished)
            return;
        m_Closing = true;
        m_Changed.notify_all();
    }
    if (m_Thread.joinable())
        m_Thread.join();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Finished = true;
}

void RunLogWriter::WriteBatch(std::deque<Pending>& batch)
{
    std::string lines;
    for (const Pending& p : batch)
        lines += p.m_Line;
    const RunLogWriteResult r = AppendRunLogLine(m_Path, lines, m_LockWaitMs, [this] { return Stopping(); });
    for (Pending& p : batch)
        if (p.m_Done)
            p.m_Done(r);
    batch.clear();
}

void RunLogWriter::Loop()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Changed.wait(lock, [this] { return m_Closing || !m_Queue.empty(); });
        if (m_Queue.empty())
            return; // closing, and everything written
        std::deque<Pending> batch;
        batch.swap(m_Queue);
        lock.unlock();
        WriteBatch(batch);
        lock.lock();
    }
}

bool ReadRunLogText(const std::string& path, std::string* text, int* error)
{
    std::vector<uint8_t> content;
    if (!ReadWholeFile(path, &content, error))
        return false;
    // Bytes are copied unconverted; a failed read leaves *text alone.
    text->assign(content.begin(), content.end());
    return true;
}

} // namespace qd
