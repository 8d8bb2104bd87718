#include "writer/lzss.h"

#include "archive/format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace rivar::writer::lzss {

static_assert(kWindowSize == rivar_format::LZSS_WINDOW_SIZE);
static_assert(kStartPosition == rivar_format::LZSS_START_POSITION);
static_assert(kMinMatch == rivar_format::LZSS_MIN_MATCH);
static_assert(kMaxMatch == rivar_format::LZSS_MAX_MATCH);
static_assert(kHeadSize == rivar_format::COMPRESSED_HEAD_SIZE);

namespace {

constexpr unsigned kMask = kWindowSize - 1;

std::array<std::uint8_t, kWindowSize> MakeInitialWindow() {
    std::array<std::uint8_t, kWindowSize> w{};
    unsigned p = 0;
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned k = 0; k < 13; ++k)
            w[p++] = std::uint8_t(v);
    for (unsigned v = 0; v < 256; ++v)
        w[p++] = std::uint8_t(v);
    for (unsigned v = 0; v < 256; ++v)
        w[p++] = std::uint8_t(255 - v);
    for (unsigned k = 0; k < 128; ++k)
        w[p++] = 0;
    for (unsigned k = 0; k < 110; ++k)
        w[p++] = ' ';
    while (p < kWindowSize)
        w[p++] = 0;
    return w;
}

// Collects tokens into groups of one flag byte and up to eight tokens.
class TokenWriter {
  public:
    explicit TokenWriter(std::size_t expected) { out_.reserve(expected); }
    void Literal(std::uint8_t c) {
        Begin();
        out_[flagIndex_] = char(std::uint8_t(out_[flagIndex_]) | mask_);
        out_ += char(c);
        mask_ <<= 1;
    }
    void Match(unsigned position, unsigned length) {
        Begin();
        out_ += char(position & 0xFF);
        out_ += char(((position >> 4) & 0xF0) | (length - kMinMatch));
        mask_ <<= 1;
    }
    std::string Take() { return std::move(out_); }

  private:
    void Begin() {
        if (mask_ == 0x100 || out_.empty()) {
            flagIndex_ = out_.size();
            out_ += '\0';
            mask_ = 1;
        }
    }
    std::string out_;
    std::size_t flagIndex_ = 0;
    unsigned mask_ = 0x100;
};

// ---- Greedy encoder: the classic binary search tree over the ring buffer. ----
//
// Ring positions are inserted as their 18-byte strings become complete; each insertion
// also finds the longest match for the string at the write position. The tree roots are
// one per first byte. Positions overwritten by new input are deleted first.
class TreeGreedy {
  public:
    static constexpr int N = kWindowSize, F = kMaxMatch, NIL = N;

    std::string Encode(std::string_view data) {
        TokenWriter tokens(data.size() + data.size() / 8 + 16);
        const auto &init = InitialWindow();
        std::memcpy(text_.data(), init.data(), N);
        std::memcpy(text_.data() + N, init.data(), F - 1);
        for (int i = N + 1; i <= N + 256; ++i)
            rson_[i] = NIL;
        for (int i = 0; i < N; ++i)
            dad_[i] = NIL;

        int s = 0, r = N - F;
        std::size_t in = 0;
        int len = 0;
        for (; len < F && in < data.size(); ++len)
            text_[r + len] = std::uint8_t(data[in++]);
        if (len == 0)
            return {};
        // Every pre-filled position before the write position is available as a source.
        for (int p = 0; p < r; ++p)
            InsertNode(p);
        InsertNode(r);
        do {
            if (matchLength_ > len)
                matchLength_ = len;
            if (matchLength_ < int(kMinMatch)) {
                matchLength_ = 1;
                tokens.Literal(text_[r]);
            } else {
                tokens.Match(unsigned(matchPosition_), unsigned(matchLength_));
            }
            int last = matchLength_, i = 0;
            for (; i < last && in < data.size(); ++i) {
                std::uint8_t c = std::uint8_t(data[in++]);
                DeleteNode(s);
                text_[s] = c;
                if (s < F - 1)
                    text_[s + N] = c;
                s = (s + 1) & (N - 1);
                r = (r + 1) & (N - 1);
                InsertNode(r);
            }
            while (i++ < last) {
                DeleteNode(s);
                s = (s + 1) & (N - 1);
                r = (r + 1) & (N - 1);
                if (--len)
                    InsertNode(r);
            }
        } while (len > 0);
        return tokens.Take();
    }

