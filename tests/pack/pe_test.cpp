// The stub's resources: the configuration table and icon written into PE images, read
// back, and compared with images the resource compiler built from the same script.
#include "pack/pack.h"
#include "pack/pe.h"
#include "hostlib/cp932.h"
#include "support/world.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;
using pack::Bytes;

namespace {

// Three parent_path steps go from tests/pack/pe_test.cpp up to the folder holding tests, from
// which resources/config.rc is read. This relies on __FILE__ carrying that full path.
const std::string REPO = fs::path(__FILE__).parent_path().parent_path().parent_path().string();

// Little-endian read of 4 bytes. The top byte is cast to uint32 first; otherwise it is promoted to
// int, and a byte of 0x80 or more shifted by 24 overflows.
std::uint32_t U32(const Bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((std::uint32_t)b[at + 3] << 24);
}
// Writes the low n bytes of v little-endian, e.g. Put(b, at, 0x1234, 2) stores 0x34 then 0x12.
// Higher bytes are dropped, and there is no bounds check, so callers size b first.
void Put(Bytes &b, size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A minimal image: headers in 0x200 bytes, one code section of 0x200 bytes at RVA 0x1000.
Bytes MinimalPe(bool plus) {
    // 0x400 bytes: headers in 0x000 to 0x1FF and the section's raw data in 0x200 to 0x3FF.
    Bytes b(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // The offset at 0x3C points to the PE signature at 0x40. The signature's last two bytes stay
    // zero, so the COFF header starts at 0x44 and the optional header 20 bytes later, at 0x58.
    Put(b, 0x3C, 0x40, 4);
    b[0x40] = 'P';
    b[0x41] = 'E';
    size_t coff = 0x44, opt = coff + 20;
    // 224 and 240 are the PE32 and PE32+ optional header sizes with 16 data directories, matching
    // the count written below.
    std::uint32_t optSize = plus ? 240 : 224;
    // Machine i386 or AMD64, one section, then the optional header's size.
    Put(b, coff, plus ? 0x8664 : 0x14C, 2);
    Put(b, coff + 2, 1, 2);
    Put(b, coff + 16, optSize, 2);
    Put(b, opt, plus ? 0x20B : 0x10B, 2);
    Put(b, opt + 32, 0x1000, 4); // section alignment
    Put(b, opt + 36, 0x200, 4);  // file alignment
    Put(b, opt + 56, 0x2000, 4); // size of image
    Put(b, opt + 60, 0x200, 4);  // size of headers
    Put(b, opt + 64, 0x1234, 4); // checksum
    // NumberOfRvaAndSizes. PE32+ drops BaseOfData (-4) and widens ImageBase (+4) and the four
    // stack and heap fields (+16), so the offset moves by 16.
    Put(b, opt + (plus ? 108 : 92), 16, 4);
    // The section header follows the optional header: 0x58 + 224 = 0x138 for PE32, 0x148 for
    // PE32+.
    size_t sec = opt + optSize;
    std::memcpy(&b[sec], ".text", 5);
    // VirtualSize 0x10 at RVA 0x1000, with 0x200 raw bytes at file offset 0x200. The flags mark
    // code, execute and read.
    Put(b, sec + 8, 0x10, 4);
    Put(b, sec + 12, 0x1000, 4);
    Put(b, sec + 16, 0x200, 4);
    Put(b, sec + 20, 0x200, 4);
    Put(b, sec + 36, 0x60000020, 4);
    // The section's only code byte, an x86 ret.
    b[0x200] = 0xC3;
    return b;
}

// A 32 by 32, 16-colour icon file with a pattern drawn from `seed`.
Bytes MakeIco(int seed) {
    // A 40-byte bitmap header, a 16-entry palette (64 bytes), a 4-bit colour bitmap of 32 × 32 / 2
    // = 512 bytes and a 1-bit mask of 32 rows × 4 bytes = 128. 512 + 128 = 640 is the image size
    // stored at offset 20.
    Bytes img(40 + 64 + 512 + 128, 0);
    Put(img, 0, 40, 4);
    Put(img, 4, 32, 4);
    // Height 64 is twice the icon's 32, because an icon bitmap's height counts the colour bitmap
    // and the mask together.
    Put(img, 8, 64, 4);
    Put(img, 12, 1, 2);
    Put(img, 14, 4, 2);
    Put(img, 20, 640, 4);
    // Palette and pixels both vary with seed, so icons made from different seeds (5 and 9 below)
    // differ.
    for (int i = 0; i < 16; ++i)
        Put(img, 40 + 4 * i, (i * 0x111111 * seed) & 0xFFFFFF, 4);
    for (int i = 0; i < 512; ++i)
        img[104 + i] = static_cast<std::uint8_t>(i * seed);
    // A 6-byte icon directory (reserved, type 1, one image) followed by one 16-byte entry.
    Bytes ico(6 + 16, 0);
    Put(ico, 2, 1, 2);
    Put(ico, 4, 1, 2);
    ico[6] = 32;
    ico[7] = 32;
    // 16 colours; the entry then gives 1 plane and 4 bits per pixel.
    ico[8] = 16;
    Put(ico, 10, 1, 2);
    Put(ico, 12, 4, 2);
    Put(ico, 14, static_cast<std::uint32_t>(img.size()), 4);
    // The image data starts at 22 = 6 + 16, right after the entry.
    Put(ico, 18, 22, 4);
    ico.insert(ico.end(), img.begin(), img.end());
    return ico;
}

Bytes ReadBytes(const std::string &path) {
    std::string s = ReadHostFile(path);
    return Bytes(s.begin(), s.end());
}
void WriteBytes(const std::string &path, const Bytes &b) {
    WriteHostFile(path, std::string(b.begin(), b.end()));
}

// Failures are reported through EXPECT and the function carries on, so a broken image fails the
// check and answers an empty or partial map. The default 1041 = 0x411 is what Script's LANGUAGE
// 0x11, 0x01 gives (0x11 | 1 << 10).
std::map<int, std::u16string> Strings(const Bytes &image, std::uint16_t language = 1041) {
    std::vector<pack::Resource> res;
    std::string error;
    EXPECT_TRUE(pack::ReadResources(image, res, error)) << error;
    std::map<int, std::u16string> strings;
    EXPECT_TRUE(pack::ReadStringTable(res, language, strings, error)) << error;
    return strings;
}

// The resources of one type, in tree order.
std::vector<pack::Resource> OfType(const Bytes &image, std::uint16_t type) {
    // Only numbered types count; resources whose type has a name (non-empty text) are skipped.
    std::vector<pack::Resource> res, out;
    std::string error;
    EXPECT_TRUE(pack::ReadResources(image, res, error)) << error;
    for (auto &r : res)
        if (r.type.text.empty() && r.type.id == type)
            out.push_back(r);
    return out;
}

std::string Script(const std::map<int, std::string> &entries) {
    // Code page 65001 makes the compiler read the katakana as UTF-8. Texts go in as given, so
    // callers escape backslashes and quotes themselves.
    std::string s = "#pragma code_page(65001)\nLANGUAGE 0x11, 0x01\nSTRINGTABLE\nBEGIN\n";
    for (const auto &[id, text] : entries)
        s += "  " + std::to_string(id) + ", \"" + text + "\"\n";
    return s + "END\n";
}

// Every id from 1 to 50 is present. The filler "\\\\" in C++ is two backslashes in the script,
// which the compiler reads as one. Entry 7 likewise arrives as 2:\SOFTWARE\Game\Path, as
// StubPreparationAndItsRefusals checks.
std::map<int, std::string> FullTable() {
    std::map<int, std::string> t;
    for (int id = 1; id <= 50; ++id)
        t[id] = "\\\\";
    t[1] = "0";
    t[3] = "【ミナトリ】";
    t[5] = "R5UDO";
    t[7] = "2:\\\\SOFTWARE\\\\Game\\\\Path";
    t[11] = "1.00";
    return t;
}

TEST(PackPe, ResourcesWrittenAndReadBackInBothPlacements) {
    // Runs once for PE32 and once for PE32+.
    for (bool plus : {false, true}) {
        Bytes image = MinimalPe(plus);
        EXPECT_EQ(pack::DetectImage(image),
                  plus ? pack::ImageKind::Pe32Plus : pack::ImageKind::Pe32);
        std::map<int, std::u16string> strings = {
            {1, u"0"}, {15, u"fifteen"}, {16, u"x"}, {50, u"ミナトリ"}};
        // Blocks hold 16 ids each, so id 50 lies in block 50 / 16 + 1 = 4.
        auto res = pack::BuildStringBlocks(strings, 1041);
        ASSERT_EQ(res.size(), 3u); // blocks 1 (ids 0-15), 2 and 4; none for ids 32-47
        std::string error, how;
        // Adds the icon's resources, id 101 in language 1041, to the same vector that
        // WriteResources then writes.
        ASSERT_TRUE(pack::IconResources(MakeIco(3), 101, 1041, res, error)) << error;
        ASSERT_TRUE(pack::WriteResources(image, res, error, &how)) << error;
        EXPECT_EQ(how, "resources placed in a new last section");
        size_t opt = 0x44 + 20;
        // The data directories start 96 (PE32) or 112 (PE32+) bytes into the optional header. +16
        // and +20 are the third directory, the resources' RVA and size.
        size_t dirs = opt + (plus ? 112 : 96);
        EXPECT_EQ(image[0x46], 2);                 // two sections
        // .text ends at 0x1010, and the section alignment of 0x1000 places the new section at
        // 0x2000.
        EXPECT_EQ(U32(image, dirs + 16), 0x2000u); // resource directory at the new section
        EXPECT_EQ(U32(image, opt + 64), 0u);       // checksum
        std::uint32_t size = U32(image, dirs + 20);
        // SizeOfImage is the new section's RVA plus its size rounded up to 0x1000; e.g. a size of
        // 0x1234 gives 0x2000 + 0x2000 = 0x4000.
        EXPECT_EQ(U32(image, opt + 56), 0x2000u + (size + 0xFFF) / 0x1000 * 0x1000);
        // The file length stays a multiple of the file alignment, 0x200.
        EXPECT_EQ(image.size() % 0x200, 0u);
        EXPECT_EQ(Strings(image), strings);
        EXPECT_EQ(OfType(image, pack::RT_GROUP_ICON_TYPE).size(), 1u);

        // Now the resources are last: a second rewrite reuses their section.
        std::map<int, std::u16string> other = {{2, u"two"}};
        // again holds only one string block. The whole resource set is replaced, so the icon
        // resources of the first write are gone afterwards.
        auto again = pack::BuildStringBlocks(other, 1041);
        ASSERT_TRUE(pack::WriteResources(image, again, error, &how)) << error;
        EXPECT_EQ(how, "resource section rebuilt in place");
        EXPECT_EQ(image[0x46], 2);
        EXPECT_EQ(Strings(image), other);
        EXPECT_TRUE(OfType(image, pack::RT_ICON_TYPE).empty());
    }
}

TEST(PackPe, StubPreparationAndItsRefusals) {
    ScratchDir scratch;
    std::string config = scratch.Host("config.rc");
    WriteHostFile(config, Script(FullTable()));
    Bytes image;
    std::vector<std::string> warnings;
    std::string error;
    pack::StubOptions options;
    options.configPath = config;
    // PrepareStub reads the script at configPath and writes all 50 entries into the stub.
    ASSERT_TRUE(pack::PrepareStub(MinimalPe(false), options, image, warnings, error)) << error;
    auto strings = Strings(image);
    ASSERT_EQ(strings.size(), 50u);
    EXPECT_EQ(strings[3], u"【ミナトリ】");
    EXPECT_EQ(strings[7], u"2:\\SOFTWARE\\Game\\Path");

    WriteHostFile(scratch.Host("bad.ico"), "not an icon");
    options.iconPath = scratch.Host("bad.ico");
    // An unreadable icon fails the whole preparation, even though the table is valid.
    EXPECT_FALSE(pack::PrepareStub(MinimalPe(false), options, image, warnings, error));
    EXPECT_NE(error.find("not an icon file"), std::string::npos) << error;

    // A stub without a table and no --config: kept, with a warning.
    warnings.clear();
    // With empty options nothing is written: the image comes back byte for byte with one warning.
    // create, by contrast, refuses such a stub (see CreateRefusesATableTheProgramWouldFailOn).
    ASSERT_TRUE(pack::PrepareStub(MinimalPe(false), {}, image, warnings, error));
    EXPECT_EQ(image, MinimalPe(false));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("no complete configuration table"), std::string::npos);

    Bytes junk(300, 'x');
    // 300 'x' bytes have neither the MZ header nor a form of Linux program.
    EXPECT_FALSE(pack::PrepareStub(junk, {}, image, warnings, error));
    EXPECT_NE(error.find("neither a Windows nor a Linux program"), std::string::npos);
}

TEST(PackPe, ConfigurationEntriesCheckedLikeTheProgramLoadsThem) {
    // Per case: the entry to change, whether ConfigStrings must succeed, and a piece of the error
    // (on failure) or of the first warning (on success). An empty message means nothing may be
    // said.
    struct Case {
        int id;
        std::string text; // empty: leave the entry out; "\x01": an empty string
        bool ok;
        std::string message;
    } cases[] = {
        {0, "", true, ""},
        {17, "", false, "configuration entry 17 (version range row 1 ToLow) is missing"},
        {9, "\x01", false, "configuration entry 9 (required file) is empty"},
        {4, "😀", false, "entry 4 (program title) has characters with no code page 932 form"},
        {12, "1.2345678", true, ""}, // 9 bytes + NUL fits 10
        {12, "1.23456789", true, "entry 12 (version range row 0 FromHigh) is 10 bytes"},
        {13, "ア.アアア1", true, "is 10 bytes in code page 932"}, // double-byte counted
        {5, std::string(259, 'e'), true, ""},
        {5, std::string(260, 'e'), true, "keeps only the first 259"},
        {3, std::string(1023, 'p'), true, ""},
        {60, "extra", true, "string 60 is not a configuration entry"},
    };
    // Case 0 erases id 0, which FullTable lacks, so it checks the untouched table. For entry 13,
    // each of the four katakana takes 2 bytes in code page 932, so 4 × 2 + '.' + '1' = 10 bytes.
    for (const auto &c : cases) {
        auto table = FullTable();
        if (c.text.empty())
            table.erase(c.id);
        else
            table[c.id] = c.text == "\x01" ? "" : c.text;
        rc::Script script;
        std::string error;
        ASSERT_TRUE(rc::ParseScript(Script(table), script, error)) << error;
        std::map<int, std::u16string> strings;
        std::vector<std::string> warnings;
        // On false the reason is in error; on true, problems that do not stop loading are in
        // warnings.
        bool ok = pack::ConfigStrings(script, strings, warnings, error);
        EXPECT_EQ(ok, c.ok) << c.id << " " << error;
        // Only the first warning is compared.
        std::string said = ok ? (warnings.empty() ? "" : warnings[0]) : error;
        if (c.message.empty()) {
            EXPECT_EQ(said, "") << c.id;
        } else {
            EXPECT_NE(said.find(c.message), std::string::npos) << c.id << ": " << said;
        }
        // Even with the extra id 60 or a cut entry, the result holds exactly the 50 configuration
        // entries.
        if (ok) {
            EXPECT_EQ(strings.size(), 50u);
        }
    }
}

// A PE image whose resource section (RVA 0x2000) holds `tree`, laid out by hand; `extra`
// raw bytes follow the tree in the section.
Bytes PeWithResources(const Bytes &tree, std::size_t extra = 0) {
    Bytes b = MinimalPe(false);
    // The second section header goes right after .text's, at 0x58 + 224 + 40 = 0x160.
    size_t opt = 0x44 + 20, sec = opt + 224 + 40;
    Put(b, 0x46, 2, 2);
    std::memcpy(&b[sec], ".rsrc", 5);
    // The raw size rounds tree plus extra up to 0x200: a 0x104-byte tree gives 0x200, and 0x1000
    // plus 1 MiB gives 0x101000.
    std::uint32_t raw = static_cast<std::uint32_t>((tree.size() + extra + 0x1FF) / 0x200 * 0x200);
    Put(b, sec + 8, raw, 4);
    Put(b, sec + 12, 0x2000, 4);
    Put(b, sec + 16, raw, 4);
    // The raw data starts at 0x400, where MinimalPe's bytes end, and b is extended by raw to hold
    // it. The flags mark initialized data and read.
    Put(b, sec + 20, 0x400, 4);
    Put(b, sec + 36, 0x40000040, 4);
    // The resource directory's RVA and size cover the tree alone; the extra bytes lie past the
    // size it names.
    Put(b, opt + 96 + 16, 0x2000, 4);
    Put(b, opt + 96 + 20, static_cast<std::uint32_t>(tree.size()), 4);
    b.resize(0x400 + raw, 0);
    std::copy(tree.begin(), tree.end(), b.begin() + 0x400);
    return b;
}

// A resource directory at `at` with `ids` numbered entries pointing to `targets` (a
// directory when `subdirectory`, else a data entry).
void Directory(Bytes &tree, size_t at, const std::vector<std::uint32_t> &targets,
               bool subdirectory) {
    // Lays out a 16-byte header with the count in NumberOfIdEntries (offset 14), then 8-byte
    // entries: id i + 1 and an offset from the tree's start, with the high bit set for a
    // subdirectory. tree only grows, never shrinks.
    if (tree.size() < at + 16 + 8 * targets.size())
        tree.resize(at + 16 + 8 * targets.size(), 0);
    Put(tree, at + 14, static_cast<std::uint32_t>(targets.size()), 2);
    for (size_t i = 0; i < targets.size(); ++i) {
        Put(tree, at + 16 + 8 * i, static_cast<std::uint32_t>(i + 1), 4);
        Put(tree, at + 20 + 8 * i, targets[i] | (subdirectory ? 0x80000000u : 0), 4);
    }
}

// Writes the data RVA and size into a 16-byte entry whose other fields stay zero. The RVA counts
// from the image base, so 0x2100 is tree offset 0x100 in the section at 0x2000.
void DataEntry(Bytes &tree, size_t at, std::uint32_t rva, std::uint32_t size) {
    if (tree.size() < at + 16)
        tree.resize(at + 16, 0);
    Put(tree, at, rva, 4);
    Put(tree, at + 4, size, 4);
}

TEST(PackPeHostile, HeadersClaimingRoomThatIsNotThere) {
    // No sections, the (empty) section table ending the file, SizeOfHeaders past the end:
    // the room for a new section header is not there to read or write.
    for (std::uint32_t sizeOfHeaders : {0x1000u, 0x200u}) {
        Bytes b = MinimalPe(false);
        size_t opt = 0x44 + 20;
        // No sections, and the file cut right after the 224-byte optional header (0x138 bytes),
        // where a new section header would have to go. Both SizeOfHeaders values exceed those
        // 0x138 bytes.
        Put(b, 0x46, 0, 2);
        b.resize(opt + 224);
        Put(b, opt + 60, sizeOfHeaders, 4);
        std::vector<pack::Resource> res = pack::BuildStringBlocks({{1, u"0"}}, 1041);
        std::string error;
        EXPECT_FALSE(pack::WriteResources(b, res, error));
        EXPECT_TRUE(error.find("SizeOfHeaders") != std::string::npos ||
                    error.find("no room") != std::string::npos)
            << error;
    }
}

TEST(PackPeHostile, ResourceTreesThatWouldGrowWithoutBound) {
    std::string error;
    std::vector<pack::Resource> res;
    // Three types sharing one name directory.
    Bytes shared;
    // All three type entries lead to the one name directory at 0x40, so walking the tree entry by
    // entry would reach it, and everything below it, three times.
    Directory(shared, 0, {0x40, 0x40, 0x40}, true);
    Directory(shared, 0x40, {0x80}, true);
    Directory(shared, 0x80, {0xC0}, false);
    DataEntry(shared, 0xC0, 0x2100, 4);
    shared.resize(0x104, 0);
    EXPECT_FALSE(pack::ReadResources(PeWithResources(shared), res, error));
    EXPECT_NE(error.find("resource directory shared between entries"), std::string::npos) << error;
    // Three types with their own directories sharing one data entry.
    Bytes leaf;
    // Each type has its own name directory at 0x40, 0x60 and 0x80, leading to its own language
    // directory 0x100 further on (0x140, 0x160, 0x180). Only the last level converges on the data
    // entry at 0x200.
    Directory(leaf, 0, {0x40, 0x60, 0x80}, true);
    for (std::uint32_t d : {0x40u, 0x60u, 0x80u})
        Directory(leaf, d, {d + 0x100}, true);
    for (std::uint32_t d : {0x140u, 0x160u, 0x180u})
        Directory(leaf, d, {0x200}, false);
    DataEntry(leaf, 0x200, 0x2300, 4);
    leaf.resize(0x304, 0);
    EXPECT_FALSE(pack::ReadResources(PeWithResources(leaf), res, error));
    EXPECT_NE(error.find("resource data entry shared between entries"), std::string::npos) << error;
    // Forty languages of one name, each its own data entry over the same 1 MiB.
    Bytes big;
    std::vector<std::uint32_t> entries;
    // Entries at 0x400, 0x410, and so on, 16 bytes apart, the size of one data entry. All cover
    // RVA 0x3000, tree offset 0x1000, where the extra 1 MiB lies. Forty of them would yield 40 MiB
    // from 1 MiB of file.
    for (std::uint32_t i = 0; i < 40; ++i)
        entries.push_back(0x400 + 16 * i);
    Directory(big, 0, {0x20}, true);
    Directory(big, 0x20, {0x40}, true);
    Directory(big, 0x40, entries, false);
    for (std::uint32_t e : entries)
        DataEntry(big, e, 0x2000 + 0x1000, 1u << 20);
    big.resize(0x1000, 0);
    EXPECT_FALSE(pack::ReadResources(PeWithResources(big, 1u << 20), res, error));
    EXPECT_NE(error.find("more than a program carries"), std::string::npos) << error;
    // The same tree with one language is read.
    Bytes one;
    Directory(one, 0, {0x20}, true);
    Directory(one, 0x20, {0x40}, true);
    Directory(one, 0x40, {0x80}, false);
    DataEntry(one, 0x80, 0x2000 + 0x1000, 1u << 20);
    one.resize(0x1000, 0);
    // A single data entry over the same MiB is accepted, so the refusal above comes from the forty
    // copies and not from the size of one.
    ASSERT_TRUE(pack::ReadResources(PeWithResources(one, 1u << 20), res, error)) << error;
    EXPECT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].data.size(), 1u << 20);
}

