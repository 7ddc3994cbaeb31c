// Plain whole-file access for the page image: one file per platform
// (file_io_posix.cpp, file_io_win32.cpp). Errors keep the system's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qd {

// The error a path gets that is there but is not a regular file (a FIFO, a
// device, a socket, a pipe). Far from every errno value and every Windows
// code (bit 29 marks codes of applications there).
inline constexpr int NOT_REGULAR_FILE_ERROR = 0x20000001;
inline constexpr const char* NOT_REGULAR_FILE_TEXT = "not a regular file";

// A file written once from its start, readable and writable by its owner only.
class PrivateFileWriter {
public:
    PrivateFileWriter() = default;
    ~PrivateFileWriter();
    PrivateFileWriter(const PrivateFileWriter&) = delete;
    PrivateFileWriter& operator=(const PrivateFileWriter&) = delete;

    // Creates the file exclusively, so nothing planted at the name (a hard or
    // symbolic link) is ever written through. A regular file of the user's
    // at the name (a file left by a process that is gone) is removed first;
    // a symbolic link, anything but a regular file, and a file of another
    // user are refused and left as they are. POSIX: mode 0600; Windows: no
    // sharing while it is open.
    bool Create(const std::string& path);
    // Writes all of data or fails.
    bool Write(const uint8_t* data, size_t size);
    // Closing can report a late write error; the result counts.
    bool Close();
    int LastError() const { return m_Error; }

private:
    intptr_t m_Handle = -1;
    int m_Error = 0;
};

// A regular file read from its start in blocks. Opening never waits (a FIFO
// or a device is refused); Windows opens it without sharing.
class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool Open(const std::string& path);
    // Bytes read into buffer; 0 at the end of the file; -1 on an error.
    long long Read(char* buffer, size_t capacity);
    void Close();
    int LastError() const { return m_Error; }
    // True when `path` names the open file itself, through any link (the same
    // device and inode; the same volume and file index on Windows).
    bool IsFileAt(const std::string& path) const;

private:
    intptr_t m_Handle = -1;
    int m_Error = 0;
};

// True when the two paths name one file: the same device and inode (volume
// and file index on Windows) when both are there, through any link; else the
// same final path (the real folder and the name in it), so that "F" and "./F"
// are one file before either is made. Never by the text alone.
bool NameOneFile(const std::string& a, const std::string& b);

// The names of the entries of a folder ("." and ".." left out); empty when
// it cannot be read.
std::vector<std::string> FileNamesIn(const std::string& folder);

// Removes the file if one is there (a directory or a device is left alone);
// every error is swallowed.
void RemoveFileQuietly(const std::string& path);

// The whole of a regular file (the page image); false with the system's
// code in *error (when given) if it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* content, int* error = nullptr);

} // namespace qd