  private:
    void InsertNode(int r) {
        int cmp = 1;
        const std::uint8_t *key = &text_[r];
        int p = N + 1 + key[0];
        rson_[r] = lson_[r] = NIL;
        matchLength_ = 0;
        for (;;) {
            if (cmp >= 0) {
                if (rson_[p] != NIL) {
                    p = rson_[p];
                } else {
                    rson_[p] = r;
                    dad_[r] = p;
                    return;
                }
            } else {
                if (lson_[p] != NIL) {
                    p = lson_[p];
                } else {
                    lson_[p] = r;
                    dad_[r] = p;
                    return;
                }
            }
            int i = 1;
            for (; i < F; ++i)
                if ((cmp = int(key[i]) - int(text_[p + i])) != 0)
                    break;
            if (i > matchLength_) {
                matchPosition_ = p;
                if ((matchLength_ = i) >= F)
                    break;
            }
        }
        dad_[r] = dad_[p];
        lson_[r] = lson_[p];
        rson_[r] = rson_[p];
        dad_[lson_[p]] = r;
        dad_[rson_[p]] = r;
        if (rson_[dad_[p]] == p)
            rson_[dad_[p]] = r;
        else
            lson_[dad_[p]] = r;
        dad_[p] = NIL;
    }

    void DeleteNode(int p) {
        if (dad_[p] == NIL)
            return;
        int q;
        if (rson_[p] == NIL) {
            q = lson_[p];
        } else if (lson_[p] == NIL) {
            q = rson_[p];
        } else {
            q = lson_[p];
            if (rson_[q] != NIL) {
                do {
                    q = rson_[q];
                } while (rson_[q] != NIL);
                rson_[dad_[q]] = lson_[q];
                dad_[lson_[q]] = dad_[q];
                lson_[q] = lson_[p];
                dad_[lson_[p]] = q;
            }
            rson_[q] = rson_[p];
            dad_[rson_[p]] = q;
        }
        dad_[q] = dad_[p];
        if (rson_[dad_[p]] == p)
            rson_[dad_[p]] = q;
        else
            lson_[dad_[p]] = q;
        dad_[p] = NIL;
    }

    std::array<std::uint8_t, N + F - 1> text_{};
    std::array<int, N + 1> lson_{};
    std::array<int, N + 257> rson_{};
    std::array<int, N + 1> dad_{};
    int matchPosition_ = 0, matchLength_ = 0;
};

// ---- Longest matches for the optimal encoder. ----
//
// What the decoder holds at each moment depends only on the bytes produced so far, so
// the whole run can be seen as one linear history: the pre-filled window read from the
// start position on (4096 bytes), followed by the data. At data position i (history
// index h = 4096 + i) every source at history index h - 1 down to h - 4096 is available,
// and a source that runs into h repeats what the match itself produces, exactly like an
// overlapping copy in the history. The ring position of history index x is
// (4078 + x) mod 4096.
//
// A block of data is therefore encoded from its own buffer: the 4096 history bytes before
// it, then its data. The ring position of buffer index x is (4078 + start + x) mod 4096,
// where start is the block's offset in the data.
//
// The matches are found with binary trees of the positions in the window, one tree per
// hash of the first three bytes, ordered by the (up to) 18 bytes that follow each
// position; a string cut short by the end of the block sorts before the longer strings it
// is a prefix of. Each new position becomes its tree's root and the old tree is split
// along the search path, so every node is newer than the nodes below it: the first node
// found outside the window cuts off its whole subtree. The search path passes both
// neighbours of the new string in sorted order, which share the longest prefix with it.
class MatchFinder {
  public:
    static constexpr unsigned kHashBits = 14;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr unsigned kSlots = 2 * kWindowSize; // more than the window: no aliasing

    // `buffer` holds `size` bytes and kBlockPadding readable bytes after them.
    MatchFinder(const std::uint8_t *buffer, std::size_t size) : history_(buffer), size_(size) {
        head_.assign(std::size_t(1) << kHashBits, kEmpty);
        son_.assign(2 * kSlots, kEmpty);
    }

