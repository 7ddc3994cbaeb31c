#include "platform/page_image_file.h"

#include "platform/file_io.h"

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
    // The image file comes first, as it always did: a temporary folder that
    // cannot take it is reported before the HEX file is looked at.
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
    auto block = std::make_unique<char[]>(READ_BLOCK);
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

    const HexConversion conversion = converter.Finish();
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
    return r;
}

void DeletePageImageFile(const std::string& imagePath)
{
    RemoveFileQuietly(imagePath);
}

} // namespace qd
