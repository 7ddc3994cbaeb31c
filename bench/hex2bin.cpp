// qd-hex2bin HEX OUT: the page image conversion as a process of its own, so
// that the benchmark times it the way srec_cat and objcopy are timed.
#include "core/texts.h"
#include "platform/page_image_file.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qd-hex2bin HEX OUT\n");
        return 1;
    }
    const qd::PageImageResult r = qd::BuildPageImageFile(argv[1], argv[2]);
    switch (r.m_Status) {
    case qd::PageImageStatus::Ok:
        return 0;
    case qd::PageImageStatus::CannotCreateImage:
    case qd::PageImageStatus::WriteFailed:
        std::fprintf(stderr, "%s\n(error %d)\n", qd::text::CANNOT_CREATE_IMAGE, r.m_SystemError);
        return 2;
    case qd::PageImageStatus::CannotOpenHex:
        std::fprintf(stderr, "%s\n(error %d)\n", qd::text::CANNOT_OPEN_HEX, r.m_SystemError);
        return 3;
    case qd::PageImageStatus::InvalidHex:
        std::fprintf(stderr, "%s\n%s\n", qd::text::INVALID_HEX, r.m_Detail.c_str());
        return 4;
    case qd::PageImageStatus::TooLarge: // only the prepared image is checked for size
    case qd::PageImageStatus::ImageGone: // only checked when a transfer begins
        return 5;
    }
    return 5;
}