    // Inserts buffer index h (in order) and answers its longest match (length, buffer
    // index of the source).
    std::pair<unsigned, std::uint32_t> Insert(std::uint32_t h) {
        std::size_t left = size_ - h;
        unsigned limit = left < kMaxMatch ? unsigned(left) : kMaxMatch;
        if (limit < kMinMatch)
            return {0, 0};
        const std::uint8_t *cur = history_ + h;
        std::uint32_t hash =
            ((std::uint32_t(cur[0]) << 16 | std::uint32_t(cur[1]) << 8 | cur[2]) * 2654435761u) >>
            (32 - kHashBits);
        std::uint32_t candidate = head_[hash];
        head_[hash] = h;
        std::uint32_t *ptrLeft = &son_[(h & (kSlots - 1)) * 2]; // smaller strings
        std::uint32_t *ptrRight = ptrLeft + 1;                  // larger strings
        unsigned lenLeft = 0, lenRight = 0, best = 0;
        std::uint32_t bestSource = 0;
        for (;;) {
            if (candidate == kEmpty || h - candidate > kWindowSize) {
                *ptrLeft = *ptrRight = kEmpty;
                break;
            }
            std::uint32_t *pair = &son_[(candidate & (kSlots - 1)) * 2];
            const std::uint8_t *src = history_ + candidate;
            unsigned len = CommonLength(src, cur, std::min(lenLeft, lenRight), limit);
            if (len > best) {
                best = len;
                bestSource = candidate;
            }
            if (len == limit && limit == kMaxMatch) {
                // Same 18 bytes: the new position takes the old one's place.
                *ptrLeft = pair[0];
                *ptrRight = pair[1];
                break;
            }
            if (len < limit && src[len] < cur[len]) {
                *ptrLeft = candidate;
                ptrLeft = &pair[1];
                candidate = *ptrLeft;
                lenLeft = len;
            } else {
                // Larger, or longer with the new string as its prefix.
                *ptrRight = candidate;
                ptrRight = &pair[0];
                candidate = *ptrRight;
                lenRight = len;
            }
        }
        return {best, bestSource};
    }

  private:
    // Length of the common prefix of a and b, known to be at least `from`, at most
    // `limit`. Reads up to 8 bytes past `limit` (the buffer is padded).
    static unsigned CommonLength(const std::uint8_t *a, const std::uint8_t *b, unsigned from,
                                 unsigned limit) {
        unsigned len = from;
        if constexpr (std::endian::native != std::endian::little) {
            while (len < limit && a[len] == b[len])
                ++len;
            return len;
        }
        while (len < limit) {
            std::uint64_t x, y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            if (std::uint64_t diff = x ^ y) {
                len += unsigned(std::countr_zero(diff)) / 8; // first differing byte
                return len < limit ? len : limit;
            }
            len += 8;
        }
        return limit;
    }

    const std::uint8_t *history_;
    std::size_t size_;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> son_;
};

// Longest matches of the n data bytes of a block buffer (history first), with positions
// given in the ring.
void FindMatches(const std::uint8_t *buffer, std::size_t n, std::size_t start,
                 std::uint8_t *lengths, std::uint16_t *positions) {
    MatchFinder finder(buffer, kWindowSize + n);
    for (std::uint32_t h = 0; h < kWindowSize; ++h)
        finder.Insert(h);
    const std::size_t ringBase = kStartPosition + start;
    for (std::size_t i = 0; i < n; ++i) {
        auto [len, source] = finder.Insert(std::uint32_t(kWindowSize + i));
        lengths[i] = std::uint8_t(len >= kMinMatch ? len : 0);
        positions[i] = std::uint16_t((ringBase + source) & kMask);
    }
}

// Calls `block` with each block's buffer (history, data, padding), its data length and
// its offset, in order.
template <class F> void ForEachBlock(std::string_view data, std::size_t blockSize, F block) {
    if (blockSize == 0)
        blockSize = data.size() ? data.size() : 1;
    std::vector<std::uint8_t> buffer;
    for (std::size_t start = 0; start < data.size(); start += blockSize) {
        std::size_t n = std::min(blockSize, data.size() - start);
        buffer.assign(kWindowSize + n + kBlockPadding, 0);
        FillHistory(data.substr(0, start), buffer.data());
        std::memcpy(buffer.data() + kWindowSize, data.data() + start, n);
        block(buffer.data(), n, start);
    }
}

} // namespace

const std::array<std::uint8_t, kWindowSize> &InitialWindow() {
    static const std::array<std::uint8_t, kWindowSize> window = MakeInitialWindow();
    return window;
}

