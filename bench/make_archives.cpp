// Builds the archives the apply benchmark runs over, from the corpus folder:
//   (each behind a checksum record over the records, as rivar-pack writes them)
//   stored.rvr      every corpus file as a stored record (kind 0)
//   compressed.rvr  every corpus file compressed with the optimal encoder (kind 16)
//   empty.rvr       no records at all (the memory baseline)
// and, for the raw-write baseline, one plan per archive (stored.plan, compressed.plan):
// one line per file, "name<TAB>source path<TAB>source offset<TAB>block sizes", naming the
// bytes the program writes for that record and the sizes of the writes it makes them in.
//
// Usage: rivar-bench-archives CORPUS_DIR OUT_DIR
#include "corpus.h"

#include "archive/format.h"
#include "writer/archive_reader.h"
#include "writer/archive_writer.h"
#include "writer/lzss.h"
#include "writer/lzss_calls.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using namespace rivar::writer;

constexpr std::size_t kImageSize = 4096;
const PackedTime kTime{2003, 7, 10, 19, 51, 0};
constexpr std::uint8_t kWriteWhenNewer = 0; // kinds 0 and 16: the shipped archives use them

std::string Image() {
    std::string image(kImageSize, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    return image;
}

void WritePlanLine(std::ofstream &plan, const std::string &name, const std::string &source,
                   std::uint64_t offset, const std::vector<std::size_t> &blocks) {
    plan << name << '\t' << source << '\t' << offset << '\t';
    for (std::size_t i = 0; i < blocks.size(); ++i)
        plan << (i ? " " : "") << blocks[i];
    plan << '\n';
}

int Fail(const std::string &what) {
    std::fprintf(stderr, "rivar-bench-archives: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string out = std::filesystem::absolute(argv[2]).string();
    auto corpus = bench::LoadCorpus(std::filesystem::absolute(argv[1]).string());
    BuildOptions options;
    options.installDirLength = 160; // room for deep scratch folders
    options.checksum = true;        // as rivar-pack writes them: checked before the walk
    options.align = true;
    try {
        {
            ArchiveFileWriter empty(out + "/empty.rvr", options);
            empty.WriteImage(Image());
            empty.Finish();
        }
        {
            ArchiveFileWriter stored(out + "/stored.rvr", options);
            stored.WriteImage(Image());
            for (const auto &f : corpus)
                stored.Add(MakeStoredRecord(f.name, f.data, kTime, kWriteWhenNewer));
            stored.Finish();
        }
        auto start = std::chrono::steady_clock::now();
        std::uint64_t original = 0, compressed = 0;
        {
            ArchiveFileWriter archive(out + "/compressed.rvr", options);
            archive.WriteImage(Image());
            for (const auto &f : corpus) {
                Record r = MakeCompressedRecord(f.name, f.data, kTime, kWriteWhenNewer,
                                                kAttributeArchive, lzss::Encoder::Optimal);
                std::string decoded;
                if (!lzss::DecodePayload(r.payload, decoded) || decoded != f.data)
                    return Fail("the reference decoder disagrees with the encoder on " + f.name);
                original += f.data.size();
                compressed += r.payload.size();
                archive.Add(r);
            }
            archive.Finish();
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("corpus %zu files, %llu bytes; compressed payloads %llu bytes (%.1f%%), "
                    "encoded in %.1f s\n",
                    corpus.size(), static_cast<unsigned long long>(original),
                    static_cast<unsigned long long>(compressed),
                    original ? 100.0 * compressed / original : 0.0, seconds);
    } catch (const WriterError &e) {
        return Fail(e.what());
    }

    // Plans for the raw-write baseline.
    for (const char *kind : {"stored", "compressed"}) {
        const std::string archivePath = out + "/" + kind + ".rvr";
        ArchiveInfo info;
        if (auto problem = ReadArchiveFile(archivePath, info))
            return Fail(archivePath + ": " + *problem);
        // The files' records only: the checksum record and the filler carry none.
        std::vector<RecordInfo> files;
        for (const RecordInfo &r : info.records)
            if (IsWritingKind(r.kind))
                files.push_back(r);
        info.records = files;
        if (info.records.size() != corpus.size())
            return Fail(archivePath + ": record count differs from the corpus");
        std::ofstream plan(out + "/" + kind + ".plan", std::ios::trunc);
        std::uint64_t fileSize = 0;
        ByteSource source = FileSource(archivePath, fileSize);
        for (std::size_t i = 0; i < corpus.size(); ++i) {
            const RecordInfo &r = info.records[i];
            std::vector<std::size_t> blocks;
            if (std::string(kind) == "stored") {
                for (std::size_t left = r.payloadSize; left > 0;) {
                    std::size_t n = std::min<std::size_t>(left, rivar_format::INPUT_BUFFER_SIZE);
                    blocks.push_back(n);
                    left -= n;
                }
                WritePlanLine(plan, r.name, archivePath, r.payloadOffset, blocks);
            } else {
                std::string payload;
                if (auto problem = ReadPayload(source, r, payload))
                    return Fail(*problem);
                auto writes =
                    lzss::ExpectedDecodeCalls(std::string_view(payload).substr(lzss::kHeadSize))
                        .writes;
                WritePlanLine(plan, r.name, corpus[i].path, 0, {writes.begin(), writes.end()});
            }
        }
        if (!plan)
            return Fail("cannot write the plan for " + archivePath);
    }
    return 0;
}
