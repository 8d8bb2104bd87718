// Fuzz target: the program's LZSS decoder on an arbitrary compressed payload.
//
// The input is a whole payload as it stands in an archive (8-byte head, then the token
// stream). It is written to a file in a scratch folder and decoded from there into a
// scratch file through LzssDecodeToFile, with every dialog answered Cancel. Checks:
//   - a payload whose head announces no more bytes than follow it decodes with 1, shows
//     nothing, and writes exactly what the tools' reference decoder makes of the stream,
//     reading the head and then chunks of 0x8000 bytes, and writing its output in blocks
//     (one whenever 0x7000 bytes or more are waiting at the start of a token, then the
//     rest), with the sizes writer/lzss_calls.h expects;
//   - a payload cut short (fewer bytes than the head announces, or no whole head) answers
//     0 after one read dialog, and what was written is a prefix of the reference output;
//   - no handle stays open, and nothing appears in the scratch folder but the two files.
#include "archive/archive.h"
#include "platform/posix/control.h"

#include "scratch.h"
#include "writer/lzss.h"
#include "writer/lzss_calls.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string g_root, g_payload, g_output, g_windowsPayload, g_windowsOutput;
std::vector<std::string> g_rootListing;

// The byte counts asked of `function` in the call record, in order.
std::vector<std::uint32_t> CallSizes(posix::Call function) {
    std::vector<std::uint32_t> sizes;
    for (const auto &call : posix::Calls())
        if (call.function == function)
            sizes.push_back(static_cast<std::uint32_t>(call.count));
    return sizes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_root = fuzz::MakeScratchRoot("lzss");
    g_payload = g_root + "/payload.bin";
    g_output = g_root + "/output.bin";
    fuzz::WriteFile(g_payload, "");
    fuzz::WriteFile(g_output, "");
    g_windowsPayload = posix::WindowsPath(g_payload);
    g_windowsOutput = posix::WindowsPath(g_output);
    g_rootListing = fuzz::ListFolder(g_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    fuzz::WriteFile(g_payload, std::string(input));
    posix::ResetPlatform();
    posix::SetDialogAnswers({});

    HANDLE archive = CreateFileA(g_windowsPayload.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    HANDLE output =
        CreateFileA(g_windowsOutput.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (archive == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE)
        fuzz::Fail("cannot open the scratch files");
    int result = LzssDecodeToFile(output, archive, g_windowsOutput.c_str());
    CloseHandle(output);
    CloseHandle(archive);

    if (posix::OpenHandleCount() != 0)
        fuzz::Fail("a handle stays open after the decode");
    if (fuzz::ListFolder(g_root) != g_rootListing)
        fuzz::Fail("the decode left something else in the scratch folder");
    std::string written;
    if (!fuzz::ReadFile(g_output, written))
        fuzz::Fail("the output file is gone");

    const std::size_t dialogs = posix::Dialogs().size();
    std::uint32_t length = 0;
    if (size >= 8)
        length = data[0] | (data[1] << 8) | (data[2] << 16) |
                 (static_cast<std::uint32_t>(data[3]) << 24);
    const bool complete = size >= 8 && length <= size - 8;
    if (complete) {
        std::string expected = rivar::writer::lzss::Decode(input.substr(8, length));
        if (result != 1 || dialogs != 0)
            fuzz::Fail("a complete payload did not decode cleanly");
        if (written != expected)
            fuzz::Fail("the decoder's output differs from the reference decoder's");
        const auto calls = rivar::writer::lzss::ExpectedDecodeCalls(input.substr(8, length));
        if (CallSizes(posix::Call::ReadFile) != calls.reads)
            fuzz::Fail("the decoder read in other sizes than the head and 0x8000-byte chunks");
        if (CallSizes(posix::Call::WriteFile) != calls.writes)
            fuzz::Fail("the decoder wrote in other blocks than expected");
    } else {
        if (result != 0 || dialogs != 1)
            fuzz::Fail("a payload cut short did not end in one read dialog and failure");
        std::string expected =
            size > 8 ? rivar::writer::lzss::Decode(input.substr(8)) : std::string();
        if (written.size() > expected.size() || expected.compare(0, written.size(), written) != 0)
            fuzz::Fail("the output of a payload cut short is not a prefix of the reference");
    }
    return 0;
}
