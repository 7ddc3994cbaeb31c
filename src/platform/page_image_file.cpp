#include "platform/page_image_file.h"

#include "platform/file_io.h"
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace qd {

namespace {

constexpr size_t READ_BLOCK = 64 * 1024;

PageImageResult Failure(PageImageStatus status, int systemError)
{
    PageImageResult r;
    r.m_Status = status;
    r.m_SystemError = systemError;
    return r;
}

} // namespace

PageImageResult BuildPageImageFile(const std::string& hexPath, const std::string& imagePath)
{
    // The image file comes first: a temporary folder that cannot take it is
    // reported before the HEX file is looked at.
    PrivateFileWriter image;
    if (!image.Create(imagePath))
        return Failure(PageImageStatus::CannotCreateImage, image.LastError());

    FileReader hex;
    if (!hex.Open(hexPath)) {
        image.Close();
        DeletePageImageFile(imagePath);
        return Failure(PageImageStatus::CannotOpenHex, hex.LastError());
    }

    // Read only as far as the outcome needs: nothing after the end-of-file
    // record is read.
    HexPageConverter converter;
    // Not zeroed: every byte used is read into it first.
    auto block = std::make_unique_for_overwrite<char[]>(READ_BLOCK);
    for (;;) {
        const long long n = hex.Read(block.get(), READ_BLOCK);
        if (n < 0) {
            // A read error is a file that could not be read, not a bad one.
            const int error = hex.LastError();
            hex.Close();
            image.Close();
            DeletePageImageFile(imagePath);
            return Failure(PageImageStatus::CannotOpenHex, error);
        }
        if (n == 0 || !converter.Feed(std::string_view(block.get(), static_cast<size_t>(n))))
            break;
    }
    hex.Close();

    HexConversion conversion = converter.Finish();
    if (!conversion.Ok()) {
        image.Close();
        DeletePageImageFile(imagePath);
        PageImageResult r = Failure(PageImageStatus::InvalidHex, 0);
        r.m_Detail = conversion.Detail();
        return r;
    }

    // One write of the whole image; a full disk may only show when closing.
    if (!image.Write(conversion.m_Image.data(), conversion.m_Image.size()) || !image.Close()) {
        const int error = image.LastError();
        image.Close();
        DeletePageImageFile(imagePath);
        return Failure(PageImageStatus::WriteFailed, error);
    }

    PageImageResult r;
    r.m_PageCount = conversion.PageCount();
    r.m_Image = std::move(conversion.m_Image);
    return r;
}

PageImageResult PreparePageImage(const std::string& hexPath, const std::string& imagePath)
{
    PageImageResult r = BuildPageImageFile(hexPath, imagePath);
    if (r.m_Status != PageImageStatus::Ok)
        return r;
    r.m_Status = SendableStatus(r.m_PageCount);
    if (r.m_Status != PageImageStatus::Ok) {
        // Refused before anything is sent: nothing of it is kept.
        r.m_Image.clear();
        DeletePageImageFile(imagePath);
    }
    return r;
}

PageImageStatus CheckPageImageFile(const std::string& imagePath, const std::vector<uint8_t>& image, int* systemError)
{
    if (systemError)
        *systemError = 0;
    std::vector<uint8_t> onDisk;
    if (!ReadWholeFile(imagePath, &onDisk, systemError) || onDisk.empty() || onDisk != image)
        return PageImageStatus::ImageGone;
    return PageImageStatus::Ok;
}

namespace {

constexpr const char* IMAGE_PREFIX = "Hex-";
constexpr const char* IMAGE_SUFFIX = ".tmp";

// The process id in an image file name, or 0 when the name is not one.
unsigned long ProcessIdOfImage(const std::string& name)
{
    const std::string prefix = IMAGE_PREFIX;
    const std::string suffix = IMAGE_SUFFIX;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 10 || digits[0] == '0')
        return 0;
    for (char c : digits)
        if (c < '0' || c > '9')
            return 0;
    const unsigned long long id = std::strtoull(digits.c_str(), nullptr, 10);
    return id <= 0xFFFFFFFFull ? static_cast<unsigned long>(id) : 0;
}

} // namespace

std::string PageImageFileName(unsigned long processId)
{
    return IMAGE_PREFIX + std::to_string(processId) + IMAGE_SUFFIX;
}

void RemoveStalePageImages(const std::string& folder)
{
    if (folder.empty())
        return;
    const unsigned long self = CurrentProcessId();
    for (const std::string& name : FileNamesIn(folder)) {
        const unsigned long id = ProcessIdOfImage(name);
        if (id == 0 || id == self || ProcessIsRunning(id))
            continue;
        RemoveFileQuietly(folder + name);
    }
}

void DeletePageImageFile(const std::string& imagePath)
{
    RemoveFileQuietly(imagePath);
}

} // namespace qd
