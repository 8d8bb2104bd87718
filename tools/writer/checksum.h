// CRC-32C (Castagnoli), the digest of the archive's checksum record.
#pragma once

#include <cstdint>
#include <string_view>

namespace rivar::writer {

// The CRC-32C of `bytes` continued from the CRC of the bytes before them (0 for none):
// Crc32c("123456789") is 0xE3069283, and Crc32c(b, Crc32c(a)) == Crc32c(a + b).
std::uint32_t Crc32c(std::string_view bytes, std::uint32_t crc = 0);

// The CRC-32C of a + b from the CRC of a, the CRC of b (started from 0) and b's length:
// Crc32cCombine(Crc32c(a), Crc32c(b), b.size()) == Crc32c(a + b).
std::uint32_t Crc32cCombine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

} // namespace rivar::writer
