// Benchmarks of the LZSS payloads, over the benchmark corpus.
//
//   --group=decode  the program's LzssDecodeToFile against a plain byte-at-a-time decoder
//                   with the same calls (bench/simple_lzss.h), both reading the compressed
//                   archive through ReadFile and writing to /dev/null through WriteFile;
//                   zlib, LZ4 and zstd decoding the same files for context, reading their
//                   streams from a file in 0x8000-byte chunks and writing 0x8000-byte
//                   blocks to /dev/null.
//   --group=encode  the publisher's two encoders (optimal, binary-tree greedy) on the corpus;
//                   the optimal encoder also as one parse over each whole file (the block
//                   by block parse is measured against its size), and through the encoder
//                   pool with 1 and 2 threads, timed by the wall clock.
//
// Usage: rivar-bench --group=decode|encode --corpus=DIR --work=DIR [benchmark flags]
// WORK must hold compressed.rvr from rivar-bench-archives. Every decoder's output is
// checked against the corpus once before anything is timed.
#include "archive/archive.h"
#include "platform/posix/control.h"

#include "corpus.h"
#include "simple_lzss.h"

#include "writer/archive_reader.h"
#include "writer/encoder_pool.h"
#include "writer/lzss.h"

#include <benchmark/benchmark.h>
#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Set once by main from --corpus and --work, before either setup function runs.
std::string g_corpusDir, g_workDir;
// Loaded once in main in name order; CompressedRecord::corpusIndex and the stream index in
// RunCodec both index into this vector.
std::vector<bench::CorpusFile> g_corpus;
// Sum of the uncompressed corpus sizes. Every decode and encode benchmark reports this as its
// bytes per iteration, so rates are in original bytes even when the input is compressed.
std::uint64_t g_corpusBytes = 0;

// Every setup or verification failure ends the process here with status 1, so no benchmark is ever
// registered over unchecked output.
[[noreturn]] void Die(const std::string &what) {
    std::fprintf(stderr, "rivar-bench: %s\n", what.c_str());
    std::exit(1);
}

// realpath needs the path to exist. Paths that are not there yet, such as the scratch file, must
// therefore be created before they are converted to the platform layer's Windows form.
std::string Windows(const std::string &hostPath) {
    char full[PATH_MAX];
    if (!realpath(hostPath.c_str(), full))
        Die("no such path: " + hostPath);
    return posix::WindowsPath(full);
}

// ---- LZSS decoders --------------------------------------------------------------------

struct CompressedRecord {
    // Start of the record's payload in compressed.rvr; SeekTo moves the shared archive handle here
    // before each decode.
    std::uint64_t payloadOffset;
    // Size of the corpus file this record decodes to.
    std::size_t originalSize;
    // Position in g_corpus of the file whose name matches the record, found by SetUpDecode.
    std::size_t corpusIndex;
};
// One entry per compressed record, in archive order.
std::vector<CompressedRecord> g_records;
// One read handle shared by every decode. Decoders read from its current position, so decodes must
// run one at a time, each preceded by SeekTo.
HANDLE g_archive = INVALID_HANDLE_VALUE;
// /dev/null opened through the platform layer, so the program's WriteFile path is the one
// measured.
HANDLE g_null = INVALID_HANDLE_VALUE;
// Total of the records' payload sizes, reported as the compressed_bytes counter beside the
// original byte rate.
std::uint64_t g_payloadBytes = 0;

