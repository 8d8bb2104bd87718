// The program keeps its own copies of facts that the host-side code takes from one home
// (it has no C runtime to share them with): the code page 932 byte rules, the calendar of
// packed times, and the LZSS window's pre-fill. Each copy is checked here against that home.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive.h"
#include "archive/format.h"
#include "common/text.h"
#include "hostlib/calendar.h"
#include "hostlib/cp932.h"
#include "lzss_harness.h"
#include "writer/lzss.h"

using namespace archive_test;
namespace lzss = rivar::writer::lzss;

namespace {

using ProgramCopies = LzssDecodeTest;

TEST_F(ProgramCopies, LeadAndTrailBytesAgreeWithTheHostRules) {
    // Nothing in this test program loads the system's lead bytes (LoadLeadBytes), so
    // IsLeadByte answers with the program's own rule.
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(IsLeadByte(static_cast<unsigned char>(byte)) != 0,
                  cp932::IsLeadByte(static_cast<std::uint8_t>(byte)))
            << std::hex << byte;

    // Record names: a byte from 0x80 on is a character of its own unless it is a lead byte,
    // and then only a trail byte may follow it (the NUL included, which ends the name).
    for (int lead = 0x80; lead < 256; ++lead) {
        const std::string name = std::string("a") + static_cast<char>(lead);
        if (!cp932::IsLeadByte(static_cast<std::uint8_t>(lead))) {
            EXPECT_EQ(IsSafeRecordName(name.c_str()), 1) << std::hex << lead;
            continue;
        }
        for (int trail = 0; trail < 256; ++trail) {
            const std::string pair = name + static_cast<char>(trail);
            EXPECT_EQ(IsSafeRecordName(pair.c_str()) == 1,
                      cp932::IsTrailByte(static_cast<std::uint8_t>(trail)))
                << std::hex << lead << " " << trail;
        }
    }
}

TEST_F(ProgramCopies, PackedTimeCalendarAgreesWithTheHostCalendar) {
    // Every month field (0 to 15) and day field (0 to 31) of years around the turns of the
    // centuries, the start of the system's calendar and the largest packed year. A valid
    // date becomes the file time the host calendar counts for it.
    posix::SetCallRecording(false);
    std::vector<int> years = {0, 1, 9999, 10000, 10001};
    for (int first : {1597, 1697, 1797, 1897, 1996, 2097, 2397, 16379})
        for (int year = first; year < first + (first == 1996 ? 12 : 5); ++year)
            years.push_back(year);
    for (int year : years) {
        for (int month = 0; month < 16; ++month) {
            for (int day = 0; day < 32; ++day) {
                SCOPED_TRACE(testing::Message() << year << "-" << month << "-" << day);
                std::string header(rivar_format::HEADER_FIXED_SIZE, '\0');
                const auto packed = PackTime({year, month, day, 23, 59, 59});
                header.replace(rivar_format::HEADER_TIMESTAMP, packed.size(),
                               reinterpret_cast<const char *>(packed.data()), packed.size());
                const BYTE *bytes = reinterpret_cast<const BYTE *>(header.data());
                const bool valid = year >= 1601 && month >= 1 && month <= 12 && day >= 1 &&
                                   day <= calendar::DaysInMonth(year, month);
                ASSERT_EQ(IsValidPackedTime(bytes), valid ? 1 : 0);
                FILETIME local;
                ASSERT_EQ(PackedTimeToLocalFileTime(bytes, &local), valid ? 1 : 0);
                if (!valid)
                    continue;
                const std::uint64_t seconds =
                    calendar::DaysSince1601(year, month, day) * 86400 + 23 * 3600 + 59 * 60 + 59;
                ASSERT_EQ((static_cast<std::uint64_t>(local.dwHighDateTime) << 32) |
                              local.dwLowDateTime,
                          seconds * 10000000);
            }
        }
    }
}

TEST_F(ProgramCopies, WindowPreFillAgreesWithTheHostOne) {
    // A match from the write position itself copies the byte stored there a whole ring
    // earlier: matches of 18 from where each one starts bring back the whole pre-fill, in
    // ring order from the start position on.
    TokenStream tokens;
    while (tokens.outputLength < lzss::kWindowSize)
        tokens.Match(tokens.position, 18);
    const auto &window = lzss::InitialWindow();
    std::string expected;
    for (std::size_t i = 0; i < tokens.outputLength; ++i)
        expected += static_cast<char>(window[(lzss::kStartPosition + i) % lzss::kWindowSize]);

    Decoded d = DecodeStream(tokens.bytes);
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.output == expected);
    EXPECT_TRUE(lzss::Decode(tokens.bytes) == expected);
}

} // namespace
