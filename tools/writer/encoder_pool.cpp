#include "writer/encoder_pool.h"

#include <algorithm>
#include <cstring>

namespace rivar::writer::lzss {

BlockJob MakeBlockJob(std::size_t n, std::size_t start) {
    BlockJob job;
    // The trailing () zeroes the buffer, so the padding read past the data holds defined bytes.
    job.buffer.reset(new std::uint8_t[kWindowSize + n + kBlockPadding]());
    job.size = n;
    job.start = start;
    return job;
}

unsigned DefaultJobs() {
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may answer 0; the clamp turns that into one job.
    return std::clamp(cores, 1u, kMaxJobs);
}

EncoderPool::EncoderPool(unsigned jobs, std::size_t window)
    : jobs_(std::clamp(jobs, 1u, kMaxJobs)), window_(window ? window : 2 * jobs_ + 2) {
    if (jobs_ > 1)
        for (unsigned k = 0; k < jobs_; ++k)
            threads_.emplace_back([this] { Work(); });
}

EncoderPool::~EncoderPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Blocks no worker has started are dropped; workers see stopping_ and return.
        todo_.clear();
    }
    work_.notify_all();
    for (auto &t : threads_)
        t.join();
}

void EncoderPool::Encode(Entry &e) {
    try {
        EncodeBlock(e.job.buffer.get(), e.job.size, e.job.start, e.tokens);
    } catch (...) {
        e.error = std::current_exception();
    }
    // Freeing the input here keeps finished entries down to their tokens.
    e.job.buffer.reset(); // only the tokens wait for the caller
}

void EncoderPool::Work() {
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
            if (stopping_)
                return;
            entry = std::move(todo_.front());
            todo_.pop_front();
        }
        Encode(*entry);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex so Next's wait predicate cannot miss the change.
            entry->done = true;
        }
        finished_.notify_all();
    }
}

void EncoderPool::Queue(BlockJob job, std::uint64_t tag) {
    auto entry = std::make_shared<Entry>();
    entry->tag = tag;
    entry->block = true;
    entry->size = job.size;
    entry->job = std::move(job);
    // The entry is shared by both queues and lives until the caller takes it.
    order_.push_back(entry);
    if (threads_.empty())
        return; // encoded by Next
    {
        std::lock_guard<std::mutex> lock(mutex_);
        todo_.push_back(std::move(entry));
    }
    work_.notify_one();
}

void EncoderPool::Mark(std::uint64_t tag) {
    auto entry = std::make_shared<Entry>();
    entry->tag = tag;
    entry->done = true;
    order_.push_back(std::move(entry));
}

EncoderPool::Result EncoderPool::Next() {
    std::shared_ptr<Entry> entry = std::move(order_.front());
    order_.pop_front();
    if (entry->block && threads_.empty()) {
        Encode(*entry);
    } else if (entry->block) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return entry->done; });
    }
    // An encoding failure surfaces on the caller's thread, in order.
    if (entry->error)
        std::rethrow_exception(entry->error);
    return Result{entry->tag, entry->block, entry->size, std::move(entry->tokens)};
}

std::vector<std::string> MakeCompressedPayloads(const std::vector<std::string_view> &inputs,
                                                unsigned jobs) {
    std::vector<std::string> out(inputs.size());
    EncoderPool pool(jobs);
    TokenStream stream;
    auto finish = [&](std::size_t index) {
        std::string &payload = out[index];
        // Both head fields are four bytes little-endian: the token stream's length, then the
        // input's size, as MakeCompressedPayload writes them.
        std::uint64_t length = payload.size() - kHeadSize;
        for (int k = 0; k < 4; ++k) {
            payload[k] = char((length >> (8 * k)) & 0xFF);
            payload[4 + k] = char((inputs[index].size() >> (8 * k)) & 0xFF);
        }
    };
    // Results come back in order: the payload being joined is always the oldest one open.
    auto take = [&] {
        EncoderPool::Result r = pool.Next();
        std::size_t index = std::size_t(r.tag >> 1);
        if (r.block)
            stream.Append(r.tokens);
        bool last = r.tag & 1;
        // Take(false) releases only complete flag groups; the last block's Take(true) flushes the
        // partial group and resets the stream, so no group spans two payloads.
        out[index] += stream.Take(last);
        if (last)
            finish(index);
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string_view data = inputs[i];
        out[i].assign(kHeadSize, '\0');
        if (data.empty()) {
            while (pool.Full())
                take();
            // An empty input still takes a place in order, so its head is finished in turn (both
            // lengths 0).
            pool.Mark(std::uint64_t(i) << 1 | 1);
            continue;
        }
        for (std::size_t start = 0; start < data.size(); start += kBlockSize) {
            std::size_t n = std::min(kBlockSize, data.size() - start);
            while (pool.Full())
                take();
            BlockJob job = MakeBlockJob(n, start);
            // Each block carries up to 4096 preceding bytes of its own input, so it encodes
            // without waiting on the blocks before it.
            FillHistory(data.substr(0, start), job.buffer.get());
            std::memcpy(job.buffer.get() + kWindowSize, data.data() + start, n);
            pool.Queue(std::move(job), std::uint64_t(i) << 1 | (start + n == data.size()));
        }
    }
    while (!pool.Empty())
        take();
    return out;
}

} // namespace rivar::writer::lzss