// CREATE_ALWAYS truncates an existing file, and failure ends the run, so callers need no check.
HANDLE CreateForWriting(const std::string &windowsPath) {
    HANDLE h =
        CreateFileA(windowsPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        Die("cannot create " + windowsPath);
    return h;
}

// Decoders take no offset; they continue from wherever this leaves g_archive.
bool SeekTo(std::uint64_t offset) {
    return SetFilePointer(g_archive, static_cast<LONG>(offset), nullptr, FILE_BEGIN) !=
           INVALID_SET_FILE_POINTER;
}

// Runs bench::DecodeSimple over the same ReadFile and WriteFile calls and handles the program's
// decoder gets. The two then differ only in how they decode. The bool result is turned into the
// 1/0 result that Decoder callers test.
int DecodeWithSimple(HANDLE destination, HANDLE archive) {
    auto read = [&](std::uint8_t *buffer, std::size_t count) {
        DWORD got = 0;
        return ReadFile(archive, buffer, static_cast<DWORD>(count), &got, nullptr) != 0;
    };
    auto write = [&](const std::uint8_t *buffer, std::size_t count) {
        DWORD put = 0;
        return WriteFile(destination, buffer, static_cast<DWORD>(count), &put, nullptr) != 0;
    };
    return bench::DecodeSimple(read, write) ? 1 : 0;
}

using Decoder = int (*)(HANDLE, HANDLE);

// Decodes every record into a scratch file and compares it with the corpus.
void VerifyDecoder(const char *name, Decoder decode) {
    const std::string scratch = g_workDir + "/verify.out";
    // The scratch file is created empty first because Windows() resolves it through realpath,
    // which fails on a missing path.
    bench::WriteWholeFile(scratch, "");
    const std::string windowsScratch = Windows(scratch);
    for (const CompressedRecord &r : g_records) {
        // A fresh CREATE_ALWAYS handle for each record truncates the previous output, so each
        // comparison sees exactly one record's bytes.
        HANDLE out = CreateForWriting(windowsScratch);
        if (!SeekTo(r.payloadOffset) || decode(out, g_archive) != 1)
            Die(std::string(name) + " failed on " + g_corpus[r.corpusIndex].name);
        // The handle is closed before the host-side read, so the comparison reads the finished
        // output of this record.
        CloseHandle(out);
        if (bench::ReadWholeFile(scratch) != g_corpus[r.corpusIndex].data)
            Die(std::string(name) + " decodes " + g_corpus[r.corpusIndex].name + " wrongly");
    }
    std::remove(scratch.c_str());
}

// The program's decoder, with the name its write dialogs would show.
int DecodeWithProgram(HANDLE destination, HANDLE archive) {
    return LzssDecodeToFile(destination, archive, "NUL");
}

// Each timed iteration decodes every record once into /dev/null.
void DecodeAll(benchmark::State &state, Decoder decode) {
    for (auto _ : state) {
        for (const CompressedRecord &r : g_records) {
            if (!SeekTo(r.payloadOffset) || decode(g_null, g_archive) != 1)
                Die("decode failed during the benchmark");
        }
    }
    // Bytes processed counts uncompressed corpus bytes; for example, 3 iterations over a 10 MB
    // corpus report 30 MB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_corpusBytes));
    state.counters["compressed_bytes"] = static_cast<double>(g_payloadBytes);
}

// The program's CRC-32C over the whole corpus held in memory, in the 32 KB blocks the
// archive check reads.
void BM_Crc32cProgram(benchmark::State &state) {
    // Static and built only on the first call, before the timed loop, so later calls reuse it and
    // its construction is never measured.
    static std::string all;
    if (all.empty())
        for (const auto &f : g_corpus)
            all += f.data;
    const BYTE *bytes = reinterpret_cast<const BYTE *>(all.data());
    // Each iteration's CRC is folded into sink and passed to DoNotOptimize, so the compiler cannot
    // drop the CRC loop as unused.
    DWORD sink = 0;
    for (auto _ : state) {
        DWORD crc = CRC32C_START;
        // The last block is the remainder; for example, 70000 bytes are hashed as 32768, 32768 and
        // 4464.
        for (std::size_t at = 0; at < all.size(); at += 0x8000) {
            std::size_t n = std::min<std::size_t>(0x8000, all.size() - at);
            crc = Crc32cUpdate(crc, bytes + at, static_cast<DWORD>(n));
        }
        sink ^= crc;
        benchmark::DoNotOptimize(sink);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

void BM_DecodeProgram(benchmark::State &state) {
    DecodeAll(state, DecodeWithProgram);
}
void BM_DecodeSimple(benchmark::State &state) {
    DecodeAll(state, DecodeWithSimple);
}

// ---- Context codecs ---------------------------------------------------------------------

struct Stream {
    // Byte offset of this stream within the codec's context file.
    std::uint64_t offset;
    // Compressed length of the stream. RunCodec stops input at this length, so a decoder never
    // reads into the next stream.
    std::size_t size;
};

// One external codec. compress runs only during setup to build the context file; decompress is the
// path that is timed.
struct ContextCodec {
    const char *name;
    std::function<std::string(const std::string &)> compress;
    // Decodes one stream: pulls input through `input`, pushes 0x8000-byte blocks to `output`.
    std::function<bool(const std::function<std::size_t(std::uint8_t *, std::size_t)> &input,
                       std::size_t streamSize,
                       const std::function<void(const std::uint8_t *, std::size_t)> &output)>
        decompress;
    std::string file; // the streams of every corpus file, one after another
    std::vector<Stream> streams;
    // Total compressed size of all streams, reported as the compressed_bytes counter.
    std::uint64_t bytes = 0;
};

// Both the input chunk each context decoder pulls and the output block it pushes.
constexpr std::size_t kBlock = 0x8000;

// compressBound gives the worst-case size, so one compress2 call at level 6 always has room; the
// string is then shrunk to the real size.
std::string CompressZlib(const std::string &in) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                  reinterpret_cast<const Bytef *>(in.data()), static_cast<uLong>(in.size()),
                  6) != Z_OK)
        Die("zlib compress failed");
    out.resize(size);
    return out;
}

