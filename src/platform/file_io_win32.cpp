#include "platform/file_io.h"

#include <windows.h>

namespace qd {

namespace {

HANDLE H(intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

intptr_t Stored(HANDLE h)
{
    return reinterpret_cast<intptr_t>(h);
}

const intptr_t NO_HANDLE = Stored(INVALID_HANDLE_VALUE);

// Opens a disk file shared with nobody while open; a device name such as
// CON or COM1 is refused. Returns NO_HANDLE with *error set on failure.
intptr_t OpenDiskFile(const std::string& path, DWORD access, DWORD disposition, int* error)
{
    HANDLE h = CreateFileA(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(GetLastError());
        return NO_HANDLE;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        *error = NOT_REGULAR_FILE_ERROR;
        CloseHandle(h);
        return NO_HANDLE;
    }
    return Stored(h);
}

} // namespace

PrivateFileWriter::~PrivateFileWriter()
{
    Close();
}

bool PrivateFileWriter::Create(const std::string& path)
{
    Close();
    m_Error = 0;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A link or a folder at the name is left alone; a plain file (one left
        // by a process that is gone) goes, only its name if it is a hard link.
        if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
            m_Error = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ERROR_DIRECTORY : ERROR_CANT_ACCESS_FILE;
            return false;
        }
        if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            m_Error = static_cast<int>(GetLastError());
            return false;
        }
    }
    // Read and write, created anew (never through what appeared at the name
    // since), shared with nobody while open. The user's temporary folder
    // already keeps other users out.
    m_Handle = OpenDiskFile(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, &m_Error);
    return m_Handle != NO_HANDLE;
}

bool PrivateFileWriter::Write(const uint8_t* data, size_t size)
{
    if (m_Handle == NO_HANDLE) {
        m_Error = ERROR_INVALID_HANDLE;
        return false;
    }
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(H(m_Handle), data, chunk, &written, nullptr)) {
            m_Error = static_cast<int>(GetLastError());
            return false;
        }
        if (written == 0) {
            m_Error = ERROR_DISK_FULL;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool PrivateFileWriter::Close()
{
    if (m_Handle == NO_HANDLE)
        return true;
    HANDLE h = H(m_Handle);
    m_Handle = NO_HANDLE;
    if (!CloseHandle(h)) {
        m_Error = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

FileReader::~FileReader()
{
    Close();
}

bool FileReader::Open(const std::string& path)
{
    Close();
    m_Error = 0;
    // No sharing: the open fails while another program holds the file.
    m_Handle = OpenDiskFile(path, GENERIC_READ, OPEN_EXISTING, &m_Error);
    return m_Handle != NO_HANDLE;
}

long long FileReader::Read(char* buffer, size_t capacity)
{
    if (m_Handle == NO_HANDLE) {
        m_Error = ERROR_INVALID_HANDLE;
        return -1;
    }
    const DWORD chunk = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (!ReadFile(H(m_Handle), buffer, chunk, &got, nullptr)) {
        m_Error = static_cast<int>(GetLastError());
        return -1;
    }
    return got;
}

bool FileReader::IsFileAt(const std::string& path) const
{
    if (m_Handle == NO_HANDLE)
        return false;
    // No access asked: only the identity is read, whatever the sharing.
    const HANDLE other = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    const bool same = GetFileInformationByHandle(H(m_Handle), &a) && GetFileInformationByHandle(other, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
}

namespace {

// The volume and file index of the file at `path`, when it is there.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info)
{
    const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

std::string FullPath(const std::string& path)
{
    char buffer[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (n == 0 || n >= sizeof buffer)
        return std::string();
    std::string out(buffer, n);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

} // namespace

bool NameOneFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    const bool hasA = FileIdentity(a, &ia);
    const bool hasB = FileIdentity(b, &ib);
    if (hasA && hasB)
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    if (hasA != hasB)
        return false;
    // Neither is there yet: names on Windows are one file in any case.
    const std::string fa = FullPath(a);
    return !fa.empty() && lstrcmpiA(fa.c_str(), FullPath(b).c_str()) == 0;
}

void FileReader::Close()
{
    if (m_Handle != NO_HANDLE)
        CloseHandle(H(m_Handle));
    m_Handle = NO_HANDLE;
}

std::vector<std::string> FileNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/')
        pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA found;
    const HANDLE h = FindFirstFileA(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

void RemoveFileQuietly(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return;
    DeleteFileA(path.c_str());
}

} // namespace qd
