// rivar-pack driven through its command line on small folders in a scratch folder.
#include "pack/pack.h"
#include "support/world.h"
#include "tests/pack/cli_support.h"
#include "writer/archive_reader.h"
#include "writer/archive_writer.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace fs = std::filesystem;
namespace w = rivar::writer;

namespace {

using namespace pack_test;

constexpr std::int64_t JULY_2003 = 1057866660; // 2003-07-10 19:51:00 UTC

// Temporary files of an unfinished run anywhere below dir.
std::vector<std::string> TempFiles(const std::string &dir) {
    // Names containing ".rivar-pack-" count as leftovers of an unfinished run. The refusal cases
    // expect an empty list after every failed create.
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".rivar-pack-") != std::string::npos)
            out.push_back(e.path().string());
    return out;
}

class PackCli : public ::testing::Test {
  protected:
    void SetUp() override {
        // The stub is the 4-byte ELF magic followed by 200 filler bytes, 204 bytes in all, which
        // is why the first record offset is expected to be 204.
        stub = scratch.Host("stub");
        // A Linux stub as the tool sees one: it only looks at the ELF magic.
        WriteHostFile(stub, std::string("\x7F"
                                        "ELF",
                                        4) +
                                std::string(200, '\x01'));
        // Four fixture files cover the kinds the tests expect: a repetitive text that compresses,
        // an empty file and pseudo-random noise that is stored, all dated JULY_2003, plus a
        // read-only readme.
        folder = scratch.Host("files");
        fs::create_directories(folder + "/data");
        WriteHostFile(folder + "/readme.txt", "hello\n");
        std::string text;
        for (int i = 0; i < 400; ++i)
            text += "line " + std::to_string(i % 37) + " of the game's data\n";
        WriteHostFile(folder + "/data/table.dat", text);
        WriteHostFile(folder + "/empty.bin", "");
        std::string noise;
        // A fixed-seed recurrence produces the noise, so each SetUp writes the same 3000 bytes and
        // the archives built from them stay byte-for-byte comparable.
        for (unsigned i = 0, x = 12345; i < 3000; ++i, x = x * 1103515245 + 12345)
            noise += static_cast<char>(x >> 23);
        WriteHostFile(folder + "/data/noise.bin", noise);
        for (const char *f : {"readme.txt", "data/table.dat", "empty.bin", "data/noise.bin"})
            SetTime(folder + "/" + f, JULY_2003);
        // Removing every write bit is what makes readme.txt read-only; the tests expect attributes
        // 0x21 and "R--A" for it.
        fs::permissions(folder + "/readme.txt",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        out = scratch.Host("UPDATE.exe");
    }
    // Builds a create command. "--tz UTC" is prepended unless an extra argument already starts
    // with "--tz" (either "--tz X" or "--tz=X"), so packed times equal JULY_2003 in UTC by
    // default. Extras go between "-o out" and the folder, which always comes last. Callers add
    // "--force" at position 1, right after "create".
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
        // Known kinds are the file, delete and compressed records; dropping the rest leaves the
        // archive's files at the indices 0 to 3 that the tests use.
        w::ArchiveInfo info = ReadAll(path);
        std::vector<w::RecordInfo> files;
        for (auto &r : info.records)
            if (w::IsKnownKind(r.kind))
                files.push_back(r);
        info.records = files;
        return info;
    }
    // When the archive cannot be read, the expectation fails and the message dereferences problem;
    // this happens only in that case. The possibly partial info is returned regardless.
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
    // 204 is the stub's size, 4 magic bytes plus 200 filler, because create appends the records
    // directly after the image.
    EXPECT_EQ(info.firstRecordOffset, 204u); // the stub's length
    ASSERT_EQ(info.records.size(), 4u);
    // Sorted by stored name; the compressible table compressed, noise and empty stored.
    const char *names[] = {"data\\noise.bin", "data\\table.dat", "empty.bin", "readme.txt"};
    // Kind 16 is what list shows as "compressed-newer"; only the repetitive table compresses in
    // the default mode.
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
    // The record count is taken from ReadAll, not Read, because list counts the checksum, folder
    // and filler records too.
    const std::size_t all = ReadAll(out).records.size();
    EXPECT_NE(r.out.find("records: " + std::to_string(all) + " (trailer's record count " +
                         std::to_string(all) + ")"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("checksum: CRC-32C "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (matches)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("signature: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("folder"), std::string::npos) << r.out;
    // JSON doubles the backslash, so the stored name data\table.dat appears as data\\table.dat.
    r = Pack({"list", "--json", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"name\": \"data\\\\table.dat\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"kindName\": \"compressed-newer\""), std::string::npos);

    r = Pack({"verify", out, "--against", folder});
    EXPECT_EQ(r.code, 0) << r.err;

    std::string dir = scratch.Host("x");
    // A dangling link where a file goes is replaced, not written through.
    fs::create_directories(dir);
    // empty.bin is a dangling link to outside.bin. Extract must replace the link itself, so
    // outside.bin must still not exist afterwards and empty.bin must be a regular file.
    fs::create_symlink(scratch.Host("outside.bin"), dir + "/empty.bin");
    r = Pack({"extract", out, "-C", dir, "--tz", "UTC"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(HostFileExists(scratch.Host("outside.bin")));
    EXPECT_FALSE(fs::is_symlink(dir + "/empty.bin"));
    // Contents and times come back exactly. Readme's missing owner write bit shows that the
    // read-only attribute is restored as well.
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
    // Changed content makes verify exit with 1 and name the record by its stored name.
    WriteHostFile(folder + "/data/table.dat", "changed");
    Result r = Pack({"verify", out, "--against", folder});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("data\\table.dat) differs"), std::string::npos) << r.err;

    // A new file and a removed file both differ from the archive; only the message about the new
    // file is checked.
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
    // Index 1 of the filtered records is data\table.dat, the only compressed file. Verify without
    // --against still fails, on the checksum alone, and list marks the same archive "(MISMATCH)".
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
    // Without --force, the existing output makes create exit with 1. Inserting --force after
    // "create" then rebuilds it with identical bytes.
    ASSERT_EQ(Pack(args).code, 1); // exists
    args.insert(args.begin() + 1, "--force");
    ASSERT_EQ(Pack(args).code, 0);
    EXPECT_EQ(ReadHostFile(out), first);
    // Packed times are local to the given zone: 19:51 UTC is 04:51 on the next day in Tokyo, at
    // UTC+9.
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
    // Each case rewrites the same output with --force. Verify passing after every case shows that
    // neither the compress mode nor the kind changes what the files decode to.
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
    // The carried stub holds an image with a one-record archive behind it, hence the expected "(1
    // records)".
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
        {"--config names a FIFO", [&] { mkfifo(scratch.Host("fifo.rc").c_str(), 0600); },
         Create({"--config", scratch.Host("fifo.rc")}), 1, "fifo.rc is not a regular file"},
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
        // SetUp runs again for each case because the loop removes the folder and output at its
        // end. Setups change stub or out by reference; cases with empty args call Create only
        // after setup, so they pick up the changed paths. Exit code 2 marks usage errors and 1
        // marks refusals.
        SetUp();
        std::string before = out;
        c.setup();
        std::vector<std::string> args = c.args.empty() ? Create() : c.args;
        Result r = Pack(args);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("rivar-pack: "), std::string::npos) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // Only the existing-output case may leave the output behind, and it must still hold
        // "keep". Every other refusal leaves no output and no temporary file anywhere in the
        // scratch folder.
        bool keptOutput = c.what == std::string("existing output");
        EXPECT_EQ(HostFileExists(out), keptOutput) << c.what;
        if (keptOutput) {
            EXPECT_EQ(ReadHostFile(out), "keep");
        }
        EXPECT_EQ(TempFiles(scratch.host), std::vector<std::string>{}) << c.what;
        fs::remove_all(folder);
        fs::remove(out);
        // out is restored because the setups of some cases point it elsewhere, while SetUp
        // reassigns stub itself.
        out = before;
    }
}

TEST_F(PackCli, ReplaceBuildsOnTheStubsImage) {
    std::string carried = scratch.Host("carried.exe");
    std::string image = ReadHostFile(stub);
    WriteHostFile(carried, w::BuildArchive(image, {w::MakeDeleteRecord("old.txt")}));
    // With --replace, the carried archive is dropped. The output starts with the bare image, its
    // first record offset is the image size, and only the four files remain, without the old
    // delete record.
    Result r = Pack({"create", "--stub", carried, "--replace", "-o", out, folder});
    ASSERT_EQ(r.code, 0) << r.err;
    w::ArchiveInfo info = Read(out);
    EXPECT_EQ(info.firstRecordOffset, image.size());
    EXPECT_EQ(info.records.size(), 4u);
    EXPECT_EQ(ReadHostFile(out).substr(0, image.size()), image);
}

TEST_F(PackCli, AttributesFromTheSambaAttribute) {
    const char hidden[] = "0x6"; // HIDDEN | SYSTEM, no ARCHIVE
    // The first setxattr doubles as a probe: if user attributes fail, the whole test is skipped.
    // The value is passed as exactly 3 bytes, without a terminator.
    if (setxattr((folder + "/empty.bin").c_str(), "user.DOSATTRIB", hidden, 3, 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    setxattr((folder + "/readme.txt").c_str(), "user.DOSATTRIB", "0x1", 3, 0);
    setxattr((folder + "/data/noise.bin").c_str(), "user.DOSATTRIB", "junk", 4, 0);
    ASSERT_EQ(Pack(Create()).code, 0);
    w::ArchiveInfo info = Read(out);
    ASSERT_EQ(info.records.size(), 4u);
    // Record order is noise, table, empty, readme. The noise's "junk" value cannot be read, so it
    // falls back to ARCHIVE only; empty.bin keeps HIDDEN and SYSTEM without ARCHIVE, which list
    // shows as "-HS-".
    EXPECT_EQ(info.records[0].attributes, 0x20u); // unreadable: ARCHIVE
    EXPECT_EQ(info.records[2].attributes, 0x6u);
    EXPECT_EQ(info.records[3].attributes, 0x1u); // read-only (also from the write bits)
    EXPECT_NE(Pack({"list", out}).out.find("-HS-  empty.bin"), std::string::npos);
}

TEST_F(PackCli, UnsafeNamesAreNeitherVerifiedNorExtracted) {
    std::string image = ReadHostFile(stub);
    w::Record record = w::MakeStoredRecord("x.txt", "evil", w::PackedTime{2003, 7, 10});
    w::RawHeader header = w::ToRawHeader(record, static_cast<std::uint32_t>(image.size()));
    // The name field is overwritten after the record is built, so it skips the writer's name
    // checks. headerLength is 20 fixed bytes plus the field including its terminator.
    header.nameField = std::string("..\\evil.txt") + '\0';
    header.headerLength = static_cast<std::uint16_t>(20 + header.nameField.size());
    w::RawTrailer trailer;
    trailer.firstRecordOffset = static_cast<std::uint32_t>(image.size());
    trailer.recordCount = 1;
    std::string bad = scratch.Host("bad.exe");
    WriteHostFile(bad, image + w::EncodeRawHeader(header) + "evil" + w::EncodeRawTrailer(trailer));
    std::string dir = scratch.Host("x/y");
    // The target x/y does not exist. Extract must fail naming record 1 and create neither the file
    // one level up nor the target folder. List still exits with 0 and shows the name as stored.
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
    // The top-level help lists each command on its own line, indented by two spaces and followed
    // by a space.
    for (const char *command : {"create", "list", "verify", "extract", "config"})
        EXPECT_NE(r.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    // Each command's own help, by COMMAND --help (wherever it stands) or help COMMAND.
    struct {
        std::vector<std::string> args;
        const char *first;
    } helps[] = {
        {{"create", "--help"}, "usage: rivar-pack create --stub STUB"},
        {{"create", "-o", "x", "--help", "--bogus"}, "usage: rivar-pack create --stub STUB"},
        {{"help", "list"}, "usage: rivar-pack list [--json] [--base OLD_FOLDER] UPDATE"},
        {{"verify", "-h"}, "usage: rivar-pack verify"},
        {{"extract", "--help"}, "usage: rivar-pack extract -C DIR"},
        {{"config", "--help"}, "usage: rivar-pack config show"},
    };
    // A command's own help wins wherever --help stands, even ahead of an unknown option, and exits
    // with 0.
    for (const auto &h : helps) {
        r = Pack(h.args);
        EXPECT_EQ(r.code, 0) << h.first;
        EXPECT_EQ(r.out.rfind(h.first, 0), 0u) << r.out;
    }
    r = Pack({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("rivar-pack 1.", 0), 0u) << r.out;
    r = Pack({});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("rivar-pack: ", 0), 0u);
    // An unreadable archive gives exit code 1 and exactly one line on stderr.
    r = Pack({"list", "/nonexistent/file.exe"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    r = Pack({"config", "list", "x"});
    EXPECT_EQ(r.code, 2);
    r = Pack({"create", "--jobs", "0", "--stub", "s", "-o", "o", "f"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--jobs needs a number from 1"), std::string::npos) << r.err;
}

TEST(PackCliHelp, ProgressLine) {
    // Bytes, rate and time left once there is a rate to tell.
    EXPECT_EQ(pack::ProgressLine(0, 200000000, 0)
                  .rfind("[                              ] 0%  "
                         "0.0/200.0 MB",
                         0),
              0u);
    std::string line = pack::ProgressLine(50000000, 200000000, 2.0);
    EXPECT_NE(line.find("] 25%  50.0/200.0 MB  25.0 MB/s  0:06 left"), std::string::npos) << line;
    line = pack::ProgressLine(200000000, 200000000, 8.0);
    EXPECT_NE(line.find("] 100%  200.0/200.0 MB  25.0 MB/s"), std::string::npos) << line;
    EXPECT_EQ(line.find("left"), std::string::npos);
}

} // namespace

namespace {

// An archive behind `image` whose records are written field by field, names unchecked.
struct RawRecord {
    std::string name;
    std::uint8_t kind = 0;
    std::string payload;
    w::PackedTime time{2003, 7, 10, 19, 51, 0};
};

// Each header is built for a placeholder name, then given r.name plus a terminator and a matching
// header length, so any name passes. The offset passed is where the header starts. The trailer
// points at the end of the image and counts the records; no checksum record is written.
std::string RawArchive(const std::string &image, const std::vector<RawRecord> &records) {
    std::string out = image;
    for (const auto &r : records) {
        w::Record record;
        record.name = "x";
        record.kind = r.kind;
        record.time = r.time;
        record.payload = r.payload;
        w::RawHeader header = w::ToRawHeader(record, static_cast<std::uint32_t>(out.size()));
        header.nameField = r.name + '\0';
        header.headerLength = static_cast<std::uint16_t>(20 + header.nameField.size());
        out += w::EncodeRawHeader(header) + r.payload;
    }
    w::RawTrailer trailer;
    trailer.firstRecordOffset = static_cast<std::uint32_t>(image.size());
    trailer.recordCount = static_cast<std::uint32_t>(records.size());
    return out + w::EncodeRawTrailer(trailer);
}

} // namespace

TEST_F(PackCli, HostileArchives) {
    std::string image = ReadHostFile(stub);

    // Names that would forge a line or reach the terminal as escape sequences.
    std::string forged = scratch.Host("forged.exe");
    WriteHostFile(forged,
                  RawArchive(image, {{"a\nstored-newer 1 1 2003-07-10 19:51:00 ---A  b", 0, "x"},
                                     {"\x1B]0;owned\x07.txt", 0, "y"},
                                     {"\xC2\x9B"
                                      "31m.txt",
                                      0, "z"}}));
    Result r = Pack({"list", forged});
    EXPECT_EQ(r.code, 0) << r.err;
    // The newline in the first name is escaped as \x0A, so the line count does not grow with it.
    // Escape and bell bytes appear only as \xHH text, in the plain listing and in JSON alike.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 3 + 7) << r.out;
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
    EXPECT_NE(r.out.find("a\\x0Astored-newer"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\x1B]0;owned\\x07.txt"), std::string::npos) << r.out;
    r = Pack({"list", "--json", forged});
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);

    // A FIFO is refused at once rather than waited on (the test would hang otherwise).
    std::string fifo = scratch.Host("fifo.exe");
    // FIFOs are refused for list, verify and extract with exit code 1; extract also gets a target
    // folder.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char *command : {"list", "verify", "extract"}) {
        std::vector<std::string> args = {command, fifo};
        if (command == std::string("extract"))
            args.insert(args.end(), {"-C", scratch.Host("fifo-out")});
        r = Pack(args);
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << command << r.err;
    }

    // A folder of DIR that is a link to a folder outside: nothing is written through it.
    std::string linked = scratch.Host("linked.exe");
    WriteHostFile(linked, RawArchive(image, {{"a.txt", 0, "first"}, {"data\\x", 0, "evil"}}));
    std::string dir = scratch.Host("dir"), outside = scratch.Host("outside");
    fs::create_directories(dir);
    fs::create_directories(outside);
    // dir/data is a link to a folder outside dir. The second record would be written through it,
    // so extract refuses the whole archive: neither outside/x nor the first record's a.txt may
    // exist.
    fs::create_directory_symlink(outside, dir + "/data");
    r = Pack({"extract", linked, "-C", dir});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is a link; extract does not write through links"), std::string::npos)
        << r.err;
    EXPECT_FALSE(HostFileExists(outside + "/x"));
    EXPECT_FALSE(HostFileExists(dir + "/a.txt")); // refused before anything is written
}

TEST_F(PackCli, ExtractTimesAtTheEndsOfTheYearRange) {
    // 1601 and 16383 are valid for the program; the conversion must neither overflow nor
    // set another time without saying so.
    std::string image = ReadHostFile(stub);
    std::string dated = scratch.Host("dated.exe");
    // Times at both ends of the year range sit next to an ordinary time, so the ordinary result
    // shows the zone was applied.
    WriteHostFile(dated, RawArchive(image, {{"first.txt", 0, "a", {1601, 1, 1, 0, 0, 0}},
                                            {"last.txt", 0, "b", {16383, 12, 31, 23, 59, 59}},
                                            {"usual.txt", 0, "c", {2003, 7, 10, 19, 51, 0}}}));
    std::string dir = scratch.Host("dated");
    for (const char *zone : {"UTC", "Asia/Tokyo", "America/New_York"}) {
        fs::remove_all(dir);
        Result r = Pack({"extract", dated, "-C", dir, "--tz", zone});
        ASSERT_EQ(r.code, 0) << r.err;
        struct {
            const char *name;
            std::int64_t utc; // the packed time as UTC
        } files[] = {{"first.txt", -11644473600}, {"last.txt", 454863398399}};
        for (const auto &f : files) {
            struct stat st;
            ASSERT_EQ(stat((dir + "/" + f.name).c_str(), &st), 0);
            // Extract reads a packed time as local time in the zone, so mtime minus the UTC value
            // is the negated zone offset. It must be 0 in UTC and within 15 hours elsewhere,
            // unless the output reports that the file system cannot hold the time.
            std::int64_t offset = st.st_mtim.tv_sec - f.utc; // local - UTC, negated
            bool exact = zone == std::string("UTC") ? offset == 0
                                                    : offset > -15 * 3600 && offset < 15 * 3600;
            EXPECT_TRUE(exact || r.out.find(std::string(f.name) + ": this file system cannot") !=
                                     std::string::npos)
                << zone << " " << f.name << " " << st.st_mtim.tv_sec << "\n"
                << r.out;
        }
        // 19:51 local time in Tokyo (UTC+9) is 9 hours earlier in UTC. New York in July is 4 hours
        // behind UTC, so its mtime is 4 hours later.
        EXPECT_EQ(GetTime(dir + "/usual.txt"), zone == std::string("UTC") ? JULY_2003
                                               : zone == std::string("Asia/Tokyo")
                                                   ? JULY_2003 - 9 * 3600
                                                   : JULY_2003 + 4 * 3600);
    }
}

TEST_F(PackCli, VerifyAsJson) {
    ASSERT_EQ(Pack(Create()).code, 0);
    Result r = Pack({"verify", "--json", out, "--against", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"ok\": true"), std::string::npos) << r.out;
    // The four files, the checksum record, the folder record and the filler.
    EXPECT_NE(r.out.find("\"records\": " + std::to_string(ReadAll(out).records.size())),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"checksumMatches\": true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"files\": 4, \"match\": true"), std::string::npos) << r.out;
    WriteHostFile(folder + "/data/table.dat", "changed");
    r = Pack({"verify", "--json", out, "--against", folder});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("\"ok\": false"), std::string::npos) << r.out;
    // Records are counted from 1 over all records: checksum 1, folder 2, noise 3, so table.dat is
    // record 4.
    EXPECT_NE(r.out.find("\"problem\": \"record 4 (data\\\\table.dat) differs"), std::string::npos)
        << r.out;
}

TEST_F(PackCli, SameBytesForEveryNumberOfJobs) {
    // A compressible file of two blocks, and noise of two blocks that auto mode stores
    // once its compressed payload reaches the file's size.
    std::string text;
    for (int i = 0; text.size() < 1300000; ++i)
        text += "entry " + std::to_string(i % 5000) + " of the table\n";
    WriteHostFile(folder + "/big.txt", text);
    std::string noise(1100000, '\0');
    for (unsigned i = 0, x = 7; i < noise.size(); ++i, x = x * 1103515245 + 12345)
        noise[i] = static_cast<char>(x >> 23);
    WriteHostFile(folder + "/noise2.bin", noise);
    std::string first;
    // Runs with 1, 2 and 5 jobs must give identical bytes. The summary counts 6 files, of which
    // big.txt and data\table.dat are compressed; noise2.bin is stored with kind 0.
    for (const char *jobs : {"1", "2", "5"}) {
        Result r = Pack(Create({"--force", "--jobs", jobs}));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(": " + std::to_string(ReadAll(out).recordCount) + " records"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("files: 6 (2 compressed)"), std::string::npos) << r.out;
        std::string bytes = ReadHostFile(out);
        if (first.empty())
            first = bytes;
        EXPECT_TRUE(bytes == first) << "--jobs " << jobs;
    }
    w::ArchiveInfo info = Read(out);
    std::map<std::string, int> kinds;
    for (const auto &rec : info.records)
        kinds[rec.name] = rec.kind;
    EXPECT_EQ(kinds["big.txt"], 16);
    EXPECT_EQ(kinds["noise2.bin"], 0);
    EXPECT_EQ(Pack({"verify", out, "--against", folder}).code, 0);
}