// The z_stream is static. It is initialised on the first call and reset for each later stream, so
// initialisation is not repeated for every stream. The size argument goes unused because inflate
// finds the stream end itself.
bool InflateStream(const std::function<std::size_t(std::uint8_t *, std::size_t)> &input,
                   std::size_t,
                   const std::function<void(const std::uint8_t *, std::size_t)> &output) {
    static std::uint8_t in[kBlock], out[kBlock];
    static z_stream z;
    static bool initialised = false;
    if (!initialised) {
        if (inflateInit(&z) != Z_OK)
            return false;
        initialised = true;
    } else {
        inflateReset(&z);
    }
    z.next_out = out;
    z.avail_out = kBlock;
    for (;;) {
        // Input is pulled only once the previous chunk is fully consumed.
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(input(in, kBlock));
            z.next_in = in;
        }
        int rc = inflate(&z, Z_NO_FLUSH);
        // A block is pushed when the output buffer is full or the stream ends. Every block is
        // therefore 0x8000 bytes except the last one of each stream.
        if (z.avail_out == 0 || rc == Z_STREAM_END) {
            output(out, kBlock - z.avail_out);
            z.next_out = out;
            z.avail_out = kBlock;
        }
        if (rc == Z_STREAM_END) {
            // avail_in is cleared so the next stream, reusing this static state, starts by pulling
            // its own input.
            z.avail_in = 0;
            return true;
        }
        // Z_BUF_ERROR only means no progress was possible with the current buffers; the next pass
        // refills input or output and tries again.
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return false;
    }
}

std::string CompressLz4(const std::string &in) {
    // The frame bound guarantees that one LZ4F_compressFrame call with default preferences fits
    // the buffer.
    std::string out(LZ4F_compressFrameBound(in.size(), nullptr), '\0');
    std::size_t size = LZ4F_compressFrame(out.data(), out.size(), in.data(), in.size(), nullptr);
    if (LZ4F_isError(size))
        Die("lz4 compress failed");
    out.resize(size);
    return out;
}

bool Lz4Stream(const std::function<std::size_t(std::uint8_t *, std::size_t)> &input,
               std::size_t streamSize,
               const std::function<void(const std::uint8_t *, std::size_t)> &output) {
    static std::uint8_t in[kBlock], out[kBlock];
    // The context is created once and reused for every stream.
    static LZ4F_dctx *ctx = nullptr;
    if (!ctx && LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION)))
        return false;
    // Counts compressed bytes still to come. Input running dry before this reaches zero reports
    // the stream as failed.
    std::size_t left = streamSize;
    while (left > 0) {
        std::size_t have = input(in, kBlock);
        if (have == 0)
            return false;
        left -= have;
        std::size_t pos = 0;
        // Output is limited to one block per call, so LZ4F_decompress may consume only part of the
        // chunk. inSize returns the amount consumed, and the loop feeds the rest.
        while (pos < have) {
            std::size_t outSize = kBlock, inSize = have - pos;
            std::size_t rc = LZ4F_decompress(ctx, out, &outSize, in + pos, &inSize, nullptr);
            if (LZ4F_isError(rc))
                return false;
            pos += inSize;
            if (outSize)
                output(out, outSize);
        }
    }
    return true;
}

