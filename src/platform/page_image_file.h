// Writing the page image of a HEX file to its file ("Hex.tmp") and removing
// it again. The conversion itself is firmware/page_image.h.
#pragma once

#include "firmware/page_image.h"

#include <cstddef>
#include <string>

namespace qd {

enum class PageImageStatus {
    Ok,
    CannotCreateImage, // nothing was removed
    CannotOpenHex,     // the HEX file cannot be opened or read; image removed
    InvalidHex,        // image removed
    WriteFailed,       // writing or closing the image failed (a full disk); image removed
};

struct PageImageResult {
    PageImageStatus m_Status = PageImageStatus::Ok;
    // errno (POSIX) or GetLastError (Windows) of the failing file operation.
    int m_SystemError = 0;
    // InvalidHex: where and why, as HexConversion::Detail gives it.
    std::string m_Detail;
    size_t m_PageCount = 0; // Ok: pages written
};

// Creates (or empties) the image file first, then reads and converts the HEX
// file, then writes the whole image at once. The image file is created for
// its owner only and never through a link planted at its name.
PageImageResult BuildPageImageFile(const std::string& hexPath, const std::string& imagePath);

// Removes the image file if it is there. Every error is swallowed.
void DeletePageImageFile(const std::string& imagePath);

} // namespace qd
