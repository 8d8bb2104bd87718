#include "writer/checksum.h"

#include <array>

namespace rivar::writer {

namespace {

// Eight tables: entry t of byte b is the remainder of b followed by t zero bytes.
struct Tables {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    Tables() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (std::uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

const Tables &GetTables() {
    static const Tables tables;
    return tables;
}

} // namespace

std::uint32_t Crc32c(std::string_view bytes, std::uint32_t crc) {
    const auto &t = GetTables().t;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t n = bytes.size();
    std::uint32_t c = ~crc;
    while (n >= 8) {
        std::uint32_t low = c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                 std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return ~c;
}

namespace {

// A 32x32 matrix over GF(2), one column per bit, applied to a vector of 32 bits.
std::uint32_t Times(const std::array<std::uint32_t, 32> &m, std::uint32_t v) {
    std::uint32_t sum = 0;
    for (int i = 0; v != 0; ++i, v >>= 1)
        if (v & 1)
            sum ^= m[std::size_t(i)];
    return sum;
}

std::array<std::uint32_t, 32> Square(const std::array<std::uint32_t, 32> &m) {
    std::array<std::uint32_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = Times(m, m[i]);
    return out;
}

} // namespace

// Runs crcA's register through lengthB zero bytes (by squaring the one-zero-bit operator)
// and adds crcB: the register is linear in its start, and the inversions at both ends of a
// CRC cancel out in the sum.
std::uint32_t Crc32cCombine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
    if (lengthB == 0)
        return crcA;
    std::array<std::uint32_t, 32> odd{}; // one zero bit
    odd[0] = 0x82F63B78u;
    for (std::size_t i = 1; i < 32; ++i)
        odd[i] = 1u << (i - 1);
    std::array<std::uint32_t, 32> even = Square(odd); // two zero bits
    odd = Square(even);                               // four zero bits
    do {
        even = Square(odd); // one zero byte, then two, four, ...
        if (lengthB & 1)
            crcA = Times(even, crcA);
        lengthB >>= 1;
        if (lengthB == 0)
            break;
        odd = Square(even);
        if (lengthB & 1)
            crcA = Times(odd, crcA);
        lengthB >>= 1;
    } while (lengthB != 0);
    return crcA ^ crcB;
}

} // namespace rivar::writer