std::string CompressZstd(const std::string &in) {
    std::string out(ZSTD_compressBound(in.size()), '\0');
    // Level 3, with the buffer sized by ZSTD_compressBound so one call fits.
    std::size_t size = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
    if (ZSTD_isError(size))
        Die("zstd compress failed");
    out.resize(size);
    return out;
}

bool ZstdStream(const std::function<std::size_t(std::uint8_t *, std::size_t)> &input,
                std::size_t streamSize,
                const std::function<void(const std::uint8_t *, std::size_t)> &output) {
    static std::uint8_t in[kBlock], out[kBlock];
    static ZSTD_DStream *ctx = nullptr;
    // The stream context is created once; ZSTD_initDStream then starts each stream afresh.
    if (!ctx)
        ctx = ZSTD_createDStream();
    ZSTD_initDStream(ctx);
    std::size_t left = streamSize;
    while (left > 0) {
        std::size_t have = input(in, kBlock);
        if (have == 0)
            return false;
        left -= have;
        ZSTD_inBuffer src{in, have, 0};
        // Each call fills at most one block of output, so the chunk is fed repeatedly until
        // src.pos reaches its size.
        while (src.pos < src.size) {
            ZSTD_outBuffer dst{out, kBlock, 0};
            std::size_t rc = ZSTD_decompressStream(ctx, &dst, &src);
            if (ZSTD_isError(rc))
                return false;
            if (dst.pos)
                output(out, dst.pos);
        }
    }
    return true;
}

// Filled in SetUpDecode in the order zlib, lz4, zstd. Each context benchmark is registered with
// its index here.
std::vector<ContextCodec> g_codecs;
// Shared descriptor that the capture-free sink lambda writes to.
int g_nullFd = -1;

// Decodes every stream of `codec` from its file; `sink` receives the output blocks.
bool RunCodec(ContextCodec &codec, int fd,
              const std::function<void(const std::uint8_t *, std::size_t)> &sink,
              std::size_t only = SIZE_MAX) {
    // When only is set, just that stream is decoded. Setup uses this to check each stream against
    // its own corpus file; SIZE_MAX means all streams.
    for (std::size_t i = 0; i < codec.streams.size(); ++i) {
        if (only != SIZE_MAX && i != only)
            continue;
        const Stream &s = codec.streams[i];
        std::uint64_t offset = s.offset;
        std::size_t left = s.size;
        // Reads with pread at the stream's own running offset, so the descriptor's file position
        // is neither used nor moved. It never returns more than the stream has left, and returns 0
        // at its end or on a failed read.
        auto input = [&](std::uint8_t *buffer, std::size_t count) -> std::size_t {
            std::size_t n = count < left ? count : left;
            if (n == 0)
                return 0;
            ssize_t got = pread(fd, buffer, n, static_cast<off_t>(offset));
            if (got <= 0)
                return 0;
            offset += static_cast<std::uint64_t>(got);
            left -= static_cast<std::size_t>(got);
            return static_cast<std::size_t>(got);
        };
        // The first stream that fails ends the whole run with false.
        if (!codec.decompress(input, s.size, sink))
            return false;
    }
    return true;
}

void BM_DecodeContext(benchmark::State &state, std::size_t codecIndex) {
    ContextCodec &codec = g_codecs[codecIndex];
    // Opens the context file that SetUpDecode wrote, once per benchmark run rather than once per
    // iteration.
    int fd = open((g_workDir + "/context." + codec.name).c_str(), O_RDONLY);
    if (fd < 0)
        Die("cannot open the context stream file");
    // A short write to /dev/null ends the process, so a partial write cannot pass as a result.
    auto sink = [](const std::uint8_t *buffer, std::size_t count) {
        if (write(g_nullFd, buffer, count) != static_cast<ssize_t>(count))
            Die("write to /dev/null failed");
    };
    for (auto _ : state) {
        if (!RunCodec(codec, fd, sink))
            Die(std::string(codec.name) + " decode failed");
    }
    close(fd);
    // Same accounting as DecodeAll, so context rates compare directly with the program's decoder.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_corpusBytes));
    state.counters["compressed_bytes"] = static_cast<double>(codec.bytes);
}

