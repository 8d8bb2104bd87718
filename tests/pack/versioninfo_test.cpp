// The update program's version information: the resource's layout against the resource
// compiler's, what create writes into it, what list prints, and malformed resources.
#include "pack/pack.h"
#include "pack/text.h"
#include "pack/versioninfo.h"
#include "support/world.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using pack::Bytes;
using pack::VersionNumbers;

namespace {

// Three parent_path steps climb from this file through tests/pack and tests to the folder that
// holds resources/, which the MinGW test reads from.
const std::string REPO = fs::path(__FILE__).parent_path().parent_path().parent_path().string();

// Writes the low n bytes of v at b[at] in little-endian order, the byte order of every PE field;
// at + n must stay within b.
void Put(Bytes &b, size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A PE32 image with one code section and nothing else.
Bytes MinimalPe() {
    // 0x400 zero bytes: the headers fill the first 0x200 and the single section's raw data the
    // next 0x200, as the size-of-headers, raw size and raw pointer fields below state.
    Bytes b(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // Offset 0x3C holds the position of the PE signature, here 0x40, so the COFF header starts
    // four bytes later at 0x44.
    Put(b, 0x3C, 0x40, 4);
    b[0x40] = 'P';
    b[0x41] = 'E';
    // The optional header follows the 20-byte COFF header, so opt is 0x58.
    size_t coff = 0x44, opt = coff + 20;
    Put(b, coff, 0x14C, 2);
    Put(b, coff + 2, 1, 2);
    // 224 is the size of a PE32 optional header with the 16 data directories counted at opt + 92,
    // so the section table begins at opt + 224.
    Put(b, coff + 16, 224, 2);
    Put(b, opt, 0x10B, 2);
    Put(b, opt + 32, 0x1000, 4);
    Put(b, opt + 36, 0x200, 4);
    // A size of image of 0x2000 covers the header page and the one section mapped at 0x1000 with
    // section alignment 0x1000.
    Put(b, opt + 56, 0x2000, 4);
    Put(b, opt + 60, 0x200, 4);
    Put(b, opt + 92, 16, 4);
    size_t sec = opt + 224;
    // Only five name bytes are copied; the rest of the eight-byte name field stays zero from the
    // initial fill.
    std::memcpy(&b[sec], ".text", 5);
    Put(b, sec + 8, 0x10, 4);
    Put(b, sec + 12, 0x1000, 4);
    Put(b, sec + 16, 0x200, 4);
    Put(b, sec + 20, 0x200, 4);
    Put(b, sec + 36, 0x60000020, 4);
    return b;
}

Bytes ToBytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// A configuration script: the shipped table with some entries replaced.
std::string Config(const std::map<int, std::string> &changes = {}) {
    // An ordered map, so the script lists ids in ascending order whatever order the changes come
    // in.
    std::map<int, std::string> t;
    for (int id = 1; id <= 50; ++id)
        t[id] = "\\\\";
    t[1] = "0";
    t[2] = "K5RIVAR";
    t[3] = "【ミナトリ】";
    t[4] = "【ミナトリ バージョンアッププログラム】";
    t[5] = "R5UDO";
    t[6] = "r5udo";
    t[7] = "2:\\\\SOFTWARE\\\\MAKER\\\\GAME\\\\Path";
    t[8] = "2:\\\\SOFTWARE\\\\MAKER\\\\GAME\\\\VER";
    t[11] = "1.00";
    t[12] = "1.04";
    t[13] = "1.04";
    t[14] = "1.99";
    // Changes are applied after the defaults, so they replace shipped entries or add new ids.
    for (const auto &[id, text] : changes)
        t[id] = text;
    std::string s = "#pragma code_page(65001)\nLANGUAGE 0x11, 0x01\nSTRINGTABLE\nBEGIN\n";
    for (const auto &[id, text] : t)
        s += "  " + std::to_string(id) + ", \"" + text + "\"\n";
    return s + "END\n";
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions work only in functions returning
// void; on failure it returns whatever info holds, and callers check it with ASSERT_TRUE.
std::optional<pack::VersionInfo> VersionOf(const Bytes &image) {
    std::vector<pack::Resource> resources;
    std::string error;
    EXPECT_TRUE(pack::ReadResources(image, resources, error)) << error;
    std::optional<pack::VersionInfo> info;
    EXPECT_TRUE(pack::FindVersionInfo(resources, info, error)) << error;
    return info;
}

// "(absent)" tells a missing key apart from a key whose value is empty, which must come back as
// "".
std::string Str(const pack::VersionInfo &info, const std::u16string &key) {
    const std::u16string *v = info.Find(key);
    return v ? pack::Utf16ToUtf8(*v) : "(absent)";
}

// A version resource of every kind of entry: fixed part, two string tables (one with an
// empty value), translations and a block of another name.
pack::VersionInfo Sample() {
    pack::VersionInfo info;
    info.fileVersion = {1, 2, 3, 4};
    info.productVersion = {5, 6, 7, 8};
    // "Empty" with an empty value checks that a zero-length value survives building and parsing.
    info.tables.push_back({u"041104B0", {{u"FileDescription", u"ミナトリ 更新"}, {u"Empty", u""}}});
    info.tables.push_back({u"040904B0", {{u"ProductName", u"rivar"}}});
    // Each translation packs the language in the low word and the code page in the high word:
    // 0x04B00411 is language 0x0411 with code page 0x04B0 (1200), matching the table key
    // "041104B0".
    info.translations = {0x04B00411, 0x04B00409};
    return info;
}

TEST(PackVersionInfo, BuiltResourceParsesBackAndSurvivesDamage) {
    pack::VersionInfo info = Sample();
    Bytes data;
    std::string error;
    ASSERT_TRUE(pack::BuildVersionInfo(info, data, error)) << error;
    // The root block's first two bytes are its little-endian total length, which must equal the
    // whole buffer.
    EXPECT_EQ(data[0] | (data[1] << 8), data.size()); // the root's length is the whole
    pack::VersionInfo back;
    ASSERT_TRUE(pack::ParseVersionInfo(data, back, error)) << error;
    EXPECT_EQ(back.fileVersion, info.fileVersion);
    EXPECT_EQ(back.productVersion, info.productVersion);
    ASSERT_EQ(back.tables.size(), 2u);
    EXPECT_EQ(back.tables[0].key, u"041104B0");
    EXPECT_EQ(back.tables[0].strings, info.tables[0].strings);
    EXPECT_EQ(back.tables[1].strings, info.tables[1].strings);
    EXPECT_EQ(back.translations, info.translations);
    // Building the parsed result must reproduce the same bytes, so parse and build lose nothing
    // between them.
    Bytes again;
    ASSERT_TRUE(pack::BuildVersionInfo(back, again, error));
    EXPECT_EQ(again, data);

    // Every shortened copy and copies with bytes changed are either read or refused; none
    // is read past its end (the sanitizers watch).
    for (size_t n = 0; n < data.size(); ++n) {
        // n runs from zero to one byte short of the whole, so a cut falls inside every field.
        Bytes cut(data.begin(), data.begin() + n);
        // Only memory safety is checked here; whether each parse succeeds is not asserted.
        pack::ParseVersionInfo(cut, back, error);
    }
    // A fixed seed makes the 3000 damaged copies the same on every run.
    std::mt19937 random(12);
    for (int round = 0; round < 3000; ++round) {
        Bytes damaged = data;
        // Rounds change one to four bytes in turn (1 + round % 4); a position may be hit twice.
        for (int k = 0; k < 1 + round % 4; ++k)
            damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        pack::ParseVersionInfo(damaged, back, error);
    }

    struct Case {
        const char *what;
        size_t at;
        std::uint8_t value;
        const char *message;
    } cases[] = {
        {"root longer than the data", 1, 0x7F, "bad length"},
        {"root length below a header", 0, 4, "bad length"},
        {"root key", 6, 'X', "not VS_VERSION_INFO"},
        {"fixed part's signature", 40, 0, "bad fixed part"},
    };
    // Offset 6 is the first UTF-16 unit of the root key, and offset 40 the first byte of the fixed
    // part's signature, just after the root header and key.
    for (const auto &c : cases) {
        Bytes damaged = data;
        damaged[c.at] = c.value;
        // For the byte-0 case the high length byte is cleared too, so the length is exactly 4,
        // shorter than the six-byte block header; the 0x7F case at byte 1 makes the length at
        // least 0x7F00, far beyond the data.
        if (c.at == 0)
            damaged[1] = 0;
        // Cleared so that a message from an earlier parse cannot satisfy the find below.
        error.clear();
        EXPECT_FALSE(pack::ParseVersionInfo(damaged, back, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    // A string table's length that runs past its parent.
    Bytes damaged = data;
    // 40 is the 6-byte header plus "VS_VERSION_INFO" with its terminator as 16 UTF-16 units (32
    // bytes), padded from 38 to a four-byte boundary; 52 is the fixed part; 36 is the 6-byte
    // header plus "StringFileInfo" and terminator as 15 units (30 bytes).
    size_t table = 40 + 52 + 36; // root header and key, fixed part, StringFileInfo's head
    // Byte 6 of the table block is the first character of its key "041104B0", confirming the
    // offset lands on the first string table.
    ASSERT_EQ(damaged[table + 6], '0');
    // 0xFFF0 runs past both the remaining data and the StringFileInfo block that contains the
    // table.
    Put(damaged, table, 0xFFF0, 2);
    EXPECT_FALSE(pack::ParseVersionInfo(damaged, back, error));
    EXPECT_NE(error.find("bad length"), std::string::npos) << error;

    // Too large for the 16-bit lengths.
    info.tables[0].strings.emplace_back(u"Huge", std::u16string(40000, u'x'));
    // data is reused as output; only the refusal and its message are checked.
    EXPECT_FALSE(pack::BuildVersionInfo(info, data, error));
    EXPECT_NE(error.find("64 KiB"), std::string::npos);
}

TEST(PackVersionInfo, VersionNumbersAndTargetVersion) {
    struct Numbers {
        const char *text;
        std::optional<VersionNumbers> numbers;
    } numbers[] = {
        {"1.4.2.7", VersionNumbers{1, 4, 2, 7}},
        {"1.04", VersionNumbers{1, 4, 0, 0}},
        {"7", VersionNumbers{7, 0, 0, 0}},
        {"65535.0.0.65535", VersionNumbers{65535, 0, 0, 65535}},
        {"65536", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..2", std::nullopt},
        {"1.2.", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"1.a", std::nullopt},
        {"000001", std::nullopt},
    };
    for (const auto &c : numbers)
        EXPECT_EQ(pack::ParseVersionNumbers(c.text), c.numbers) << c.text;

    // The given rows go in first, then "\\" for every id from 11 to 50 left out, since emplace
    // never replaces an existing key.
    auto table = [](std::map<int, std::u16string> rows) {
        for (int id = 11; id <= 50; ++id)
            rows.emplace(id, u"\\");
        return rows;
    };
    std::vector<std::u16string> others;
    // The first row with a target version: row 1 here, row 0 has none.
    auto found = pack::TargetVersion(table({{17, u"1.05"}, {21, u"1.07"}, {25, u"1.05"}}), &others);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, 1);
    EXPECT_EQ(found->second, u"1.05");
    EXPECT_EQ(others, std::vector<std::u16string>{u"1.07"});
    // Version strings as the program reads them: a two-digit one may be followed by a
    // double-byte character, not by a blank or a letter.
    struct Target {
        std::u16string text;
        bool found;
    } targets[] = {{u"1.0", true},   {u"1.0ア", true}, {u"1.045", true}, {u"1.0 ", false},
                   {u"1.0a", false}, {u"10.0", false}, {u".5", false},   {u"\\", false}};
    for (const auto &c : targets)
        EXPECT_EQ(pack::TargetVersion(table({{13, c.text}}), nullptr).has_value(), c.found)
            << pack::Utf16ToUtf8(c.text);
}

// Each test gets a fresh scratch folder with a stub that has no resources, the shipped
// configuration, a folder with one file to pack and the output path; the output's base name
// minatori-104 is what an asterisk in the table expands to.
class PackVersionCreate : public ::testing::Test {
  protected:
    void SetUp() override {
        stub = scratch.Host("stub.exe");
        Bytes image = MinimalPe();
        WriteHostFile(stub, std::string(image.begin(), image.end()));
        config = scratch.Host("config.rc");
        WriteHostFile(config, Config());
        folder = scratch.Host("files");
        fs::create_directories(folder);
        WriteHostFile(folder + "/readme.txt", "hello\n");
        out = scratch.Host("minatori-104.exe");
    }
    struct Result {
        int code;
        std::string out, err;
    };
    // Runs the command in-process with captured streams and returns the exit code and both
    // outputs.
    Result Pack(std::vector<std::string> args) {
        std::ostringstream o, e;
        int code = pack::RunPack(args, o, e);
        return {code, o.str(), e.str()};
    }
    Result Create(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"create", "--stub", stub, "--config", config,
                                         "--tz",   "UTC",    "-o", out,        "--force"};
        // Extra options go in before the folder, which stays the last argument.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(folder);
        return Pack(args);
    }
    ScratchDir scratch;
    std::string stub, config, folder, out;
};

TEST_F(PackVersionCreate, FilledFromTheTableAndTheOptions) {
    // Without options: product name, description (the program title) and both versions
    // from the table; the stub had no version information, so it gets one.
    Result r = Create();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // ReadHostFile returns the image as a string; ToBytes turns it back into bytes for the
    // resource reader.
    auto info = VersionOf(ToBytes(ReadHostFile(out)));
    ASSERT_TRUE(info);
    EXPECT_EQ(Str(*info, u"ProductName"), "【ミナトリ】");
    EXPECT_EQ(Str(*info, u"FileDescription"), "【ミナトリ バージョンアッププログラム】");
    EXPECT_EQ(Str(*info, u"ProductVersion"), "1.04");
    EXPECT_EQ(Str(*info, u"FileVersion"), "1.04");
    EXPECT_EQ(Str(*info, u"CompanyName"), "(absent)");
    EXPECT_EQ(info->productVersion, (VersionNumbers{1, 4, 0, 0}));
    EXPECT_EQ(info->fileVersion, (VersionNumbers{1, 4, 0, 0}));
    // The one translation created pairs language 0x0411 with code page 1200.
    EXPECT_EQ(info->translations, std::vector<std::uint32_t>{0x04B00411});

    // The options; the table's strings cut at a control character, an asterisk expanded
    // to the output's base name; the target from the first row that has one.
    WriteHostFile(config, Config({{3, "*の製品\\r\\nremark"},
                                  {11, "\\\\"},
                                  {12, "\\\\"},
                                  {13, "\\\\"},
                                  {14, "\\\\"},
                                  {15, "1.04"},
                                  {16, "1.06"},
                                  {17, "1.06"},
                                  {18, "1.99"}}));
    // --description replaces the title from id 4, --company adds CompanyName, and --file-version
    // sets both the FileVersion string and the fixed file version, while the product version still
    // comes from the table.
    r = Create({"--company", "ヴェラコール", "--description", "ミナトリ 1.06 更新",
                "--file-version", "2.0.1.30"});
    ASSERT_EQ(r.code, 0) << r.err;
    info = VersionOf(ToBytes(ReadHostFile(out)));
    ASSERT_TRUE(info);
    EXPECT_EQ(Str(*info, u"ProductName"), "minatori-104の製品");
    EXPECT_EQ(Str(*info, u"FileDescription"), "ミナトリ 1.06 更新");
    EXPECT_EQ(Str(*info, u"CompanyName"), "ヴェラコール");
    EXPECT_EQ(Str(*info, u"ProductVersion"), "1.06");
    EXPECT_EQ(Str(*info, u"FileVersion"), "2.0.1.30");
    EXPECT_EQ(info->productVersion, (VersionNumbers{1, 6, 0, 0}));
    EXPECT_EQ(info->fileVersion, (VersionNumbers{2, 0, 1, 30}));

    // list prints it, as text and as JSON.
    r = Pack({"list", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("version information (041104B0):\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  CompanyName      ヴェラコール\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  fixed file version 2.0.1.30, product version 1.6.0.0\n"),
              std::string::npos)
        << r.out;
    r = Pack({"list", "--json", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"versionInfo\": {\"fileVersion\": \"2.0.1.30\", \"productVersion\": "
                         "\"1.6.0.0\", \"table\": \"041104B0\", \"strings\": {"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"ProductVersion\": \"1.06\""), std::string::npos) << r.out;
}

TEST_F(PackVersionCreate, StubEntriesKeptAndRowsThatDisagreeWarned) {
    // A stub with its own version information: the entries create does not fill stay, the
    // others are replaced in every string table.
    pack::VersionInfo own = Sample();
    // create fills neither entry without options, so both must survive.
    own.tables[0].strings.emplace_back(u"InternalName", u"rivar");
    own.tables[0].strings.emplace_back(u"CompanyName", u"Stub maker");
    pack::Resource r;
    // Version type, name 1 and language 1041 (0x0411) put the block where create looks for a
    // stub's version resource.
    r.type.id = pack::RT_VERSION_TYPE;
    r.name.id = 1;
    r.language = 1041;
    std::string error;
    ASSERT_TRUE(pack::BuildVersionInfo(own, r.data, error));
    Bytes image = MinimalPe();
    ASSERT_TRUE(pack::WriteResources(image, {r}, error)) << error;
    WriteHostFile(stub, std::string(image.begin(), image.end()));

    // Rows 0, 1 and 2 name 1.04 (id 13), 1.05 (id 17) and 1.07 (id 21); the first row wins and the
    // warning lists all three.
    WriteHostFile(config, Config({{15, "1.04"},
                                  {16, "1.05"},
                                  {17, "1.05"},
                                  {18, "1.99"},
                                  {19, "1.05"},
                                  {20, "1.06"},
                                  {21, "1.07"},
                                  {22, "1.99"}}));
    Result result = Create();
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.err.find("warning: the range table names more than one target version "
                              "(1.04, 1.05, 1.07); the product version is row 0's 1.04"),
              std::string::npos)
        << result.err;
    auto info = VersionOf(ToBytes(ReadHostFile(out)));
    ASSERT_TRUE(info);
    // Both string tables of the stub remain, and ProductName is replaced in the second one as
    // well.
    ASSERT_EQ(info->tables.size(), 2u);
    EXPECT_EQ(Str(*info, u"InternalName"), "rivar");
    EXPECT_EQ(Str(*info, u"CompanyName"), "Stub maker");
    EXPECT_EQ(Str(*info, u"Empty"), "");
    EXPECT_EQ(Str(*info, u"ProductVersion"), "1.04");
    EXPECT_EQ(info->tables[1].strings.front().first, u"ProductName");
    EXPECT_EQ(pack::Utf16ToUtf8(info->tables[1].strings.front().second), "【ミナトリ】");
    // The stub's two translations are kept unchanged.
    EXPECT_EQ(info->translations, own.translations);

    // Built again on its own output (--replace) with nothing new: the image stays the same.
    std::string first = ReadHostFile(out);
    std::string again = scratch.Host("again.exe");
    // The output becomes the stub, given without --config or --force; the rebuilt image must equal
    // it byte for byte, so a second pass changes nothing.
    result = Pack({"create", "--stub", out, "--replace", "--tz", "UTC", "-o", again, folder});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(ReadHostFile(again), first);
}

TEST_F(PackVersionCreate, Refusals) {
    std::string elf = scratch.Host("linux-stub");
    // "\x7F" and "ELF" are split so the hex escape cannot swallow the E; length 4 keeps the four
    // signature bytes, followed by 200 filler bytes.
    WriteHostFile(elf, std::string("\x7F"
                                   "ELF",
                                   4) +
                           std::string(200, '\x01'));
    // Bad option values are expected to exit with 2, refused input with 1.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {"file version with five numbers",
         {"--file-version", "1.2.3.4.5"},
         2,
         "--file-version needs one to four numbers"},
        {"file version beyond 65535", {"--file-version", "1.70000"}, 2, "--file-version needs"},
        {"company in a Linux stub", {"--stub", elf, "--company", "X"}, 1, "Windows stubs only"},
        {"description not UTF-8", {"--description", "\xFF"}, 1, "need UTF-8 text"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        // --stub cases build their own command line around the ELF stub, with no --config or --tz,
        // and skip the case's first two entries because --stub and its path are already in place.
        if (c.args[0] == "--stub") {
            args = {"create", "--stub", elf, "-o", out, "--force"};
            args.insert(args.end(), c.args.begin() + 2, c.args.end());
            args.push_back(folder);
        } else {
            // The other cases run through Create with the usual stub and configuration.
            Result r = Create(c.args);
            EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
            continue;
        }
        Result r = Pack(args);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    }
    // --help writes to the output stream, and its text names the option with its value
    // placeholder.
    EXPECT_NE(Pack({"create", "--help"}).out.find("--file-version V"), std::string::npos);
}

// With MinGW installed: the resource the resource compiler builds from the program's own
// version block reads back and is rebuilt byte for byte.
TEST(PackVersionInfoMingw, MatchesTheResourceCompiler) {
    std::string prefix = "/usr/bin/i686-w64-mingw32-";
    if (!fs::exists(prefix + "windres") || !fs::exists(prefix + "gcc"))
        GTEST_SKIP() << "MinGW is not installed";
    ScratchDir scratch;
    // The program's resource script, with its manifest and configuration left out.
    std::string script = ReadHostFile(REPO + "/resources/rivar.rc.in");
    // The block runs from the LANGUAGE line before resource 1 to the first "\nEND\n" after it; end
    // + 5 keeps those five characters.
    size_t begin = script.find("LANGUAGE 0x11, 0x01\n1 VERSIONINFO");
    ASSERT_NE(begin, std::string::npos);
    size_t end = script.find("\nEND\n", begin);
    ASSERT_NE(end, std::string::npos);
    std::string block = script.substr(begin, end + 5 - begin);
    // And a block with Japanese text and an empty value, as create may write.
    std::string japanese = "#pragma code_page(65001)\nLANGUAGE 0x11, 0x01\n2 VERSIONINFO\n"
                           "FILEVERSION 1, 2, 3, 4\nPRODUCTVERSION 1, 4, 0, 0\nBEGIN\n"
                           "BLOCK \"StringFileInfo\"\nBEGIN\nBLOCK \"041104B0\"\nBEGIN\n"
                           "VALUE \"ProductName\", \"【ミナトリ】\"\nVALUE \"CompanyName\", \"\"\n"
                           "VALUE \"FileVersion\", \"1.2.3.4\"\nEND\nEND\nBLOCK \"VarFileInfo\"\n"
                           "BEGIN\nVALUE \"Translation\", 0x411, 1200\nEND\nEND\n";
    // Both blocks go in one script, so the linked image holds version resources 1 and 2.
    WriteHostFile(scratch.Host("v.rc"), block + "\n" + japanese);
    WriteHostFile(scratch.Host("main.c"), "int main(void) { return 0; }\n");
    // In the scratch folder, windres compiles the script to a COFF object and gcc links it with an
    // empty main into a stripped image; std::system returns 0 only when the whole chain succeeds.
    std::string cmd = "cd " + scratch.host + " && " + prefix + "windres v.rc -O coff -o v.o && " +
                      prefix + "gcc -s main.c v.o -o v.exe >log.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadHostFile(scratch.Host("log.txt"));
    std::vector<pack::Resource> resources;
    std::string error;
    ASSERT_TRUE(pack::ReadResources(ToBytes(ReadHostFile(scratch.Host("v.exe"))), resources, error))
        << error;
    // Counting version resources makes the test fail if the compiler dropped one or produced an
    // extra one.
    int seen = 0;
    for (const auto &r : resources) {
        if (r.type.id != pack::RT_VERSION_TYPE)
            continue;
        ++seen;
        pack::VersionInfo info;
        ASSERT_TRUE(pack::ParseVersionInfo(r.data, info, error)) << error;
        Bytes rebuilt;
        ASSERT_TRUE(pack::BuildVersionInfo(info, rebuilt, error)) << error;
        // The rebuild must match the compiler's bytes exactly, lengths and padding included.
        EXPECT_EQ(rebuilt, r.data) << "resource " << r.name.id;
        if (r.name.id == 1) {
            EXPECT_EQ(Str(info, u"ProductName"), "rivar");
            EXPECT_EQ(info.translations, std::vector<std::uint32_t>{0x04B00411});
        } else {
            EXPECT_EQ(Str(info, u"ProductName"), "【ミナトリ】");
            EXPECT_EQ(Str(info, u"CompanyName"), "");
            EXPECT_EQ(info.fileVersion, (VersionNumbers{1, 2, 3, 4}));
        }
    }
    EXPECT_EQ(seen, 2);
}

} // namespace
