#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The FIPS 180-4 examples and the NIST long messages.
struct Vector {
    std::string message;
    const char* digest;
};

const Vector VECTORS[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

} // namespace

TEST(Sha256, MatchesTheStandardVectors)
{
    for (const Vector& v : VECTORS) {
        SCOPED_TRACE(v.message.substr(0, 40));
        EXPECT_EQ(qd::Sha256Hex(v.message), v.digest);
    }
}

// Pieces of every size from 1 to 130 bytes cross the 64-byte blocks and the
// 56-byte padding edge in every way; the digest must not depend on them.
TEST(Sha256, PiecesOfAnySizeGiveTheSameDigest)
{
    std::string message;
    for (int i = 0; i < 1000; ++i)
        message.push_back(static_cast<char>(i * 7 + 3));
    for (size_t length : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        const std::string whole = qd::Sha256Hex(message.data(), length);
        for (size_t piece = 1; piece <= 130; ++piece) {
            qd::Sha256 h;
            for (size_t at = 0; at < length; at += piece)
                h.Update(message.data() + at, std::min(piece, length - at));
            ASSERT_EQ(qd::ToHex(h.Final()), whole) << "length " << length << ", pieces of " << piece;
        }
    }
    // Final starts afresh: the object can hash the next message.
    qd::Sha256 h;
    h.Update("xyz", 3);
    h.Final();
    h.Update("abc", 3);
    EXPECT_EQ(qd::ToHex(h.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