namespace {

struct Outcome {
    int code;
    std::string out, err;
};

// Runs RunPack in this process with both output streams captured as text.
Outcome Pack(const std::vector<std::string> &args) {
    std::ostringstream out, err;
    int code = pack::RunPack(args, out, err);
    return {code, out.str(), err.str()};
}

} // namespace

TEST(PackPeConfig, CreateRefusesATableTheProgramWouldFailOn) {
    ScratchDir scratch;
    WriteBytes(scratch.Host("stub.exe"), MinimalPe(false));
    fs::create_directories(scratch.Host("files"));
    WriteHostFile(scratch.Host("files/a.txt"), "a");
    // The shipped script is edited by exact text replacement. replaced reports a text it cannot
    // find through EXPECT.
    auto shipped = ReadHostFile(REPO + "/resources/config.rc");
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string text = shipped;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        return text;
    };
    // The shipped table as it is, and with a version entry and a locator the program
    // would fail on only when the player runs it (the row of that entry can then upgrade
    // nothing, a third finding).
    WriteHostFile(scratch.Host("good.rc"), shipped);
    // The text "    8, \"2:" is 10 characters (4 spaces, 8, comma, space, quote, 2, colon), so
    // exactly that prefix becomes its form with 9. Its position is looked up in shipped, not in
    // the edited text.
    WriteHostFile(scratch.Host("bad.rc"),
                  replaced("    12, \"1.04\"", "    12, \"2.1.0\"")
                      .replace(shipped.find("    8, \"2:"), 10, "    8, \"9:"));
    Outcome r =
        Pack({"create", "--stub", scratch.Host("stub.exe"), "--config", scratch.Host("bad.rc"),
              "-o", scratch.Host("OUT.exe"), scratch.Host("files")});
    // Exit 1 with three findings, and no output file is left behind.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("configuration table would fail on the player's machine (3 entries)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("configuration entry 8 (installed version locator) \"9:\\SOFTWARE"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("configuration entry 12 (version range row 0 FromHigh) \"2.1.0\" is not "
                         "a version"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(HostFileExists(scratch.Host("OUT.exe")));

    // The shipped table passes, and config show then reads entry 4 back from the written string
    // resources.
    r = Pack({"create", "--stub", scratch.Host("stub.exe"), "--config", scratch.Host("good.rc"),
              "-o", scratch.Host("OUT.exe"), scratch.Host("files")});
    ASSERT_EQ(r.code, 0) << r.err;
    r = Pack({"config", "show", scratch.Host("OUT.exe")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("from the string resources (language 1041)"), std::string::npos);
    EXPECT_NE(r.out.find("  4  program title                       "
                         "\"【ミナトリ バージョンアッププログラム】\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("checks: the program reads every entry as intended"), std::string::npos);
    // A stub without a table is refused: the program would end silently.
    r = Pack({"create", "--stub", scratch.Host("stub.exe"), "-o", scratch.Host("OUT2.exe"),
              scratch.Host("files")});
    // Without --config the stub has no table, and create refuses it with exit 1.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("configuration entry 1 (mode) is missing"), std::string::npos) << r.err;
}

TEST(PackPeConfig, ShowsTheTableALinuxBuildCarries) {
    // On the Linux build, config show reports the table compiled into it. In the JSON output,
    // entry 8's backslashes appear doubled.
    Outcome r = Pack({"config", "show", "--json", RIVAR_HOST_PROGRAM});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"source\": \"the table the Linux program was built with\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"id\": 8, \"role\": \"installed version locator\", \"text\": "
                         "\"2:\\\\SOFTWARE\\\\VELLACOR\\\\R5UDO\\\\1.0\\\\VER\"}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"findings\": []"), std::string::npos) << r.out;
    // /dev/null is not a program, so config show fails with exit 1.
    r = Pack({"config", "show", "/dev/null"});
    EXPECT_EQ(r.code, 1);
}