void SetUpDecode() {
    const std::string archivePath = g_workDir + "/compressed.rvr";
    rivar::writer::ArchiveInfo info;
    // A returned problem text means the archive could not be read; it ends the run.
    if (auto problem = rivar::writer::ReadArchiveFile(archivePath, info))
        Die(archivePath + ": " + *problem);
    for (const auto &r : info.records) {
        if (!rivar::writer::IsCompressedKind(r.kind))
            continue; // the checksum record, folders, the filler
        // Linear search by name; names are unique because they come from one folder.
        std::size_t index = 0;
        while (index < g_corpus.size() && g_corpus[index].name != r.name)
            ++index;
        if (index == g_corpus.size())
            Die("record " + r.name + " is not in the corpus");
        g_records.push_back({r.payloadOffset, g_corpus[index].data.size(), index});
        g_payloadBytes += r.payloadSize;
    }
    // A count mismatch means the archive was built from a different corpus.
    if (g_records.size() != g_corpus.size())
        Die("the compressed archive does not match the corpus; rebuild it");

    posix::SetDialogAnswers({}); // a failing call ends at its first dialog
    g_archive = CreateFileA(Windows(archivePath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (g_archive == INVALID_HANDLE_VALUE)
        Die("cannot open " + archivePath);
    // realpath resolves /dev/null, so it converts like any other existing path.
    g_null = CreateForWriting(Windows("/dev/null"));
    // Both LZSS decoders must reproduce the corpus before anything is registered.
    VerifyDecoder("LzssDecodeToFile", DecodeWithProgram);
    VerifyDecoder("the simple decoder", DecodeWithSimple);

    g_nullFd = open("/dev/null", O_WRONLY);
    // Fields in declaration order: name, compress, decompress, file, streams, bytes.
    g_codecs.push_back({"zlib-6", CompressZlib, InflateStream, {}, {}, 0});
    g_codecs.push_back({"lz4", CompressLz4, Lz4Stream, {}, {}, 0});
    g_codecs.push_back({"zstd-3", CompressZstd, ZstdStream, {}, {}, 0});
    // Each corpus file is compressed separately and the streams are concatenated in corpus order.
    // For example, files compressing to 100 and 250 bytes give streams {0, 100} and {100, 250}.
    for (ContextCodec &codec : g_codecs) {
        std::string all;
        for (const auto &f : g_corpus) {
            std::string c = codec.compress(f.data);
            codec.streams.push_back({all.size(), c.size()});
            all += c;
        }
        codec.bytes = all.size();
        const std::string path = g_workDir + "/context." + codec.name;
        bench::WriteWholeFile(path, all);
        int fd = open(path.c_str(), O_RDONLY);
        // Each stream is decoded alone and compared with its own file, so a failing round trip
        // names the exact file.
        for (std::size_t i = 0; i < g_corpus.size(); ++i) {
            std::string decoded;
            auto collect = [&](const std::uint8_t *b, std::size_t n) {
                decoded.append(reinterpret_cast<const char *>(b), n);
            };
            if (!RunCodec(codec, fd, collect, i) || decoded != g_corpus[i].data)
                Die(std::string(codec.name) + " round trip failed on " + g_corpus[i].name);
        }
        close(fd);
    }

    // Registration comes last, after every check above has passed.
    benchmark::RegisterBenchmark("decode/program_LzssDecodeToFile", BM_DecodeProgram)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("decode/program_crc32c", BM_Crc32cProgram)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("decode/simple_byte_at_a_time", BM_DecodeSimple)
        ->Unit(benchmark::kMillisecond);
    for (std::size_t i = 0; i < g_codecs.size(); ++i)
        benchmark::RegisterBenchmark((std::string("decode/context_") + g_codecs[i].name).c_str(),
                                     BM_DecodeContext, i)
            ->Unit(benchmark::kMillisecond);
}

// ---- Encoders ---------------------------------------------------------------------------

void BM_Encode(benchmark::State &state, rivar::writer::lzss::Encoder encoder) {
    // Reset in each iteration, so the counter reports the output of a single pass.
    std::uint64_t out = 0;
    for (auto _ : state) {
        out = 0;
        for (const auto &f : g_corpus)
            out += rivar::writer::lzss::Encode(f.data, encoder).size() +
                   rivar::writer::lzss::kHeadSize;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_corpusBytes));
    state.counters["output_bytes"] = static_cast<double>(out);
}

// Same accounting as BM_Encode, so its output_bytes compares directly with encode/optimal.
void BM_EncodeWholeFiles(benchmark::State &state) {
    std::uint64_t out = 0;
    for (auto _ : state) {
        out = 0;
        for (const auto &f : g_corpus)
            out += rivar::writer::lzss::EncodeOptimal(f.data, 0).size() +
                   rivar::writer::lzss::kHeadSize;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_corpusBytes));
    state.counters["output_bytes"] = static_cast<double>(out);
}

