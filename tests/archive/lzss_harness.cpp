/*
 * Supplies what the LZSS decoder tests share: payload heads, literal-only streams, streams built
 * token by token, and the byte counts of recorded calls. The fixture's Decode writes a payload
 * between lead and tail bytes into a file, moves past the lead, and records the decoder's result,
 * output, read and write sizes and where it left the archive. ExpectAsReference holds a decode
 * against the tools' decoder and the calls it expects.
 */
#include "lzss_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "archive/archive.h"
#include "writer/archive_writer.h"
#include "writer/lzss.h"

namespace archive_test {

std::string CompressedPayload(const std::string &stream, std::int64_t declaredLength) {
    std::string out;
    // First word: the declared length, or the stream's own size when none is given (negative); the
    // second word is zero.
    rivar::writer::PutU32(out, declaredLength >= 0 ? static_cast<std::uint32_t>(declaredLength)
                                                   : static_cast<std::uint32_t>(stream.size()));
    rivar::writer::PutU32(out, 0);
    return out + stream;
}

std::string LiteralStream(const std::string &data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Each eight bytes get a flag byte of 0xFF (all literals), so a short last group keeps
        // 0xFF too: 10 bytes become 12.
        if (i % 8 == 0)
            out.push_back(static_cast<char>(0xFF));
        out.push_back(data[i]);
    }
    return out;
}

void TokenStream::BeginToken(bool literal) {
    // tokensInGroup starts at 8, so the first token opens a group; bit n of the flag marks the
    // group's nth token as a literal.
    if (tokensInGroup == 8) {
        flagIndex = bytes.size();
        bytes.push_back(0);
        tokensInGroup = 0;
    }
    if (literal)
        bytes[flagIndex] = static_cast<char>(bytes[flagIndex] | (1 << tokensInGroup));
    ++tokensInGroup;
    // Set after any new flag byte, so this points at the token's first byte, not at the flag.
    lastTokenIndex = bytes.size();
}

void TokenStream::Literal(unsigned char c) {
    BeginToken(true);
    bytes.push_back(static_cast<char>(c));
    position = (position + 1) % 4096;
    ++outputLength;
}

void TokenStream::Match(unsigned source, unsigned length) {
    BeginToken(false);
    bytes.push_back(static_cast<char>(source & 0xFF));
    // Source 0xFEE with length 18 gives 0xEE, then 0xF0 | 15 = 0xFF.
    bytes.push_back(static_cast<char>(((source >> 4) & 0xF0) | ((length - 3) & 0x0F)));
    position = (position + length) % 4096;
    outputLength += length;
}

std::vector<std::uint32_t> CallSizes(posix::Call function) {
    std::vector<std::uint32_t> sizes;
    for (const auto &call : posix::Calls())
        if (call.function == function)
            sizes.push_back(static_cast<std::uint32_t>(call.count));
    return sizes;
}

} // namespace archive_test

using namespace archive_test;

Decoded LzssDecodeTest::Decode(const std::string &payload, const std::string &lead,
                               const std::string &tail) {
    WriteHostFile(scratch.Host("payload.bin"), lead + payload + tail);
    HANDLE archive = CreateFileA((scratch.windows + "payload.bin").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE destination = CreateFileA((scratch.windows + "out.bin").c_str(), GENERIC_WRITE, 0,
                                     nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(archive, INVALID_HANDLE_VALUE);
    EXPECT_NE(destination, INVALID_HANDLE_VALUE);
    // Starts the decode at the payload; the position read afterwards shows how far the decode
    // read.
    SetFilePointer(archive, static_cast<LONG>(lead.size()), nullptr, FILE_BEGIN);
    posix::ClearCalls();
    Decoded d;
    d.result = LzssDecodeToFile(destination, archive, (scratch.windows + "out.bin").c_str());
    d.calls.reads = CallSizes(posix::Call::ReadFile);
    d.calls.writes = CallSizes(posix::Call::WriteFile);
    d.archivePosition = SetFilePointer(archive, 0, nullptr, FILE_CURRENT);
    CloseHandle(archive);
    CloseHandle(destination);
    d.output = ReadHostFile(scratch.Host("out.bin"));
    return d;
}

void LzssDecodeTest::ExpectAsReference(const std::string &stream) {
    // The tail lets any read past the stream show in the recorded calls.
    Decoded d = Decode(CompressedPayload(stream), "", "next record");
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(posix::Dialogs().empty());
    std::string expected = rivar::writer::lzss::Decode(stream);
    ASSERT_EQ(d.output.size(), expected.size());
    EXPECT_TRUE(d.output == expected)
        << "first difference at "
        << std::mismatch(d.output.begin(), d.output.end(), expected.begin()).first -
               d.output.begin();
    EXPECT_TRUE(d.calls == rivar::writer::lzss::ExpectedDecodeCalls(stream));
}