// With MinGW installed: stubs built by the resource compiler and linker, rewritten by us,
// against a stub built from the same script.
class PackPeMingw : public ::testing::TestWithParam<std::string> {};

TEST_P(PackPeMingw, RewrittenStubMatchesOneBuiltFromTheScript) {
    // A tool prefix such as /usr/bin/i686-w64-mingw32-. Both windres and gcc must exist, else the
    // test is skipped.
    std::string prefix = "/usr/bin/" + GetParam() + "-w64-mingw32-";
    if (!fs::exists(prefix + "windres") || !fs::exists(prefix + "gcc"))
        GTEST_SKIP() << "MinGW for " << GetParam() << " is not installed";
    ScratchDir scratch;
    auto sh = [&](const std::string &cmd) {
        // Each command runs in the scratch folder with its output in log.txt. A failure is
        // recorded together with that log and answers false, so a failed build ends the test
        // early.
        int rc = std::system(("cd " + scratch.host + " && " + cmd + " >log.txt 2>&1").c_str());
        EXPECT_EQ(rc, 0) << cmd << "\n" << ReadHostFile(scratch.Host("log.txt"));
        return rc == 0;
    };
    WriteHostFile(scratch.Host("main.c"), "int main(void) { return 0; }\n");
    WriteBytes(scratch.Host("game.ico"), MakeIco(5));
    WriteBytes(scratch.Host("old.ico"), MakeIco(9));
    // The shipped configuration script with the publisher's icon.
    std::string config = ReadHostFile(REPO + "/resources/config.rc");
    // "\"rivar.ico\"" is 11 characters with its quotes, so exactly the quoted name is swapped.
    size_t icon = config.find("\"rivar.ico\"");
    ASSERT_NE(icon, std::string::npos);
    config.replace(icon, 11, "\"game.ico\"");
    WriteHostFile(scratch.Host("config.rc"), config);
    // The stub to rewrite: an English table (with ids beyond 50) and another icon.
    WriteHostFile(scratch.Host("old.rc"), "LANGUAGE 9, 1\n101 ICON \"old.ico\"\n7 ICON "
                                          "\"old.ico\"\nSTRINGTABLE\nBEGIN\n1, \"one\"\n"
                                          "99, \"ninety-nine\"\nEND\n");
    // ref.exe, built from the shipped script, is the expected result. old.exe and last.exe are two
    // stubs from old.rc linked with different options, so PrepareStub meets two layouts.
    if (!sh(prefix + "windres config.rc -O coff -o config.o") ||
        !sh(prefix + "windres old.rc -O coff -o old.o") ||
        !sh(prefix + "gcc -s main.c config.o -o ref.exe") ||
        !sh(prefix + "gcc main.c old.o -o old.exe") ||
        !sh(prefix + "gcc -s main.c old.o -Wl,--disable-dynamicbase,--disable-reloc-section -o "
                     "last.exe"))
        return;
    Bytes ref = ReadBytes(scratch.Host("ref.exe"));
    for (const char *stubName : {"old.exe", "last.exe"}) {
        SCOPED_TRACE(stubName);
        pack::StubOptions options;
        options.configPath = scratch.Host("config.rc");
        // The icon given, or found through the script's ICON statement.
        if (stubName == std::string("old.exe"))
            options.iconPath = scratch.Host("game.ico");
        Bytes image;
        std::vector<std::string> warnings;
        std::string error;
        ASSERT_TRUE(
            pack::PrepareStub(ReadBytes(scratch.Host(stubName)), options, image, warnings, error))
            << error;
        // Both rewrites must pass without any warning.
        EXPECT_EQ(warnings, std::vector<std::string>{});
        EXPECT_EQ(pack::DetectImage(image),
                  GetParam() == "i686" ? pack::ImageKind::Pe32 : pack::ImageKind::Pe32Plus);
        // Both images are read the same way. Equal maps of 50 entries mean old.rc's entries 1 and
        // 99 left no trace.
        auto ours = Strings(image, 0xFFFF), theirs = Strings(ref, 0xFFFF);
        EXPECT_EQ(ours.size(), 50u);
        EXPECT_EQ(ours, theirs);
        // Each entry gives LoadStringA the same code page 932 bytes as the script's text.
        auto loaded = cp932::FromUtf16(ours[4]);
        auto expected = cp932::FromUtf8("【ミナトリ バージョンアッププログラム】");
        ASSERT_TRUE(loaded && expected);
        EXPECT_EQ(*loaded, *expected);
        // For strings and both icon types, the count, names, languages and data must match ref in
        // tree order, so old.rc's icon 7 and its English resources are gone.
        for (std::uint16_t type :
             {pack::RT_STRING_TYPE, pack::RT_ICON_TYPE, pack::RT_GROUP_ICON_TYPE}) {
            auto a = OfType(image, type), b = OfType(ref, type);
            ASSERT_EQ(a.size(), b.size()) << type;
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].name, b[i].name) << type;
                EXPECT_EQ(a[i].language, b[i].language) << type;
                EXPECT_EQ(a[i].data, b[i].data) << type;
            }
        }
        // The linker's tools still read the rewritten image.
        WriteBytes(scratch.Host("out.exe"), image);
        // objdump -h must parse the rewritten section table.
        EXPECT_TRUE(sh(prefix + "objdump -h out.exe"));
    }
}

