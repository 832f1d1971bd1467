// A firmware file's SHA-256 as the record and `info` report it: the same hex from every
// system's digest (OpenSSL on Linux, BCrypt on Windows), whatever the pieces it is fed in.
#include "cli/FlashFile.h"
#include "cli/Sha256.h"
#include "support/HexTempFile.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct DigestCase
{
    std::string text;
    const char* sha256;
};

// The published test vectors: empty input, one block, and input that spans two blocks.
const DigestCase kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Sha256, KnownVectorsInOnePieceAndByteByByte)
{
    for (const DigestCase& c : kVectors)
    {
        SCOPED_TRACE(c.text);
        CSha256 whole;
        ASSERT_TRUE(whole.Ready());
        whole.Update(c.text.data(), c.text.size());
        EXPECT_EQ(whole.Finish(), c.sha256);

        CSha256 bytes;
        for (char byte : c.text)
            bytes.Update(&byte, 1);
        EXPECT_EQ(bytes.Finish(), c.sha256);
    }
}

// A million 'a's, read in the file's buffer-sized pieces: the size counts every byte.
TEST(Sha256, OfAFileLargerThanOneRead)
{
    const CHexTempFile file(std::string(1000000, 'a'), ".bin");
    uint64_t size = 0;
    std::string error;
    EXPECT_EQ(Sha256OfFile(file.Path(), size, error),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
        << error;
    EXPECT_EQ(size, 1000000u);
}
} // namespace
