// Building archives and reading them back with the tools-side validator.
#include "writer/archive_reader.h"
#include "writer/archive_writer.h"
#include "writer/content_stream.h"

#include "support/world.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace w = rivar::writer;
using w::PackedTime;
using w::Record;

namespace {

// One fixed timestamp for every record, so headers built in different ways come out byte for byte
// equal.
const PackedTime kTime{2003, 7, 10, 19, 51, 0};

// Renders bytes as upper-case hex pairs separated by single spaces, so a failed comparison shows
// exactly which byte differs.
std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The records cover a stored file, an empty stored file with extra arguments, a compressed text,
// an empty compressed file through the greedy encoder and a delete record. The text repeats 17
// distinct lines, so it gives the compressor repeats to find.
std::vector<Record> SampleRecords() {
    std::string text;
    for (int k = 0; k < 200; ++k)
        text += "line " + std::to_string(k % 17) + " of the readme\r\n";
    return {
        w::MakeStoredRecord("GAME.EXE", std::string(1000, '\x90') + "MZ", kTime),
        w::MakeStoredRecord("data\\\x83\x5C"
                            "fa.dat",
                            "", kTime, 1, 0x21),
        w::MakeCompressedRecord("README.TXT", text, kTime, 2),
        w::MakeCompressedRecord("EMPTY.BIN", "", kTime, 0, 0x20, w::lzss::Encoder::Greedy),
        w::MakeDeleteRecord("OLD.DAT"),
    };
}

} // namespace

TEST(ArchiveWriter, WorkedExampleHeaderAndTrailer) {
    Record r = w::MakeStoredRecord("CHKK0D.PT1", std::string(159658, 'x'), kTime);
    // The fields are little-endian. Bytes 0-1 hold 0x1F = 31, the header length: 20 fixed bytes
    // plus the 10-character name plus its NUL. Bytes 12-15 hold the offset 0x9030, and bytes 16-19
    // hold the payload size 159658 = 0x26FAA. The name and its terminating NUL end the header.
    EXPECT_EQ(Hex(w::EncodeHeader(r, 0x9030)), "1F 00 20 00 00 00 C0 3C D5 4D 1F 00 30 90 00 00 "
                                               "AA 6F 02 00 43 48 4B 4B 30 44 2E 50 54 31 00");
    // The trailer is 44 bytes: a 16-byte upper magic, a reserved zero word, the first record
    // offset 0x9030, the record count 113 = 0x71, and a 16-byte lower magic.
    EXPECT_EQ(Hex(w::EncodeTrailer(0x9030, 113)),
              "52 49 56 41 52 20 53 59 53 54 45 4D 20 20 20 20 00 00 00 00 30 90 00 00 71 00 00 "
              "00 72 69 76 61 72 20 73 79 73 74 65 6D 20 20 20 20");
}

TEST(ArchiveWriter, BuildAndReadBack) {
    const std::string image = "MZ" + std::string(510, '\0');
    auto records = SampleRecords();
    // The archive begins with the image, unchanged, and the records follow directly after it.
    std::string file = w::BuildArchive(image, records);
    EXPECT_EQ(file.compare(0, image.size(), image), 0);

    w::ArchiveInfo info;
    ASSERT_EQ(w::ReadArchive(file, info), std::nullopt);
    EXPECT_TRUE(info.notes.empty()) << info.notes.front();
    EXPECT_EQ(info.firstRecordOffset, image.size());
    EXPECT_EQ(info.recordCount, records.size());
    ASSERT_EQ(info.records.size(), records.size());
    std::uint64_t at = image.size();
    auto source = w::MemorySource(file);
    for (std::size_t k = 0; k < records.size(); ++k) {
        const auto &got = info.records[k];
        SCOPED_TRACE(got.name);
        EXPECT_EQ(got.offset, at);
        EXPECT_EQ(got.offsetField, at);
        EXPECT_EQ(got.name, records[k].name);
        EXPECT_EQ(got.kind, records[k].kind);
        EXPECT_EQ(got.attributes, records[k].attributes);
        // The header length is the 20 fixed bytes plus the name and its NUL, so "OLD.DAT" gives
        // 28.
        EXPECT_EQ(got.headerLength, 20 + records[k].name.size() + 1);
        EXPECT_EQ(got.payloadSize, records[k].payload.size());
        // Only writing kinds carry a timestamp and content, so delete records are checked on their
        // header alone.
        if (w::IsWritingKind(got.kind)) {
            EXPECT_EQ(got.time, kTime);
            std::string content;
            ASSERT_EQ(w::ReadContent(source, got, content), std::nullopt);
            std::string expected = records[k].payload;
            if (w::IsCompressedKind(got.kind)) {
                // A compressed record holds the encoded payload, so the expected content is that
                // payload decoded.
                ASSERT_TRUE(w::lzss::DecodePayload(records[k].payload, expected));
            }
            EXPECT_EQ(content, expected);
        }
        // Each header sits directly after the previous payload, so the next record must start
        // where this payload ends.
        at = got.payloadOffset + got.payloadSize;
    }
    // The record chain ends exactly where the 44-byte trailer begins.
    EXPECT_EQ(at, file.size() - 44);

    // No records: the first record offset is the end of records.
    ASSERT_EQ(w::ReadArchive(w::BuildArchive(image, {}), info), std::nullopt);
    EXPECT_EQ(info.records.size(), 0u);
    EXPECT_EQ(info.firstRecordOffset, image.size());
}