std::string EncodeGreedy(std::string_view data) {
    auto tree = std::make_unique<TreeGreedy>();
    return tree->Encode(data);
}

void FillHistory(std::string_view before, std::uint8_t *history) {
    std::size_t fromData = std::min<std::size_t>(before.size(), kWindowSize);
    std::size_t fromWindow = kWindowSize - fromData;
    // The pre-filled window read from the start position on, of which the last
    // `fromWindow` bytes come before the data.
    const auto &init = InitialWindow();
    for (std::size_t k = 0; k < fromWindow; ++k)
        history[k] = init[(kStartPosition + (kWindowSize - fromWindow) + k) & kMask];
    if (fromData)
        std::memcpy(history + fromWindow, before.data() + before.size() - fromData, fromData);
}

std::vector<Match> LongestMatches(std::string_view data, std::size_t blockSize) {
    std::vector<Match> out(data.size());
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint16_t> positions;
    ForEachBlock(
        data, blockSize, [&](const std::uint8_t *buffer, std::size_t n, std::size_t start) {
            lengths.resize(n);
            positions.resize(n);
            FindMatches(buffer, n, start, lengths.data(), positions.data());
            for (std::size_t i = 0; i < n; ++i)
                out[start + i] = {lengths[i], lengths[i] ? positions[i] : std::uint16_t(0)};
        });
    return out;
}

void EncodeBlock(const std::uint8_t *buffer, std::size_t n, std::size_t start, BlockTokens &out) {
    out = BlockTokens{};
    if (n == 0)
        return;
    std::unique_ptr<std::uint8_t[]> choice(new std::uint8_t[n + 1]);
    std::unique_ptr<std::uint16_t[]> positions(new std::uint16_t[n + 1]);
    FindMatches(buffer, n, start, choice.get(), positions.get());

    // Backwards: the cheapest way from position i to the end, in bits. Any shorter prefix
    // of the longest match is a match too (from the same source), so every length from 3
    // to the longest L(i) is a choice: the match part is the cheapest cost among the
    // positions i+3 .. i+L(i). Because L(i) <= L(i+1) + 1, the right end i + L(i) never
    // grows as i goes down, and both ends of that range move only downwards: a sliding
    // window minimum over a deque of at most 16 positions with increasing costs.
    // choice[i] becomes the length of the chosen token (1 for a literal).
    constexpr std::size_t kRing = 32;
    std::uint64_t cost[kRing] = {};
    std::size_t deque[kRing];
    std::size_t oldest = 0, newest = 0; // deque[oldest % kRing] .. deque[(newest-1) % kRing]
    for (std::size_t i = n; i-- > 0;) {
        if (i + kMinMatch <= n) {
            std::size_t j = i + kMinMatch;
            while (newest != oldest && cost[deque[(newest - 1) % kRing] % kRing] >= cost[j % kRing])
                --newest;
            deque[newest++ % kRing] = j;
        }
        unsigned longest = choice[i];
        std::size_t right = i + (longest >= kMinMatch ? longest : kMaxMatch);
        while (newest != oldest && deque[oldest % kRing] > right)
            ++oldest;
        std::uint64_t best = cost[(i + 1) % kRing] + kLiteralBits;
        unsigned bestLength = 1;
        if (longest >= kMinMatch && newest != oldest) {
            std::size_t j = deque[oldest % kRing];
            if (cost[j % kRing] + kMatchBits < best) {
                best = cost[j % kRing] + kMatchBits;
                bestLength = unsigned(j - i);
            }
        }
        cost[i % kRing] = best;
        choice[i] = std::uint8_t(bestLength);
    }

    const std::uint8_t *data = buffer + kWindowSize;
    out.bytes.reserve(n + n / 8);
    out.flags.reserve(n / 8 + 1);
    for (std::size_t i = 0; i < n;) {
        if (out.count % 8 == 0)
            out.flags.push_back(0);
        if (choice[i] >= kMinMatch) {
            unsigned position = positions[i], length = choice[i];
            out.bytes += char(position & 0xFF);
            out.bytes += char(((position >> 4) & 0xF0) | (length - kMinMatch));
            i += length;
        } else {
            out.flags.back() = std::uint8_t(out.flags.back() | (1u << (out.count % 8)));
            out.bytes += char(data[i]);
            ++i;
        }
        ++out.count;
    }
}

