// rivar-pack driven through its command line on small folders in a scratch folder.
#include "pack/pack.h"
#include "support/world.h"
#include "writer/archive_reader.h"
#include "writer/archive_writer.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/xattr.h>

namespace fs = std::filesystem;
namespace w = rivar::writer;

namespace {

struct Result {
    int code;
    std::string out, err;
};

Result Pack(std::vector<std::string> args) {
    std::ostringstream out, err;
    int code = pack::RunPack(args, out, err);
    return {code, out.str(), err.str()};
}

void SetTime(const std::string &path, std::int64_t unix) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(unix))));
}

std::int64_t GetTime(const std::string &path) {
    auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
}

constexpr std::int64_t JULY_2003 = 1057866660; // 2003-07-10 19:51:00 UTC

// Temporary files of an unfinished run anywhere below dir.
std::vector<std::string> TempFiles(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".rivar-pack-") != std::string::npos)
            out.push_back(e.path().string());
    return out;
}

class PackCli : public ::testing::Test {
  protected:
    void SetUp() override {
        stub = scratch.Host("stub");
        // A Linux stub as the tool sees one: it only looks at the ELF magic.
        WriteHostFile(stub, std::string("\x7F"
                                        "ELF",
                                        4) +
                                std::string(200, '\x01'));
        folder = scratch.Host("files");
        fs::create_directories(folder + "/data");
        WriteHostFile(folder + "/readme.txt", "hello\n");
        std::string text;
        for (int i = 0; i < 400; ++i)
            text += "line " + std::to_string(i % 37) + " of the game's data\n";
        WriteHostFile(folder + "/data/table.dat", text);
        WriteHostFile(folder + "/empty.bin", "");
        std::string noise;
        for (unsigned i = 0, x = 12345; i < 3000; ++i, x = x * 1103515245 + 12345)
            noise += static_cast<char>(x >> 23);
        WriteHostFile(folder + "/data/noise.bin", noise);
        for (const char *f : {"readme.txt", "data/table.dat", "empty.bin", "data/noise.bin"})
            SetTime(folder + "/" + f, JULY_2003);
        fs::permissions(folder + "/readme.txt",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        out = scratch.Host("UPDATE.exe");
    }
    std::vector<std::string> Create(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"create", "--stub", stub, "-o", out};
        bool zone = false;
        for (const auto &e : extra)
            zone = zone || e.rfind("--tz", 0) == 0;
        if (!zone)
            extra.insert(extra.begin(), {"--tz", "UTC"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(folder);
        return args;
    }
    // The archive's records that carry or remove files: the checksum record, the folder
    // records and the filler are left out (see ReadAll).
    w::ArchiveInfo Read(const std::string &path) {
        w::ArchiveInfo info = ReadAll(path);
        std::vector<w::RecordInfo> files;
        for (auto &r : info.records)
            if (w::IsKnownKind(r.kind))
                files.push_back(r);
        info.records = files;
        return info;
    }
    w::ArchiveInfo ReadAll(const std::string &path) {
        w::ArchiveInfo info;
        auto problem = w::ReadArchiveFile(path, info);
        EXPECT_FALSE(problem) << *problem;
        return info;
    }
    ScratchDir scratch;
    std::string stub, folder, out;
};

TEST_F(PackCli, CreateListVerifyExtractRoundTrip) {
    Result r = Pack(Create());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("folder"), std::string::npos) << r.err;
    {
        // The checksum first, the folder before the files in it, a filler last when the end
        // needs one; the file ends on an 8-byte boundary.
        w::ArchiveInfo all = ReadAll(out);
        ASSERT_GE(all.records.size(), 6u);
        EXPECT_EQ(all.records[0].extension, 0x40);
        EXPECT_TRUE(all.hasChecksum);
        EXPECT_EQ(all.records[1].extension, 0x41);
        EXPECT_EQ(all.records[1].name, "data");
        EXPECT_EQ(all.records[2].name, "data\\noise.bin");
        EXPECT_EQ(all.fileSize % 8, 0u);
    }

    w::ArchiveInfo info = Read(out);
    EXPECT_EQ(info.firstRecordOffset, 204u); // the stub's length
    ASSERT_EQ(info.records.size(), 4u);
    // Sorted by stored name; the compressible table compressed, noise and empty stored.
    const char *names[] = {"data\\noise.bin", "data\\table.dat", "empty.bin", "readme.txt"};
    const int kinds[] = {0, 16, 0, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(info.records[i].name, names[i]);
        EXPECT_EQ(info.records[i].kind, kinds[i]) << names[i];
        EXPECT_EQ(w::FormatTime(info.records[i].time), "2003-07-10 19:51:00");
    }
    EXPECT_EQ(info.records[3].attributes, 0x21u); // read-only from the write bits, ARCHIVE
    EXPECT_EQ(info.records[0].attributes, 0x20u);

    r = Pack({"list", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("compressed-newer"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2003-07-10 19:51:00  R--A  readme.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("image length (first record offset): 204"), std::string::npos);
    const std::size_t all = ReadAll(out).records.size();
    EXPECT_NE(r.out.find("records: " + std::to_string(all) + " (trailer's record count " +
                         std::to_string(all) + ")"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("checksum: CRC-32C "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (matches)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("signature: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("folder"), std::string::npos) << r.out;
    r = Pack({"list", "--json", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"name\": \"data\\\\table.dat\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"kindName\": \"compressed-newer\""), std::string::npos);

    r = Pack({"verify", out, "--against", folder});
    EXPECT_EQ(r.code, 0) << r.err;

    std::string dir = scratch.Host("x");
    // A dangling link where a file goes is replaced, not written through.
    fs::create_directories(dir);
    fs::create_symlink(scratch.Host("outside.bin"), dir + "/empty.bin");
    r = Pack({"extract", out, "-C", dir, "--tz", "UTC"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(HostFileExists(scratch.Host("outside.bin")));
    EXPECT_FALSE(fs::is_symlink(dir + "/empty.bin"));
    for (const char *f : {"readme.txt", "data/table.dat", "empty.bin", "data/noise.bin"}) {
        EXPECT_EQ(ReadHostFile(dir + "/" + f), ReadHostFile(folder + "/" + f)) << f;
        EXPECT_EQ(GetTime(dir + "/" + f), JULY_2003) << f;
    }
    EXPECT_EQ(fs::status(dir + "/readme.txt").permissions() & fs::perms::owner_write,
              fs::perms::none);
    // What extract wrote packs again to the same archive.
    std::string again = scratch.Host("again.exe");
    r = Pack({"create", "--stub", stub, "-o", again, "--tz", "UTC", dir});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadHostFile(again), ReadHostFile(out));
}

TEST_F(PackCli, VerifyNamesTheFirstDifference) {
    ASSERT_EQ(Pack(Create()).code, 0);
    WriteHostFile(folder + "/data/table.dat", "changed");
    Result r = Pack({"verify", out, "--against", folder});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("data\\table.dat) differs"), std::string::npos) << r.err;

    WriteHostFile(folder + "/new.txt", "x");
    fs::remove(folder + "/data/table.dat");
    r = Pack({"verify", out, "--against", folder});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("new.txt of " + folder + " is missing from the archive"),
              std::string::npos)
        << r.err;

    // A damaged token stream (its first eight literals read as matches): the checksum
    // catches it.
    std::string bytes = ReadHostFile(out);
    w::ArchiveInfo info = Read(out);
    const auto &rec = info.records[1];
    ASSERT_EQ(rec.kind, 16);
    bytes[rec.payloadOffset + 8] = 0;
    WriteHostFile(scratch.Host("bad.exe"), bytes);
    r = Pack({"verify", scratch.Host("bad.exe")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("checksum mismatch"), std::string::npos) << r.err;
    r = Pack({"list", scratch.Host("bad.exe")});
    EXPECT_NE(r.out.find("(MISMATCH)"), std::string::npos) << r.out;
}

TEST_F(PackCli, ReproducibleAndTimeZones) {
    std::vector<std::string> args = Create({"--tz", "Asia/Tokyo"});
    ASSERT_EQ(Pack(args).code, 0);
    std::string first = ReadHostFile(out);
    ASSERT_EQ(Pack(args).code, 1); // exists
    args.insert(args.begin() + 1, "--force");
    ASSERT_EQ(Pack(args).code, 0);
    EXPECT_EQ(ReadHostFile(out), first);
    EXPECT_EQ(w::FormatTime(Read(out).records[0].time), "2003-07-11 04:51:00");
}

TEST_F(PackCli, KindsFromPatternsAndCompressModes) {
    struct Case {
        std::vector<std::string> options;
        std::vector<int> kinds; // noise, table, empty, readme
    } cases[] = {
        {{}, {0, 16, 0, 0}},
        {{"--compress", "never"}, {0, 0, 0, 0}},
        {{"--compress", "always"}, {16, 16, 16, 16}},
        {{"--always", "*.TXT", "--missing", "data/*"}, {2, 18, 0, 1}},
        {{"--always", "**.bin"}, {1, 16, 1, 0}},
        {{"--missing", "e[l-n]pty.*", "--compress=never"}, {0, 0, 2, 0}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = Create(c.options);
        args.insert(args.begin() + 1, "--force");
        Result r = Pack(args);
        ASSERT_EQ(r.code, 0) << r.err;
        w::ArchiveInfo info = Read(out);
        ASSERT_EQ(info.records.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(info.records[i].kind, c.kinds[i])
                << ::testing::PrintToString(c.options) << " " << info.records[i].name;
        EXPECT_EQ(Pack({"verify", out, "--against", folder}).code, 0);
    }
    // Delete records come first, sorted; compressed always decodes to the same files.
    Result r = Pack(Create({"--force", "--delete", "old/b.dat", "--delete", "a.dat"}));
    ASSERT_EQ(r.code, 0) << r.err;
    w::ArchiveInfo info = Read(out);
    ASSERT_EQ(info.records.size(), 6u);
    EXPECT_EQ(info.records[0].name, "a.dat");
    EXPECT_EQ(info.records[1].name, "old\\b.dat");
    EXPECT_EQ(info.records[1].kind, 32);
    EXPECT_EQ(info.records[1].payloadSize, 0u);
    EXPECT_NE(Pack({"list", out}).out.find("delete"), std::string::npos);
}

TEST_F(PackCli, RefusalsLeaveNothingBehind) {
    WriteHostFile(scratch.Host("config.rc"), "STRINGTABLE\nBEGIN\n1, \"0\"\nEND\n");
    // A stub that already carries an archive.
    std::string carried = scratch.Host("carried.exe");
    WriteHostFile(carried, w::BuildArchive(ReadHostFile(stub), {w::MakeDeleteRecord("x")}));
    struct Case {
        const char *what;
        std::function<void()> setup;
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {"reserved device name", [&] { WriteHostFile(folder + "/data/aux.txt", "x"); }, Create(), 1,
         "data/aux.txt: the name is refused"},
        {"too long for the install directory",
         [&] { WriteHostFile(folder + "/" + std::string(200, 'n'), "x"); }, Create(), 1,
         "the name is refused"},
        {"yen sign, a folder separator in code page 932",
         [&] {
             WriteHostFile(folder + "/a\xC2\xA5"
                                    "b.txt",
                           "x");
         },
         Create(), 1, "it would become 'a\\b.txt'"},
        {"delete name with a wave dash", [] {}, Create({"--delete", "\xE3\x80\x9C.txt"}), 1,
         "no exact code page 932 form"},
        {"names equal on Windows", [&] { WriteHostFile(folder + "/README.TXT", "x"); }, Create(), 1,
         "differ only in case"},
        {"full-width letters equal on Windows",
         [&] {
             WriteHostFile(folder + "/\xEF\xBD\x81.txt", "x"); // U+FF41
             WriteHostFile(folder + "/\xEF\xBC\xA1.txt", "x"); // U+FF21
         },
         Create(), 1, "differ only in case"},
        {"delete names a Greek file in the other case",
         [&] { WriteHostFile(folder + "/\xCE\xB1.txt", "x"); }, // U+03B1
         Create({"--delete", "\xCE\x91.txt"}), 1, "names a file of the folder"},
        {"both always and missing", [] {}, Create({"--always", "*.txt", "--missing", "readme*"}), 1,
         "matches both"},
        {"delete names a file", [] {}, Create({"--delete", "DATA\\Table.dat"}), 1,
         "names a file of the folder"},
        {"existing output", [&] { WriteHostFile(out, "keep"); }, Create(), 1,
         "exists; use --force"},
        {"stub with an archive",
         [&] { stub = carried; },
         {},
         1,
         "already carries an archive (1 records)"},
        {"--config on a Linux stub", [] {}, Create({"--config", scratch.Host("config.rc")}), 1,
         "Linux program"},
        {"missing stub", [&] { stub = scratch.Host("nothing"); }, {}, 1, "cannot read the stub"},
        {"unknown zone", [] {}, Create({"--tz=Nowhere/Never"}), 1, "unknown time zone"},
        {"zone given twice", [] {}, Create({"--tz=UTC", "--tz=UTC"}), 2, "given twice"},
        {"output inside the folder",
         [&] { out = folder + "/UPDATE.exe"; },
         {},
         1,
         "lies inside the folder"},
        {"output folder missing",
         [&] { out = scratch.Host("absent") + "/UPDATE.exe"; },
         {},
         1,
         "UPDATE.exe: no folder "},
        {"no folder", [] {}, {"create", "--stub", "s", "-o", "o"}, 2, "missing FOLDER"},
        {"bad compress mode", [] {}, Create({"--compress", "max"}), 2, "auto, always or never"},
        {"unknown command", [] {}, {"pack"}, 2, "unknown command"},
        {"unknown option", [] {}, {"list", "--size", "x"}, 2, "unknown option --size"},
    };
    for (auto &c : cases) {
        SetUp();
        std::string before = out;
        c.setup();
        std::vector<std::string> args = c.args.empty() ? Create() : c.args;
        Result r = Pack(args);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("rivar-pack: "), std::string::npos) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        bool keptOutput = c.what == std::string("existing output");
        EXPECT_EQ(HostFileExists(out), keptOutput) << c.what;
        if (keptOutput) {
            EXPECT_EQ(ReadHostFile(out), "keep");
        }
        EXPECT_EQ(TempFiles(scratch.host), std::vector<std::string>{}) << c.what;
        fs::remove_all(folder);
        fs::remove(out);
        out = before;
    }
}

TEST_F(PackCli, ReplaceBuildsOnTheStubsImage) {
    std::string carried = scratch.Host("carried.exe");
    std::string image = ReadHostFile(stub);
    WriteHostFile(carried, w::BuildArchive(image, {w::MakeDeleteRecord("old.txt")}));
    Result r = Pack({"create", "--stub", carried, "--replace", "-o", out, folder});
    ASSERT_EQ(r.code, 0) << r.err;
    w::ArchiveInfo info = Read(out);
    EXPECT_EQ(info.firstRecordOffset, image.size());
    EXPECT_EQ(info.records.size(), 4u);
    EXPECT_EQ(ReadHostFile(out).substr(0, image.size()), image);
}

TEST_F(PackCli, AttributesFromTheSambaAttribute) {
    const char hidden[] = "0x6"; // HIDDEN | SYSTEM, no ARCHIVE
    if (setxattr((folder + "/empty.bin").c_str(), "user.DOSATTRIB", hidden, 3, 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    setxattr((folder + "/readme.txt").c_str(), "user.DOSATTRIB", "0x1", 3, 0);
    setxattr((folder + "/data/noise.bin").c_str(), "user.DOSATTRIB", "junk", 4, 0);
    ASSERT_EQ(Pack(Create()).code, 0);
    w::ArchiveInfo info = Read(out);
    ASSERT_EQ(info.records.size(), 4u);
    EXPECT_EQ(info.records[0].attributes, 0x20u); // unreadable: ARCHIVE
    EXPECT_EQ(info.records[2].attributes, 0x6u);
    EXPECT_EQ(info.records[3].attributes, 0x1u); // read-only (also from the write bits)
    EXPECT_NE(Pack({"list", out}).out.find("-HS-  empty.bin"), std::string::npos);
}

TEST_F(PackCli, UnsafeNamesAreNeitherVerifiedNorExtracted) {
    std::string image = ReadHostFile(stub);
    w::Record record = w::MakeStoredRecord("x.txt", "evil", w::PackedTime{2003, 7, 10});
    w::RawHeader header = w::ToRawHeader(record, static_cast<std::uint32_t>(image.size()));
    header.nameField = std::string("..\\evil.txt") + '\0';
    header.headerLength = static_cast<std::uint16_t>(20 + header.nameField.size());
    w::RawTrailer trailer;
    trailer.firstRecordOffset = static_cast<std::uint32_t>(image.size());
    trailer.recordCount = 1;
    std::string bad = scratch.Host("bad.exe");
    WriteHostFile(bad, image + w::EncodeRawHeader(header) + "evil" + w::EncodeRawTrailer(trailer));
    std::string dir = scratch.Host("x/y");
    Result r = Pack({"extract", bad, "-C", dir});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("record 1"), std::string::npos) << r.err;
    EXPECT_FALSE(HostFileExists(scratch.Host("x/evil.txt")));
    EXPECT_FALSE(HostFileExists(dir));
    EXPECT_EQ(Pack({"verify", bad}).code, 1);
    EXPECT_EQ(Pack({"list", bad}).code, 0); // listing shows it as it is
}

TEST(PackPatterns, GlobRules) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.txt", "readme.txt", true},
        {"*.txt", "sub/readme.txt", true},
        {"sub/*.txt", "sub/a.txt", true},
        {"sub/*.txt", "sub/x/a.txt", false},
        {"sub/**", "sub/x/a.txt", true},
        {"**/a.txt", "a.txt", true},
        {"*.TXT", "a.txt", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[!a]*", "abc", false},
        {"[a-c]x", "Bx", true},
        {"sub\\*.dat", "sub/t.dat", true},
        {"デー?", "データ", true},
        {"*.dat", "data.dat.bak", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pack::MatchPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(PackCliHelp, HelpAndUsage) {
    Result r = Pack({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("rivar-pack create --stub STUB"), std::string::npos);
    r = Pack({});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("rivar-pack: ", 0), 0u);
    r = Pack({"list", "/nonexistent/file.exe"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

} // namespace