TEST(ArchiveWriter, RefusesWhatTheProgramCannotRead) {
    auto good = [] { return w::MakeStoredRecord("OK.DAT", "x", kTime); };
    // Each case breaks exactly one field of an otherwise good record, so the refusal can only come
    // from that field.
    std::vector<std::pair<std::string, std::function<void(Record &)>>> cases = {
        {"unsafe name", [](Record &r) { r.name = "..\\boot.ini"; }},
        {"device name", [](Record &r) { r.name = "aux.txt"; }},
        {"invalid time", [](Record &r) { r.time = {2003, 2, 30, 0, 0, 0}; }},
        {"unknown kind", [](Record &r) { r.kind = 3; }},
        {"delete with payload", [](Record &r) { r.kind = 32; }},
        {"compressed without head", [](Record &r) { r.kind = 16; }},
        {"compressed head disagrees",
         [](Record &r) {
             r.kind = 16;
             // The explicit length of 12 keeps the embedded NULs that a plain C string would stop
             // at.
             r.payload = std::string("\x05\0\0\0\0\0\0\0\xFF"
                                     "abc",
                                     12);
         }},
    };
    for (auto &[label, breakIt] : cases) {
        SCOPED_TRACE(label);
        Record r = good();
        breakIt(r);
        EXPECT_TRUE(w::CheckRecord(r).has_value());
        // The broken record comes second, so a record that was already accepted does not prevent
        // the refusal. The throw happens during the build, not only when CheckRecord is called by
        // hand.
        EXPECT_THROW(w::BuildArchive("", {good(), r}), w::WriterError);
    }
    EXPECT_EQ(w::CheckRecord(good()), std::nullopt);
    // A delete record needs no valid time; the install directory length counts.
    Record del = w::MakeDeleteRecord("OLD.DAT", {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(w::CheckRecord(del), std::nullopt);
    // The same good record is refused once an install directory 254 characters long is counted in
    // with its name.
    EXPECT_TRUE(w::CheckRecord(good(), {.installDirLength = 254}).has_value());
    // Kind 16 is a compressed kind, which needs a head, so a stored record of that kind with an
    // empty payload is refused when it is made.
    EXPECT_THROW(w::MakeStoredRecord("X", "", kTime, 16), w::WriterError);
}

TEST(ArchiveWriter, StreamingWriterMatchesTheInMemoryBuild) {
    ScratchDir scratch;
    const std::string image = "MZ image bytes";
    auto records = SampleRecords();
    WriteHostFile(scratch.Host("image.bin"), image);
    // This is 3 MiB whose bytes vary with position, so a piece copied to the wrong place would
    // show up in the comparison.
    std::string big(3 << 20, '\0');
    for (std::size_t k = 0; k < big.size(); ++k)
        big[k] = char(k * 7 / 3);
    WriteHostFile(scratch.Host("big.bin"), big);

    {
        w::ArchiveFileWriter out(scratch.Host("out.exe"));
        out.WriteImageFile(scratch.Host("image.bin"));
        for (const Record &r : records)
            out.Add(r);
        Record head = w::MakeStoredRecord("BIG.BIN", "", kTime);
        // The header record carries the name and time with an empty payload; the content is
        // streamed from big.bin.
        out.AddStoredFile(head, scratch.Host("big.bin"));
        EXPECT_EQ(out.RecordCount(), records.size() + 1);
        out.Finish();
    }
    // The in-memory build needs BIG.BIN's full bytes as its payload to be compared with the
    // streamed file.
    records.push_back(w::MakeStoredRecord("BIG.BIN", big, kTime));
    EXPECT_EQ(ReadHostFile(scratch.Host("out.exe")), w::BuildArchive(image, records));

    w::ArchiveInfo info;
    ASSERT_EQ(w::ReadArchiveFile(scratch.Host("out.exe"), info), std::nullopt);
    ASSERT_EQ(info.records.size(), records.size());
    std::uint64_t size = 0;
    auto source = w::FileSource(scratch.Host("out.exe"), size);
    std::string content;
    ASSERT_EQ(w::ReadContent(source, info.records.back(), content), std::nullopt);
    EXPECT_EQ(content, big);

    // A refused record throws, and a file never finished does not stay behind.
    {
        w::ArchiveFileWriter out(scratch.Host("broken.exe"));
        out.WriteImage(image);
        // CON is a device name and is refused, just as in the test of refused records.
        EXPECT_THROW(out.Add(w::MakeStoredRecord("CON", "x", kTime)), w::WriterError);
    }
    // Leaving the scope without Finish removes the partly written file.
    EXPECT_FALSE(HostFileExists(scratch.Host("broken.exe")));
}

namespace {

// Parts of a test archive, each field open to being broken.
struct Parts {
    std::string image = "IMAGE";
    std::vector<std::pair<w::RawHeader, std::string>> records;
    w::RawTrailer trailer;
    // These bytes let a case shift the trailer away from the end of the record chain.
    std::string between; // bytes between the last record and the trailer

    // Concatenates the parts without checking anything, so a broken field reaches the reader
    // exactly as it was written.
    std::string Build() const {
        std::string out = image;
        for (const auto &[header, payload] : records) {
            out += w::EncodeRawHeader(header);
            out += payload;
        }
        return out + between + w::EncodeRawTrailer(trailer);
    }
};

// A sound archive of three records: stored, compressed, delete.
Parts SoundParts() {
    Parts p;
    std::vector<Record> records = {w::MakeStoredRecord("A.TXT", "hello", kTime),
                                   w::MakeCompressedRecord("B.TXT", "abcabcabcabc", kTime),
                                   w::MakeDeleteRecord("C.TXT")};
    // Offsets are 32-bit because the header's offset field holds four bytes.
    std::uint32_t at = std::uint32_t(p.image.size());
    for (const Record &r : records) {
        w::RawHeader h = w::ToRawHeader(r, at);
        // Each header records its own start, and the next one begins after this header and its
        // payload.
        at += h.headerLength + h.payloadSize;
        p.records.push_back({h, r.payload});
    }
    // The other trailer fields keep the RawTrailer defaults; the "sound" case shows that those
    // defaults read fine.
    p.trailer.firstRecordOffset = std::uint32_t(p.image.size());
    p.trailer.recordCount = 3;
    return p;
}

} // namespace

TEST(ArchiveReader, BrokenArchives) {
    struct Case {
        std::string label;
        std::function<void(Parts &)> breakIt;
        // The expected problem is matched as a substring of the reader's message.
        std::string problem; // part of the message; empty: reads fine
    };
    std::vector<Case> cases = {
        {"sound", [](Parts &) {}, ""},
        {"upper magic in lower case", [](Parts &p) { p.trailer.upperMagic = "rivar system    "; },
         "upper magic"},
        {"lower magic in upper case", [](Parts &p) { p.trailer.lowerMagic = "RIVAR SYSTEM    "; },
         "lower magic"},
        {"three blanks", [](Parts &p) { p.trailer.upperMagic = "RIVAR SYSTEM   "; }, "upper magic"},
        {"reserved not 0", [](Parts &p) { p.trailer.reserved = 1; }, "reserved"},
        {"first record past the end", [](Parts &p) { p.trailer.firstRecordOffset = 100000; },
         "first record offset"},
        {"header length 20", [](Parts &p) { p.records[0].first.headerLength = 20; },
         "header length 20"},
        {"header length 281", [](Parts &p) { p.records[0].first.headerLength = 281; },
         "header length 281"},
        {"name without NUL",
         [](Parts &p) {
             auto &h = p.records[0].first;
             h.nameField = "A.TXT";
             // 25 is 20 plus the five name characters, which leaves no room for a terminating NUL.
             h.headerLength = 25;
         },
         "NUL-terminated"},
        {"NUL inside the name",
         [](Parts &p) {
             auto &h = p.records[0].first;
             // The six-byte field has a NUL after "A", so the name ends before the header length
             // says it does.
             h.nameField = std::string("A\0TXT\0", 6);
         },
         "ends before"},
        {"payload of 2 GiB", [](Parts &p) { p.records[0].first.payloadSize = 0x80000000u; },
         "2 GiB"},
        {"payload past the trailer", [](Parts &p) { p.records[2].first.payloadSize = 1; },
         "runs past"},
        {"gap before the trailer", [](Parts &p) { p.between = std::string(30, '\0'); }, "record 4"},
        {"chain short by a few bytes", [](Parts &p) { p.between = "xyz"; },
         "runs into the trailer"},
        {"invalid time on a stored record",
         [](Parts &p) {
             // Month 13 packs into the field but is not a valid date.
             p.records[0].first.time = w::PackTime({2003, 13, 1, 0, 0, 0});
         },
         "invalid timestamp"},
        {"compressed payload under 8 bytes",
         [](Parts &p) {
             p.records[1].second = "1234";
             // The size is shrunk along with the payload, so only the head check can fail.
             p.records[1].first.payloadSize = 4;
         },
         "shorter than its 8-byte head"},
        {"compressed length past the payload",
         [](Parts &p) {
             std::string &payload = p.records[1].second;
             // The head's first byte becomes the payload size minus 7. That is one more than the
             // size minus 8 bytes that follow the 8-byte head, so the claimed length runs past the
             // payload.
             payload[0] = char(payload.size() - 7);
         },
         "runs past the payload"},
        {"unsafe name",
         [](Parts &p) {
             p.records[0].first.nameField = std::string("..\\X.TXT\0", 9);
             // 29 is 20 plus the nine-byte field, with its terminating NUL inside it.
             p.records[0].first.headerLength = 29;
         },
         "unsafe name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts from a fresh sound archive, so the breaks never build up from one case
        // to the next.
        Parts parts = SoundParts();
        c.breakIt(parts);
        w::ArchiveInfo info;
        auto problem = w::ReadArchive(parts.Build(), info);
        if (c.problem.empty()) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            ASSERT_TRUE(problem.has_value());
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
    w::ArchiveInfo info;
    // 43 bytes is one short of a trailer, so no archive can be found.
    EXPECT_TRUE(w::ReadArchive(std::string(43, '\0'), info).has_value());
}

TEST(ArchiveReader, ReadableOddities) {
    // Things the program reads without trouble, reported as notes.
    Parts parts = SoundParts();
    // The count claims seven records while only three are present.
    parts.trailer.recordCount = 7;
    parts.records[1].first.offset = 12345;
    parts.records[2].first.kind = 33;
    // Delete-like kinds carry no timestamp for the reader to judge, so even all-ones bytes here
    // cause no problem.
    parts.records[2].first.time = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; // not a writing kind
    std::string &payload = parts.records[1].second;
    // The head's length is one short of the bytes that follow it, which the reader accepts and
    // only notes.
    payload[0] = char(payload[0] - 1); // head length one short of the payload
    w::ArchiveInfo info;
    ASSERT_EQ(w::ReadArchive(parts.Build(), info), std::nullopt);
    ASSERT_EQ(info.records.size(), 3u);
    EXPECT_EQ(info.notes.size(), 4u);
    EXPECT_EQ(info.records[2].kind, 33);
    // Unknown kinds are skipped by the program, so their names are not judged either.
    parts = SoundParts();
    parts.records[0].first.kind = 255;
    // A drive-qualified path would be refused under a known kind; 25 is 20 plus this five-byte
    // field.
    parts.records[0].first.nameField = std::string("C:\\X\0", 5);
    parts.records[0].first.headerLength = 25;
    EXPECT_EQ(w::ReadArchive(parts.Build(), info), std::nullopt);
}

TEST(ArchiveStreams, ContentInPiecesAndRecordsOneByOne) {
    ScratchDir scratch;
    // A stored and a compressed file larger than one piece, an empty one, a delete record.
    std::string big(w::kContentChunk * 2 + 12345, '\0');
    for (std::size_t k = 0; k < big.size(); ++k)
        big[k] = char((k * k) >> 9);
    std::string text;
    while (text.size() < w::kContentChunk * 3)
        text += "record " + std::to_string(text.size() % 977) + " of the stream\n";
    std::vector<Record> records = {w::MakeStoredRecord("BIG.BIN", big, kTime),
                                   w::MakeCompressedRecord("TEXT.TXT", text, kTime),
                                   w::MakeCompressedRecord("EMPTY.TXT", "", kTime),
                                   w::MakeDeleteRecord("OLD.TXT")};
    WriteHostFile(scratch.Host("a.exe"), w::BuildArchive("IMAGE", records));
    std::uint64_t size = 0;
    auto source = w::FileSource(scratch.Host("a.exe"), size);
    ASSERT_TRUE(source);
    w::ArchiveInfo info;
    std::vector<std::string> names;
    std::vector<std::string> contents;
    // The visitor receives each record as the walk reaches it and can stream that record's content
    // from the same source.
    auto problem = w::WalkArchive(source, size, info, {}, [&](const w::RecordInfo &r) {
        names.push_back(r.name);
        EXPECT_EQ(r.index + 1, names.size());
        std::string content;
        std::size_t pieces = 0;
        std::uint64_t produced = 0;
        auto stop = w::StreamContent(
            source, r,
            [&](std::string_view piece) -> std::optional<std::string> {
                // A piece may exceed kContentChunk by up to a quarter of it, but never by more.
                EXPECT_LE(piece.size(), w::kContentChunk + w::kContentChunk / 4);
                content += piece;
                ++pieces;
                return std::nullopt;
            },
            &produced);
        if (w::IsWritingKind(r.kind)) {
            EXPECT_EQ(stop, std::nullopt);
            EXPECT_EQ(produced, content.size());
        } else {
            // Streaming content from a record that is not a writing kind returns a problem instead
            // of empty content.
            EXPECT_NE(stop, std::nullopt);
        }
        contents.push_back(content);
        return std::nullopt;
    });
    ASSERT_EQ(problem, std::nullopt) << *problem;
    // The walk hands records to the visitor and only counts them in walked; it does not keep them
    // in info.records.
    EXPECT_TRUE(info.records.empty());
    EXPECT_EQ(info.walked, 4u);
    EXPECT_EQ(names, (std::vector<std::string>{"BIG.BIN", "TEXT.TXT", "EMPTY.TXT", "OLD.TXT"}));
    ASSERT_EQ(contents.size(), 4u);
    EXPECT_EQ(contents[0], big);
    EXPECT_EQ(contents[1], text);
    EXPECT_EQ(contents[2], "");

    // The visitor's problem ends the walk.
    auto stopped = w::WalkArchive(source, size, info, {}, [](const w::RecordInfo &r) {
        // Returning a problem for the second record stops the walk, and that same text becomes its
        // result.
        return r.index == 1 ? std::optional<std::string>("enough") : std::nullopt;
    });
    EXPECT_EQ(stopped, std::optional<std::string>("enough"));

    // A sink's problem ends the stream.
    w::ArchiveInfo whole;
    ASSERT_EQ(w::ReadArchive(source, size, whole), std::nullopt);
    // Record 1 is the compressed text, which is larger than one piece, so the sink's first refusal
    // ends the stream early.
    auto sinkStop = w::StreamContent(source, whole.records[1], [](std::string_view) {
        return std::optional<std::string>("full");
    });
    EXPECT_EQ(sinkStop, std::optional<std::string>("full"));
}

TEST(ArchiveStreams, OnlyRegularFilesAreOpened) {
    // A FIFO would block a plain open until a writer came; it is refused at once.
    ScratchDir scratch;
    std::string fifo = scratch.Host("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::uint64_t size = 1;
    std::string why;
    // The check comes before any open, so the call returns at once instead of blocking.
    EXPECT_FALSE(w::FileSource(fifo, size, &why));
    EXPECT_NE(why.find("is not a regular file"), std::string::npos) << why;
    w::ArchiveInfo info;
    auto problem = w::ReadArchiveFile(fifo, info);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("not a regular file"), std::string::npos);
    EXPECT_FALSE(w::FileSource(scratch.Host("absent"), size, &why));
    EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
    // A directory is refused as well; only regular files become sources.
    EXPECT_FALSE(w::FileSource(scratch.host, size, &why));
}

TEST(ArchiveStreams, RecordsWrittenInPiecesAndTakenBack) {
    ScratchDir scratch;
    std::string text(50000, 'a');
    for (std::size_t k = 0; k < text.size(); k += 7)
        text[k] = char('a' + k % 19);
    Record compressed = w::MakeCompressedRecord("C.TXT", text, kTime, 1);
    Record stored = w::MakeStoredRecord("S.BIN", "stored bytes", kTime, 2);
    WriteHostFile(scratch.Host("s.bin"), stored.payload);
    // Without and with the checksum record and the aligned end: the digest summed while the
    // pieces were written (their header and head written over afterwards, a record taken
    // back) is the one over the finished bytes.
    for (bool extensions : {false, true}) {
        w::BuildOptions options;
        options.checksum = extensions;
        options.align = extensions;
        {
            w::ArchiveFileWriter out(scratch.Host("out.exe"), options);
            out.WriteImage("IMAGE");
            // A compressed record in pieces, its head filled in at the end.
            Record head = compressed;
            head.payload.clear();
            out.BeginPayload(head);
            // Eight zero bytes hold the head's place; EndPayload later writes the real head over
            // them.
            out.AppendPayload(std::string(8, '\0'));
            for (std::size_t at = 8; at < compressed.payload.size(); at += 1000)
                out.AppendPayload(std::string_view(compressed.payload).substr(at, 1000));
            // The finished head must agree with the bytes appended, or EndPayload throws (see the
            // end of this test).
            out.EndPayload(std::string_view(compressed.payload).substr(0, 8));
            // A record begun, then taken back and replaced by a stored one.
            Record other = stored;
            other.kind = 18;
            other.payload.clear();
            out.BeginPayload(other);
            out.AppendPayload("some bytes that will go");
            // The refused Finish leaves the writer usable: the record can still be abandoned and
            // the output still matches the in-memory build.
            EXPECT_THROW(out.Finish(), w::WriterError); // not while a record is open
            out.AbandonPayload();
            out.AddStoredFile(stored, scratch.Host("s.bin"));
            out.Finish();
        }
        std::string written = ReadHostFile(scratch.Host("out.exe"));
        // The taken-back record leaves no trace, not even in the checksum, so the file equals a
        // build of the two kept records alone.
        EXPECT_EQ(written, w::BuildArchive("IMAGE", {compressed, stored}, options));
        w::ArchiveInfo info;
        EXPECT_EQ(w::ReadArchive(written, info), std::nullopt);
        EXPECT_EQ(info.hasChecksum, extensions);
        if (extensions) {
            // With align set, the file length is a multiple of 8.
            EXPECT_EQ(written.size() % 8, 0u);
            EXPECT_EQ(info.checksumComputed, info.checksumStored);
        }
        // A record begun first of all and taken back leaves the checksum record alone.
        {
            w::ArchiveFileWriter out(scratch.Host("out.exe"), options);
            out.WriteImage("IMAGE");
            Record head = compressed;
            head.payload.clear();
            out.BeginPayload(head);
            out.AppendPayload(std::string(100, 'x'));
            // The very first record is abandoned, which must not disturb the checksum record that
            // precedes it.
            out.AbandonPayload();
            out.Add(stored);
            out.Finish();
        }
        EXPECT_EQ(ReadHostFile(scratch.Host("out.exe")),
                  w::BuildArchive("IMAGE", {stored}, options));
    }

    // A head that disagrees with the payload is refused.
    w::ArchiveFileWriter out(scratch.Host("bad.exe"));
    Record head = compressed;
    head.payload.clear();
    out.BeginPayload(head);
    out.AppendPayload(std::string(20, '\0'));
    // After 20 bytes were appended, a head of all zeros disagrees with the payload, so ending the
    // record throws.
    EXPECT_THROW(out.EndPayload(std::string(8, '\0')), w::WriterError);
}
