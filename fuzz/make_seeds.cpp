// Writes the seed corpora of the fuzz targets, made with the publisher's archive writer:
//   OUT/lzss/  compressed payloads: the decoder's worked examples, streams cut short,
//              payloads of text, of compressible and of random data from both encoders,
//              some longer than one 0x8000-byte chunk or one 0x7000-byte output block;
//   OUT/walk/  whole program files: a small image, records of every kind (new names,
//              names of the files already in the install folder, folders, unknown kinds)
//              and broken archives (magics, reserved field, chains, names, times);
//   OUT/faults/ a few of those behind the three bytes of fuzz_faults (which call fails,
//              which of its calls, the dialog answers), for every call it can fail.
//
// Usage: rivar-fuzz-seeds OUT
#include "walk_world.h"

#include "writer/archive_writer.h"
#include "writer/lzss.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace rivar::writer;
namespace fs = std::filesystem;

void Save(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Head(std::uint32_t length, std::uint32_t extra = 0) {
    std::string h;
    PutU32(h, length);
    PutU32(h, extra);
    return h;
}

std::string Stream(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

std::string Text(std::size_t size) {
    static const char *words[] = {"harbour ", "town ",   "lighthouse ",
                                  "wind ",    "sea ",    "\x83\x7e\x83\x69\x83\x67 ",
                                  "\r\n",     "[scene] "};
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < size)
        s += words[rng() % 8];
    s.resize(size);
    return s;
}

std::string Random(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

std::string Runs(std::size_t size) {
    std::string s;
    for (std::size_t i = 0; s.size() < size; ++i)
        s.append(1 + i % 40, static_cast<char>(i * 7));
    s.resize(size);
    return s;
}

const PackedTime kExisting{2003, 7, 10, 19, 51, 0}; // the existing files' time
const PackedTime kLater{2003, 7, 10, 19, 51, 1};
const PackedTime kEarlier{2001, 1, 1, 0, 0, 0};
const std::string kImage = "MZ" + std::string(62, '\0');

// A PE32 image with an empty security directory, and the same file signed: zero padding
// and a certificate table behind it, named by that directory.
std::string PeImage() {
    std::string image(512, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = 64;
    image.replace(64, 4, std::string("PE\0\0", 4));
    image[64 + 20] = static_cast<char>(224);
    image[88] = 0x0B;
    image[89] = 0x01;
    image[88 + 92] = 16;
    return image;
}

std::string Sign(std::string file, unsigned padding) {
    file.append(padding, '\0');
    std::string entry;
    PutU32(entry, static_cast<std::uint32_t>(file.size()));
    PutU32(entry, 64);
    file.replace(88 + 128, 8, entry);
    for (int i = 0; i < 64; ++i)
        file += static_cast<char>(0x30 + i);
    return file;
}

std::string Archive(const std::vector<Record> &records) {
    return BuildArchive(kImage, records);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out / "lzss");
    fs::create_directories(out / "walk");
    fs::create_directories(out / "faults");

    // ---- Decoder seeds ----
    int n = 0;
    auto lzss = [&](const std::string &payload) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%02d", n++);
        Save(out / "lzss" / name, payload);
    };
    lzss(Head(0));
    lzss(Head(9) + Stream({0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
    lzss(Head(4) + Stream({0x01, 0x41, 0xEE, 0xF2})); // overlapping match
    lzss(Head(3) + Stream({0x00, 0x0D, 0x0F}));       // from the pre-fill
    lzss(Head(3) + Stream({0x00, 0x80, 0xFF}));       // spaces
    lzss(Head(3) + Stream({0x00, 0xEE, 0xFF}));       // the write position itself
    lzss(Head(4) + Stream({0xFE, 0x41, 0x00, 0xF0})); // ends inside a match
    lzss(Head(2) + Stream({0x00, 0x41}));             // match cut after one byte
    lzss(Head(20) + Stream({0xFF, 'a', 'b'}));        // head longer than the stream
    lzss(Head(5, 0xFFFFFFFF).substr(0, 6));           // head cut short
    for (auto encoder : {lzss::Encoder::Optimal, lzss::Encoder::Greedy}) {
        lzss(lzss::MakeCompressedPayload(Text(3000), encoder));
        lzss(lzss::MakeCompressedPayload(Runs(0x7100), encoder)); // several output blocks
        lzss(lzss::MakeCompressedPayload(Random(600, 1), encoder));
    }
    lzss(lzss::MakeCompressedPayload(Random(0x8100, 2))); // more than one input chunk
    lzss(lzss::MakeCompressedPayload(Text(0x7000)));      // exactly one block

    // ---- Walk seeds ----
    int m = 0;
    auto walk = [&](const std::string &file) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%02d", m++);
        Save(out / "walk" / name, file);
    };
    std::vector<std::string> forFaults;
    walk(Archive({}));
    walk(Archive({MakeStoredRecord("NEW.TXT", "new file", kLater, 0)}));
    walk(Archive({MakeCompressedRecord("NEW.BIN", Text(5000), kLater, 0)}));
    // Every kind on new names, then on the existing files.
    {
        std::vector<Record> records;
        const char *names[] = {"A0.TXT", "A1.TXT", "A2.TXT"};
        for (std::uint8_t k = 0; k < 3; ++k) {
            records.push_back(MakeStoredRecord(names[k], Text(100 + k), kLater, k));
            records.push_back(
                MakeCompressedRecord(std::string("C") + names[k], Text(900 + k), kLater, k));
        }
        records.push_back(MakeDeleteRecord("MISSING.TXT"));
        records.push_back(MakeDeleteRecord("DATA.PAK"));
        forFaults.push_back(Archive(records));
        walk(forFaults.back());
    }
    for (const char *existing : fuzz::kExistingFiles) {
        for (std::uint8_t k = 0; k < 3; ++k) {
            walk(Archive({MakeStoredRecord(existing, "replaced", kLater, k)}));
            walk(Archive({MakeCompressedRecord(existing, Text(300), kExisting, k)}));
        }
        walk(Archive({MakeStoredRecord(existing, "older", kEarlier, 0)}));
        walk(Archive({MakeDeleteRecord(existing)}));
    }
    walk(Archive({MakeStoredRecord("FOLDER.BIN", "onto a folder", kLater, 1)}));
    walk(Archive({MakeDeleteRecord("FOLDER.BIN")}));
    walk(Archive({MakeStoredRecord("sub\\NEW.TXT", "in a folder", kLater, 0),
                  MakeStoredRecord("nodir\\NEW.TXT", "in a missing folder", kLater, 0)}));
    {
        // A checksum first, folders before the files in them, an aligned end; the same
        // archive signed; and one byte of it flipped.
        BuildOptions options;
        options.checksum = true;
        options.align = true;
        std::vector<Record> records = {MakeFolderRecord("NEWDIR"),
                                       MakeFolderRecord("NEWDIR\\DEEP"),
                                       MakeStoredRecord("NEWDIR\\DEEP\\F.TXT", "deep", kLater, 1),
                                       MakeCompressedRecord("NEWDIR\\C.TXT", Text(700), kLater, 1),
                                       MakeFolderRecord("FOLDER.BIN"),
                                       MakeFolderRecord("GAME.EXE")};
        std::string summed = BuildArchive(kImage, records, options);
        forFaults.push_back(summed);
        walk(summed);
        forFaults.push_back(Sign(BuildArchive(PeImage(), records, options), 0));
        walk(forFaults.back());
        walk(Sign(BuildArchive(PeImage(), records), 5));
        walk(Sign(BuildArchive(PeImage(), records), 0) + "X");
        std::string flipped = summed;
        flipped[summed.size() - 60] = static_cast<char>(flipped[summed.size() - 60] ^ 1);
        walk(flipped);
        walk(
            Archive({MakeFolderRecord("GAME.EXE"), MakeStoredRecord("AFTER.TXT", "x", kLater, 1)}));
    }
    walk(Archive({MakeStoredRecord("RO.TXT", "read-only", kLater, 0, 0x21),
                  MakeStoredRecord("RO.TXT", "again", kLater, 1, 0x23)}));
    walk(Archive({MakeStoredRecord("\x83\x7e\x83\x69\x83\x67.TXT", "double-byte", kLater, 0)}));
    forFaults.push_back(Archive({MakeStoredRecord("BIG.BIN", Random(0x8001, 3), kLater, 1),
                                 MakeCompressedRecord("BIG.TXT", Runs(0x9000), kLater, 1)}));
    walk(forFaults.back());
    forFaults.push_back(Archive({MakeStoredRecord("GAME.EXE", "replaced", kLater, 0),
                                 MakeStoredRecord("READONLY.DAT", "replaced", kLater, 1, 0x21),
                                 MakeCompressedRecord("NEW.TXT", Text(400), kLater, 2)}));
    walk(forFaults.back());
    // Dates around 29 February, and names at the edges of the name rules.
    for (PackedTime t : {PackedTime{2004, 2, 29, 12, 0, 0}, PackedTime{2003, 2, 29, 12, 0, 0},
                         PackedTime{1900, 2, 29, 0, 0, 0}, PackedTime{2000, 2, 29, 0, 0, 0},
                         PackedTime{1601, 1, 1, 0, 0, 0}, PackedTime{2003, 12, 31, 23, 59, 59}}) {
        Record r = MakeStoredRecord("DATE.TXT", "dated", kLater, 0);
        RawHeader h = ToRawHeader(r, static_cast<std::uint32_t>(kImage.size()));
        h.time = PackTime(t);
        walk(kImage + EncodeRawHeader(h) + r.payload +
             EncodeRawTrailer({.firstRecordOffset = static_cast<std::uint32_t>(kImage.size()),
                               .recordCount = 1}));
    }
    {
        // Unknown kinds between known ones.
        std::string file = Archive({MakeStoredRecord("K1.TXT", "one", kLater, 0),
                                    MakeStoredRecord("K2.TXT", "two", kLater, 0),
                                    MakeStoredRecord("K3.TXT", "three", kLater, 0)});
        for (std::uint8_t kind : {3, 19, 33, 255}) {
            std::string f = file;
            f[kImage.size() + 11] = static_cast<char>(kind);
            walk(f);
        }
    }

    // Broken archives, from a sound one with one field changed.
    const std::string sound = Archive({MakeStoredRecord("S1.TXT", "first", kLater, 0),
                                       MakeCompressedRecord("S2.TXT", Text(700), kLater, 0)});
    const std::size_t trailer = sound.size() - 44, first = kImage.size();
    auto patched = [&](std::size_t at, std::initializer_list<int> bytes) {
        std::string f = sound;
        for (int b : bytes)
            f[at++] = static_cast<char>(b);
        return f;
    };
    walk(patched(trailer, {'r'}));                       // upper magic in lower case
    walk(patched(trailer + 28, {'R'}));                  // lower magic
    walk(patched(trailer + 15, {0}));                    // a blank missing
    walk(patched(trailer + 16, {1}));                    // reserved field
    walk(patched(trailer + 20, {0xFF, 0xFF, 0, 0}));     // first record past the end
    walk(patched(trailer + 24, {0x63}));                 // record count disagrees
    walk(patched(first, {20, 0}));                       // header length too small
    walk(patched(first, {0x19, 0x01}));                  // header length 281
    walk(patched(first + 16, {0xFF, 0xFF, 0, 0}));       // payload past the trailer
    walk(patched(first + 16, {0xFF, 0xFF, 0xFF, 0xFF})); // payload past 4 GiB
    walk(patched(first + 6, {0, 0, 0, 0}));              // month and day 0
    walk(patched(first + 26, {'X'}));                    // name loses its NUL
    walk(sound.substr(0, sound.size() - 1));             // trailer cut
    walk(sound.substr(0, 30));                           // shorter than a trailer
    walk(sound.substr(first));                           // no image: offsets too large
    {
        // Names the walk must refuse, written raw.
        for (const char *bad :
             {"..\\ESCAPE.TXT", "\\ROOT.TXT", "C:ESCAPE.TXT", "CON", "sub\\..\\..\\ESCAPE.TXT",
              "TRAIL.", "a\\\\b", "", "com1.txt", "LPT9", "sub\\AUX .log", "\x83"}) {
            Record r = MakeStoredRecord("PLACE", "x", kLater, 1);
            RawHeader h = ToRawHeader(r, static_cast<std::uint32_t>(first));
            h.nameField = std::string(bad) + '\0';
            h.headerLength = static_cast<std::uint16_t>(20 + h.nameField.size());
            walk(kImage + EncodeRawHeader(h) + r.payload +
                 EncodeRawTrailer(
                     {.firstRecordOffset = static_cast<std::uint32_t>(first), .recordCount = 1}));
        }
        // A name of 250 bytes: longer than the install folder leaves room for.
        Record r = MakeStoredRecord("PLACE", "x", kLater, 1);
        RawHeader h = ToRawHeader(r, static_cast<std::uint32_t>(first));
        h.nameField = std::string(250, 'L') + '\0';
        h.headerLength = static_cast<std::uint16_t>(20 + h.nameField.size());
        walk(kImage + EncodeRawHeader(h) + r.payload +
             EncodeRawTrailer(
                 {.firstRecordOffset = static_cast<std::uint32_t>(first), .recordCount = 1}));
    }
    // Fault seeds: each call made to fail once, at its first or second use, answered
    // Cancel, or Retry and then Cancel.
    int k = 0;
    for (std::size_t f = 0; f < 19; ++f) {
        for (const std::string &archive : forFaults) {
            for (int variant = 0; variant < 2; ++variant) {
                std::string prefix = {static_cast<char>(f), static_cast<char>(variant),
                                      static_cast<char>(variant)};
                char name[32];
                std::snprintf(name, sizeof name, "seed-%03d", k++);
                Save(out / "faults" / name, prefix + archive);
            }
        }
    }
    // And the first eight calls of the calls that move or finish a file's bytes, each failing
    // in turn and answered Cancel: every give-up path of both extract actions.
    for (int f : {0 /* CreateFileA */, 1 /* ReadFile */, 2 /* WriteFile */, 5 /* DeleteFileA */,
                  6 /* SetFileAttributesA */, 9 /* SetFileTime */}) {
        for (int nth = 0; nth < 8; ++nth) {
            for (std::size_t a = 0; a < 2; ++a) {
                std::string prefix = {static_cast<char>(f), static_cast<char>(nth), 0};
                char name[32];
                std::snprintf(name, sizeof name, "seed-%03d", k++);
                Save(out / "faults" / name, prefix + forFaults[a]);
            }
        }
    }
    // Every read and write of the walk over the archive of every kind failing in turn, so
    // that the payload reads of the apply pass are reached too.
    for (int f : {1 /* ReadFile */, 2 /* WriteFile */}) {
        for (int nth = 8; nth < 32; ++nth) {
            std::string prefix = {static_cast<char>(f), static_cast<char>(nth), 0};
            char name[32];
            std::snprintf(name, sizeof name, "seed-%03d", k++);
            Save(out / "faults" / name, prefix + forFaults[0]);
        }
    }
    std::printf("%d decoder seeds, %d walk seeds, %d fault seeds in %s\n", n, m, k, out.c_str());
    return 0;
}
