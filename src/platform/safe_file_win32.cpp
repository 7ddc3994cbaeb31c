/*
 * Replaces a whole file by writing a temporary one beside it and moving that over the target. The
 * name is inspected first, and a link is either refused or resolved, after which all work is done
 * on the resolved path. The data is then written and flushed, and the handle is closed before the
 * move. A failure after the temporary file has been created ends in one shared cleanup that
 * deletes it.
 */
#include "platform/safe_file.h"

#include <windows.h>

#include <random>
#include <vector>

namespace qd {

namespace {

// "C:\data\x.ini" gives "C:\data", and a bare name gives "." for the current folder.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Works from the top down, since CreateDirectory makes one level only. For "C:\a\b" it first
// handles "C:\a"; the parent of that, "C:", has two characters, which ends the recursion.
bool MakeFolders(const std::string& folder)
{
    const DWORD a = GetFileAttributesA(folder.c_str());
    if (a != INVALID_FILE_ATTRIBUTES)
        return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::string parent = FolderOf(folder);
    if (parent != folder && parent.size() > 2 && !MakeFolders(parent))
        return false;
    return CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

SafeWriteResult Fail(SafeWriteStatus status, DWORD error = 0)
{
    SafeWriteResult r;
    r.m_Status = status;
    r.m_SystemError = static_cast<int>(error);
    return r;
}

// The name stays in the target's folder so that the final move is a rename within one volume. For
// "C:\data\x.ini" it is "C:\data\.x.ini.", ten random characters and ".part". The generator is
// seeded once, on the first call, and later calls continue its sequence.
std::string TemporaryName(const std::string& target)
{
    static const char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 random([] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device() ^ GetTickCount64() ^
               (static_cast<uint64_t>(GetCurrentProcessId()) << 16);
    }());
    std::string name = FolderOf(target) + "\\." + NameOf(target) + ".";
    for (int i = 0; i < 10; ++i)
        name.push_back(DIGITS[random() % (sizeof DIGITS - 1)]);
    return name + ".part";
}

// The file a link at path leads to, or "" with the error set.
std::string ResolveLink(const std::string& path, DWORD* error)
{
    // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows the link, so the handle stands for what
    // it leads to. No access rights are needed to ask for the name, and backup semantics let a
    // folder be opened too.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return std::string();
    }
    std::vector<char> buffer(MAX_PATH + 8);
    DWORD n = GetFinalPathNameByHandleA(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    // A buffer that is too small makes the call return the size it needs, so a long path takes a
    // second call with a larger buffer.
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleA(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    }
    *error = n == 0 ? GetLastError() : 0;
    // Closed only after the error has been read, because closing may overwrite it.
    CloseHandle(h);
    return n == 0 ? std::string() : std::string(buffer.data(), n);
}

// What is at path without following a link: a disk file, a folder, a
// device (NUL, CON, COM1) or a link.
enum class Found { Nothing, File, Folder, Device, Link, Error };

// Attributes settle links and folders; anything else is opened so that its handle can tell a disk
// file from a device. The error is meaningful only for Nothing and Error.
Found Inspect(const std::string& path, DWORD* error)
{
    const DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        *error = GetLastError();
        if (*error == ERROR_FILE_NOT_FOUND)
            return Found::Nothing;
        // Device names have no attributes on older systems; look below.
    } else if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Tested before the folder bit, because a link to a folder carries both attributes.
        return Found::Link;
    } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
        return Found::Folder;
    }
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return *error == ERROR_FILE_NOT_FOUND ? Found::Nothing : Found::Error;
    }
    // The handle was opened with no access rights, which is enough to ask its type and reads
    // nothing from a device.
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? Found::File : Found::Device;
}

} // namespace