// One run per architecture: i686 must give PE32 and x86_64 PE32+.
INSTANTIATE_TEST_SUITE_P(Arch, PackPeMingw, ::testing::Values("i686", "x86_64"));

} // namespace

namespace {

// Appends zero padding and a certificate table to `file` and names it in the security
// directory, as a signing tool does.
Bytes Signed(Bytes file, bool plus, unsigned padding) {
    // Padding comes first, then the certificate table at the new end. The security directory, the
    // fifth data directory (128 or 144 bytes into the optional header at 0x58), holds the table's
    // file offset and its length of 48.
    file.insert(file.end(), padding, 0);
    size_t entry = 0x58 + (plus ? 144 : 128);
    Put(file, entry, static_cast<std::uint32_t>(file.size()), 4);
    Put(file, entry + 4, 48, 4);
    // A nonzero checksum at 0x58 + 64, so clearing it is visible.
    Put(file, 0x58 + 64, 0xABCD, 4); // the signer's checksum
    // Certificate bytes 0x30 to 0x5F.
    for (int i = 0; i < 48; ++i)
        file.push_back(static_cast<std::uint8_t>(0x30 + i));
    return file;
}

} // namespace

TEST(PackPe, SignedStubsLoseTheirSignature) {
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        Bytes plain = MinimalPe(plus);
        Bytes unsignedStub = plain;
        // The expected result is the plain image with its checksum at 0.
        Put(unsignedStub, 0x58 + 64, 0, 4); // stripping also clears the checksum
        std::string error;
        // With 0 or 3 bytes of padding, the padding stays in place and only the table goes.
        for (unsigned padding : {0u, 3u}) {
            Bytes stub = Signed(plain, plus, padding);
            ASSERT_TRUE(pack::StripSignature(stub, error)) << error;
            Bytes expected = unsignedStub;
            expected.insert(expected.end(), padding, 0); // no trailer before it: kept
            EXPECT_EQ(stub, expected);
        }
        Bytes notSigned = plain;
        // An unsigned image answers false with an empty error: nothing to strip, not a failure.
        EXPECT_FALSE(pack::StripSignature(notSigned, error));
        EXPECT_TRUE(error.empty());

        // A signed update given to create --replace: signature, padding and archive go.
        std::string image(plain.begin(), plain.end());
        // An update whose stub is plain, then signed with 4 bytes of padding. With replace set,
        // PrepareStub must take back the bare stub and warn that it was signed.
        std::string update =
            rivar::writer::BuildArchive(image, {rivar::writer::MakeDeleteRecord("OLD.DAT")}, {});
        Bytes signedUpdate = Signed(Bytes(update.begin(), update.end()), plus, 4);
        pack::StubOptions options;
        options.replace = true;
        Bytes out;
        std::vector<std::string> warnings;
        ASSERT_TRUE(pack::PrepareStub(signedUpdate, options, out, warnings, error)) << error;
        EXPECT_EQ(out, unsignedStub);
        ASSERT_FALSE(warnings.empty());
        EXPECT_NE(warnings[0].find("signed"), std::string::npos) << warnings[0];

        // A table that does not end the file is refused.
        Bytes broken = Signed(plain, plus, 0);
        broken.push_back(1);
        EXPECT_FALSE(pack::PrepareStub(broken, options, out, warnings, error));
        EXPECT_NE(error.find("signature is malformed"), std::string::npos) << error;
    }
}