void TokenStream::Append(const BlockTokens &tokens) {
    out_.reserve(out_.size() + tokens.bytes.size() + tokens.count / 8 + 2);
    const char *bytes = tokens.bytes.data();
    for (std::size_t k = 0; k < tokens.count; ++k) {
        if (mask_ == 0x100) {
            out_.append(group_, groupLength_);
            group_[0] = 0;
            groupLength_ = 1;
            mask_ = 1;
        }
        if ((tokens.flags[k / 8] >> (k % 8)) & 1) {
            group_[0] = char(std::uint8_t(group_[0]) | mask_);
            group_[groupLength_++] = *bytes++;
        } else {
            group_[groupLength_++] = *bytes++;
            group_[groupLength_++] = *bytes++;
        }
        mask_ <<= 1;
    }
    tokens_ += tokens.count;
}

std::string TokenStream::Take(bool last) {
    if (groupLength_ && (last || mask_ == 0x100)) {
        out_.append(group_, groupLength_);
        groupLength_ = 0;
        mask_ = 0x100;
    }
    std::string done = std::move(out_);
    out_.clear();
    length_ += done.size();
    return done;
}

std::string EncodeOptimal(std::string_view data, std::size_t blockSize) {
    TokenStream stream;
    std::string out;
    BlockTokens tokens;
    ForEachBlock(data, blockSize,
                 [&](const std::uint8_t *buffer, std::size_t n, std::size_t start) {
                     EncodeBlock(buffer, n, start, tokens);
                     stream.Append(tokens);
                     out += stream.Take(false);
                 });
    out += stream.Take(true);
    return out;
}

std::string Encode(std::string_view data, Encoder encoder) {
    return encoder == Encoder::Greedy ? EncodeGreedy(data) : EncodeOptimal(data);
}

std::string Decode(std::string_view stream) {
    std::array<std::uint8_t, kWindowSize> window = InitialWindow();
    unsigned w = kStartPosition;
    std::string out;
    out.reserve(stream.size() * 2);
    std::size_t in = 0;
    unsigned flags = 0;
    auto emit = [&](std::uint8_t c) {
        out += char(c);
        window[w] = c;
        w = (w + 1) & kMask;
    };
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            if (in >= stream.size())
                break;
            flags = std::uint8_t(stream[in++]) | 0xFF00u;
        }
        if (flags & 1) {
            if (in >= stream.size())
                break;
            emit(std::uint8_t(stream[in++]));
        } else {
            if (in + 2 > stream.size())
                break;
            unsigned b1 = std::uint8_t(stream[in]), b2 = std::uint8_t(stream[in + 1]);
            in += 2;
            unsigned p = b1 | ((b2 & 0xF0) << 4), n = (b2 & 0x0F) + kMinMatch;
            for (unsigned r = 0; r < n; ++r)
                emit(window[(p + r) & kMask]);
        }
    }
    return out;
}

std::uint64_t StreamBits(std::string_view stream) {
    std::uint64_t bits = 0;
    std::size_t in = 0;
    unsigned flags = 0;
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            if (in >= stream.size())
                break;
            flags = std::uint8_t(stream[in++]) | 0xFF00u;
        }
        std::size_t size = (flags & 1) ? 1 : 2;
        if (in + size > stream.size())
            break;
        in += size;
        bits += (flags & 1) ? kLiteralBits : kMatchBits;
    }
    return bits;
}

std::string MakeCompressedPayload(std::string_view data, Encoder encoder) {
    std::string stream = Encode(data, encoder);
    std::string out;
    out.reserve(kHeadSize + stream.size());
    auto put = [&out](std::uint64_t v) {
        for (int k = 0; k < 4; ++k)
            out += char((v >> (8 * k)) & 0xFF);
    };
    put(stream.size());
    put(data.size());
    out += stream;
    return out;
}

bool DecodePayload(std::string_view payload, std::string &out, std::uint32_t *storedSize) {
    if (payload.size() < kHeadSize)
        return false;
    auto get = [&payload](std::size_t at) {
        return std::uint32_t(std::uint8_t(payload[at])) |
               std::uint32_t(std::uint8_t(payload[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(payload[at + 2])) << 16 |
               std::uint32_t(std::uint8_t(payload[at + 3])) << 24;
    };
    std::uint32_t length = get(0);
    if (storedSize)
        *storedSize = get(4);
    if (length > payload.size() - kHeadSize)
        return false;
    out = Decode(payload.substr(kHeadSize, length));
    return true;
}

} // namespace rivar::writer::lzss