void BM_EncodePool(benchmark::State &state) {
    // Views into the data in g_corpus, which lives until the process exits.
    std::vector<std::string_view> inputs;
    for (const auto &f : g_corpus)
        inputs.push_back(f.data);
    // Thread count taken from the registered argument, 1 or 2.
    unsigned jobs = static_cast<unsigned>(state.range(0));
    std::uint64_t out = 0;
    for (auto _ : state) {
        out = 0;
        for (const auto &payload : rivar::writer::lzss::MakeCompressedPayloads(inputs, jobs))
            out += payload.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_corpusBytes));
    state.counters["output_bytes"] = static_cast<double>(out);
}

void SetUpEncode() {
    // Both encoders must round-trip the corpus before they are timed.
    using rivar::writer::lzss::Encoder;
    // Each encoder's payloads are decoded back and compared with the file they came from.
    for (Encoder e : {Encoder::Greedy, Encoder::Optimal}) {
        for (const auto &f : g_corpus) {
            std::string payload = rivar::writer::lzss::MakeCompressedPayload(f.data, e), decoded;
            if (!rivar::writer::lzss::DecodePayload(payload, decoded) || decoded != f.data)
                Die("encoder output does not decode back to " + f.name);
        }
    }
    // Iterations(1): each encode benchmark runs exactly one pass.
    benchmark::RegisterBenchmark("encode/optimal", BM_Encode, Encoder::Optimal)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("encode/greedy_binary_tree", BM_Encode, Encoder::Greedy)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("encode/optimal_whole_files", BM_EncodeWholeFiles)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    // The pool's threads: measured by the wall clock (cpu time counts the main thread only).
    for (int jobs : {1, 2})
        benchmark::RegisterBenchmark("encode/pool", BM_EncodePool)
            ->Arg(jobs)
            ->ArgName("jobs")
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    // Every pool's output must be the serial encoder's, byte for byte.
    std::vector<std::string_view> inputs;
    for (const auto &f : g_corpus)
        inputs.push_back(f.data);
    // The single-job result is the reference. The 2-job result must equal it in full, and each
    // element must equal MakeCompressedPayload with its default encoder. These checks run before
    // RunSpecifiedBenchmarks.
    auto serial = rivar::writer::lzss::MakeCompressedPayloads(inputs, 1);
    if (rivar::writer::lzss::MakeCompressedPayloads(inputs, 2) != serial)
        Die("the encoder pool gives other bytes with 2 jobs");
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (serial[i] != rivar::writer::lzss::MakeCompressedPayload(inputs[i]))
            Die("the encoder pool gives other bytes than the serial encoder");
}

} // namespace

int main(int argc, char **argv) {
    // Initialize removes the benchmark library's own flags from argv. The loop below therefore
    // sees only this program's flags, and any other flag ends the run.
    benchmark::Initialize(&argc, argv);
    std::string group;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // rfind(prefix, 0) == 0 tests for a prefix. substr then drops the prefix's own length: 8
        // for --group=, 9 for --corpus=, 7 for --work=.
        if (arg.rfind("--group=", 0) == 0)
            group = arg.substr(8);
        else if (arg.rfind("--corpus=", 0) == 0)
            g_corpusDir = arg.substr(9);
        else if (arg.rfind("--work=", 0) == 0)
            g_workDir = arg.substr(7);
        else
            Die("unknown argument " + arg);
    }
    if (g_corpusDir.empty() || g_workDir.empty() || (group != "decode" && group != "encode"))
        Die("usage: rivar-bench --group=decode|encode --corpus=DIR --work=DIR [benchmark flags]");
    // LoadCorpus exits by itself when the folder is missing or empty.
    g_corpus = bench::LoadCorpus(g_corpusDir);
    for (const auto &f : g_corpus)
        g_corpusBytes += f.data.size();
    // Only the chosen group's benchmarks are registered, so each run times one group.
    if (group == "decode")
        SetUpDecode();
    else
        SetUpEncode();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
