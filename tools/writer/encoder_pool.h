// Encoding blocks of compressed payloads on several threads, results in order.
//
// The caller queues blocks (and entries without work that only keep their place) in the
// order their bytes go into the archive, and takes the results back in that same order, so
// the output does not depend on how many threads there are or which one finishes first.
// At most `window` entries are queued or finished and not yet taken: memory stays within
// that many blocks whatever the sizes.
#pragma once

#include "writer/lzss.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rivar::writer::lzss {

// One block to encode: its buffer (4096 history bytes, the data, kBlockPadding more), the
// data's length and its offset in its payload.
struct BlockJob {
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t size = 0;
    std::size_t start = 0;
};

// A buffer for a block of n data bytes, history and padding included.
BlockJob MakeBlockJob(std::size_t n, std::size_t start);

class EncoderPool {
  public:
    // Threads that encode: `jobs` of them; with 1 the blocks are encoded on the caller's
    // thread when their result is taken. `window`: entries held at most (0: 2 * jobs + 2).
    EncoderPool(unsigned jobs, std::size_t window = 0);
    ~EncoderPool();
    EncoderPool(const EncoderPool &) = delete;
    EncoderPool &operator=(const EncoderPool &) = delete;

    bool Full() const { return order_.size() >= window_; }
    bool Empty() const { return order_.empty(); }

    // Queues a block (the pool must not be Full); `tag` comes back with its result.
    void Queue(BlockJob job, std::uint64_t tag);
    // Queues an entry without work.
    void Mark(std::uint64_t tag);

    struct Result {
        std::uint64_t tag = 0;
        bool block = false;   // false for an entry queued by Mark
        std::size_t size = 0; // the block's data bytes
        BlockTokens tokens;
    };
    // The oldest entry, once its block is encoded (rethrows what its encoding threw).
    Result Next();

  private:
    struct Entry {
        std::uint64_t tag = 0;
        bool block = false;
        std::size_t size = 0;
        BlockJob job;
        BlockTokens tokens;
        bool done = false;
        std::exception_ptr error;
    };
    void Work();
    static void Encode(Entry &entry);

    unsigned jobs_;
    std::size_t window_;
    std::deque<std::shared_ptr<Entry>> order_; // the caller's view, oldest first
    std::deque<std::shared_ptr<Entry>> todo_;  // blocks no thread has taken yet
    std::mutex mutex_;
    std::condition_variable work_, finished_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The compressed payloads (head and token stream) of whole inputs, made with the pool:
// byte for byte what MakeCompressedPayload gives, for any number of jobs.
std::vector<std::string> MakeCompressedPayloads(const std::vector<std::string_view> &inputs,
                                                unsigned jobs);

// How many threads --jobs uses by default: the machine's cores, at most kMaxJobs.
constexpr unsigned kMaxJobs = 16;
unsigned DefaultJobs();

} // namespace rivar::writer::lzss
