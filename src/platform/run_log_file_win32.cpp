#include "platform/run_log_file.h"

#include <windows.h>

namespace qd {

namespace {

RunLogWriteResult Failed(RunLogStatus status, DWORD error = 0) { return {status, static_cast<int>(error)}; }

class Handle {
public:
    explicit Handle(HANDLE h) : m_H(h) {}
    ~Handle()
    {
        if (m_H != INVALID_HANDLE_VALUE)
            CloseHandle(m_H);
    }
    HANDLE Get() const { return m_H; }

private:
    HANDLE m_H;
};

// The lock is one byte far beyond any real end of file, so that it keeps
// writers apart without making readers of the log fail.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

} // namespace

std::string RunLogSystemErrorText(int error)
{
    char text[256] = {};
    // No arguments are passed, so inserts such as %1 in a message must be left unexpanded.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string s(text, n);
    // System messages usually end in a full stop and a line break; without them the text fits
    // inside a sentence.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "system error " + std::to_string(error) : s;
}

RunLogWriteResult AppendRunLogLine(const std::string& path, std::string_view line, uint32_t lockWaitMs,
                                   const std::function<bool()>& stop)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is refused below.
    // FILE_WRITE_DATA only to cut back a write that failed half way; every
    // write goes to the end.
    Handle h(CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (h.Get() == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        const DWORD a = GetFileAttributesA(path.c_str());
        if (e == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
            return Failed(RunLogStatus::NotRegular);
        if (e == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
            return Failed(RunLogStatus::ReadOnly);
        return Failed(RunLogStatus::SystemError, e);
    }
    if (GetFileType(h.Get()) != FILE_TYPE_DISK)
        return Failed(RunLogStatus::NotRegular);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.Get(), &info))
        return Failed(RunLogStatus::SystemError, GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Failed(RunLogStatus::NotRegular);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks != 1)
        return Failed(RunLogStatus::Link);
    // Where the open was let through all the same (a backup privilege).
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        return Failed(RunLogStatus::ReadOnly);

    OVERLAPPED lock{};
    lock.OffsetHigh = LOCK_OFFSET_HIGH;
    const ULONGLONG start = GetTickCount64();
    while (!LockFileEx(h.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lock)) {
        const DWORD e = GetLastError();
        if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING)
            return Failed(RunLogStatus::SystemError, e);
        if (stop && stop())
            return Failed(RunLogStatus::Stopped);
        if (GetTickCount64() - start >= lockWaitMs)
            return Failed(RunLogStatus::LockTimedOut);
        Sleep(1);
    }
    struct Unlock {
        HANDLE h;
        OVERLAPPED* o;
        ~Unlock() { UnlockFileEx(h, 0, 1, 0, o); }
    } unlock{h.Get(), &lock};

    std::string out;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.Get(), &size))
        return Failed(RunLogStatus::SystemError, GetLastError());
    if (size.QuadPart > 0) {
        OVERLAPPED at{};
        const ULONGLONG lastByte = static_cast<ULONGLONG>(size.QuadPart) - 1;
        at.Offset = static_cast<DWORD>(lastByte);
        at.OffsetHigh = static_cast<DWORD>(lastByte >> 32);
        char last = '\n';
        DWORD got = 0;
        if (ReadFile(h.Get(), &last, 1, &got, &at) && got == 1 && last != '\n')
            out.push_back('\n');
    }
    out.append(line);
    // What cannot be written whole is taken back to where it began.
    auto takeBack = [&](DWORD error) {
        FILE_END_OF_FILE_INFO eof{};
        eof.EndOfFile = size;
        SetFileInformationByHandle(h.Get(), FileEndOfFileInfo, &eof, sizeof eof);
        FlushFileBuffers(h.Get());
        return Failed(RunLogStatus::SystemError, error);
    };
    // An offset of all ones writes at the end of the file.
    OVERLAPPED end{};
    end.Offset = 0xFFFFFFFF;
    end.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    if (!WriteFile(h.Get(), out.data(), static_cast<DWORD>(out.size()), &written, &end))
        return takeBack(GetLastError());
    if (written != out.size())
        return takeBack(ERROR_DISK_FULL);
    if (!FlushFileBuffers(h.Get()))
        return takeBack(GetLastError());
    return {};
}

} // namespace qd
