// Writing the page image of a HEX file to its file and removing it again.
// Every run of a program keeps an image of its own, "Hex-<process id>.tmp"
// in the private temporary folder, so two programs at once never meet in
// one file. The conversion itself is firmware/page_image.h.
#pragma once

#include "firmware/page_image.h"
#include "firmware/update_outcome.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qd {

struct PageImageResult {
    PageImageStatus m_Status = PageImageStatus::Ok;
    // errno (POSIX) or GetLastError (Windows) of the failing file operation.
    int m_SystemError = 0;
    // InvalidHex: where and why, as HexConversion::Detail gives it.
    std::string m_Detail;
    size_t m_PageCount = 0; // Ok: pages written
    // Ok: the image as converted and written; what the transfer sends. Empty
    // on every failure.
    std::vector<uint8_t> m_Image;
};

// "Hex-<id>.tmp": the image file name of the process with that id.
std::string PageImageFileName(unsigned long processId);

// Removes the images in folder that belong to processes no longer running
// (a run killed by a signal the program cannot catch leaves its image). Only
// regular files named exactly as PageImageFileName names them are touched;
// the image of a running program and this process's own are kept.
void RemoveStalePageImages(const std::string& folder);

// Creates the image file first, then reads and converts the HEX file, then
// writes the whole image at once. The image file is created exclusively, for
// its owner only, and never through a link planted at its name.
PageImageResult BuildPageImageFile(const std::string& hexPath, const std::string& imagePath);

// The one preparation both front ends make: builds the image file as above,
// then refuses an image the boot loader cannot take whole (TooLarge, the file
// removed). Ok: m_Image holds exactly the bytes to send.
PageImageResult PreparePageImage(const std::string& hexPath, const std::string& imagePath);

// When the transfer begins: Ok while the file still holds exactly `image`,
// ImageGone when it is gone, unreadable or changed (`systemError` then holds
// the reason of a failed read, 0 for a changed file).
PageImageStatus CheckPageImageFile(const std::string& imagePath, const std::vector<uint8_t>& image,
                                   int* systemError = nullptr);

// Removes the image file if it is there. Every error is swallowed.
void DeletePageImageFile(const std::string& imagePath);

} // namespace qd