std::string SafeWriteResult::Reason() const
{
    switch (m_Status) {
    case SafeWriteStatus::Ok:
        return std::string();
    case SafeWriteStatus::NotRegular:
        return "it is " + (m_Kind.empty() ? std::string("something") : m_Kind) + ", not a regular file";
    case SafeWriteStatus::LinkRefused:
        return "it is a symbolic link";
    case SafeWriteStatus::DanglingLink:
        return "it is a symbolic link to nothing";
    case SafeWriteStatus::ForeignLink:
        return "it is a symbolic link of another user in a shared folder";
    case SafeWriteStatus::NotOurs:
        return "it belongs to another user";
    case SafeWriteStatus::Changed:
        return "it was changed while being written";
    case SafeWriteStatus::SystemError:
        break;
    }
    char* text = nullptr;
    // The system allocates the text, hence the LocalFree below. Inserts are ignored because there
    // are no arguments to fill placeholders in a message.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(m_SystemError), 0, reinterpret_cast<char*>(&text), 0,
                                   nullptr);
    std::string s = n && text ? std::string(text, n) : "error " + std::to_string(m_SystemError);
    if (text)
        LocalFree(text);
    // System messages usually end in a full stop and a line break, which would not fit a clause
    // inside a longer message.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}

SafeWriteResult WriteFileSafely(const std::string& path, const void* data, size_t size, const SafeWriteOptions& options)
{
    if (path.empty())
        return Fail(SafeWriteStatus::SystemError, ERROR_FILE_NOT_FOUND);
    std::string target = path;
    DWORD error = 0;
    Found found = Inspect(path, &error);
    if (found == Found::Link) {
        if (!options.m_FollowLink)
            return Fail(SafeWriteStatus::LinkRefused);
        // From here on the resolved path is the target, so the move replaces the file and the link
        // itself stays.
        target = ResolveLink(path, &error);
        if (target.empty())
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                       ? Fail(SafeWriteStatus::DanglingLink)
                       : Fail(SafeWriteStatus::SystemError, error);
        found = Inspect(target, &error);
    }
    // A link found at this point is one that still shows at the resolved name; it is refused, not
    // followed again.
    if (found == Found::Folder || found == Found::Device || found == Found::Link) {
        SafeWriteResult r = Fail(SafeWriteStatus::NotRegular);
        r.m_Kind = found == Found::Folder ? "a directory" : found == Found::Device ? "a device" : "a link";
        return r;
    }
    if (found == Found::Error)
        return Fail(SafeWriteStatus::SystemError, error);

    const std::string folder = FolderOf(target);
    if (options.m_CreateFolders && !MakeFolders(folder))
        return Fail(SafeWriteStatus::SystemError, GetLastError());

    std::string temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // Only a name that is already taken leads to another try, up to 16 in all; any other error
    // ends the write at once.
    for (int attempt = 0; h == INVALID_HANDLE_VALUE && attempt < 16; ++attempt) {
        temp = TemporaryName(target);
        // CREATE_NEW fails if the name exists, so no existing file is opened or cut short. A share
        // mode of 0 keeps others from opening the file while it is being written.
        h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return Fail(SafeWriteStatus::SystemError, GetLastError());
    }
    if (h == INVALID_HANDLE_VALUE)
        return Fail(SafeWriteStatus::SystemError, GetLastError());

    bool ok = true;
    const char* p = static_cast<const char*>(data);
    while (ok && size > 0) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 256 MiB: 600 MiB
        // is written as 256, 256 and 88. With size 0 the loop is skipped and the new file is
        // empty.
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        ok = WriteFile(h, p, chunk, &written, nullptr) && written == chunk;
        p += written;
        size -= written;
    }
    // The content has to reach the disk before the move, or a crash could leave the new name on
    // incomplete data.
    ok = ok && FlushFileBuffers(h);
    error = ok ? 0 : GetLastError();
    // The handle shares nothing, so the move would fail while it is open. The error was saved
    // first because closing may change it.
    CloseHandle(h);
    if (ok && !MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        DeleteFileA(temp.c_str());
        // A short write can fail without an error code, so a general write fault stands in for 0.
        return Fail(SafeWriteStatus::SystemError, error ? error : ERROR_WRITE_FAULT);
    }
    return SafeWriteResult();
}

} // namespace qd
