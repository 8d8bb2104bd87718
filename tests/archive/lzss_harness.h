// What the tests of the program's LZSS decoder share: token streams built token by token,
// payload heads, and a fixture that decodes a payload from a file through LzssDecodeToFile
// and records the output and every read and write. The tools' decoder (writer/lzss.h) is
// the reference the output is held against; writer/lzss_calls.h tells the calls expected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"
#include "writer/lzss_calls.h"

namespace archive_test {

// 8-byte head (the stream's length, or `declaredLength` when given) + token stream.
std::string CompressedPayload(const std::string &stream, std::int64_t declaredLength = -1);
// A token stream of literals only.
std::string LiteralStream(const std::string &data);

// Builds a token stream token by token, keeping track of the window's write position.
struct TokenStream {
    std::string bytes;
    unsigned position = 4078; // write position after the tokens so far
    std::size_t outputLength = 0;
    // Index in `bytes` of the last token's first byte.
    std::size_t lastTokenIndex = 0;
    void Literal(unsigned char c);
    void Match(unsigned source, unsigned length);
    // Index that the next token's first byte will have.
    std::size_t NextTokenIndex() const { return bytes.size() + (tokensInGroup == 8 ? 1 : 0); }

  private:
    std::size_t flagIndex = 0;
    int tokensInGroup = 8;
    void BeginToken(bool literal);
};

// The byte counts of the recorded calls of `function` (ReadFile or WriteFile), in order.
std::vector<std::uint32_t> CallSizes(posix::Call function);

struct Decoded {
    int result = -1;
    std::string output;
    rivar::writer::lzss::DecodeCalls calls;
    std::int64_t archivePosition = -1; // after the decode
};

} // namespace archive_test

class LzssDecodeTest : public ArchiveTest {
  protected:
    // Writes `payload` (head + stream) between `lead` and `tail` into a file, and decodes it
    // from there into a fresh destination.
    archive_test::Decoded Decode(const std::string &payload, const std::string &lead = "",
                                 const std::string &tail = "");
    archive_test::Decoded DecodeStream(const std::string &stream) {
        return Decode(archive_test::CompressedPayload(stream));
    }
    // Decodes a whole stream (with bytes after it in the file) and expects the reference
    // decoder's output, no dialog, and exactly the expected reads and writes.
    void ExpectAsReference(const std::string &stream);
};
