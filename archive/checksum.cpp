// CRC-32C (Castagnoli polynomial, reflected, start and final xor 0xFFFFFFFF).
//
// Processors with SSE4.2 compute it with their crc32 instruction, 8 bytes (4 on 32-bit
// builds) at a time. Elsewhere eight 256-entry tables, filled once at the first call, give
// the remainder of each of the next eight bytes shifted past the bytes behind it. The
// tables live in zero-initialised storage, so they cost the file nothing.
#include "archive/archive.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define RIVAR_CRC_INSTRUCTION 1
#endif

static DWORD g_CrcTable[8][256];
static int g_CrcMethod; // 0 not chosen yet, 1 tables, 2 the crc32 instruction

static void FillCrcTables() {
    for (DWORD i = 0; i < 256; ++i) {
        DWORD crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
        g_CrcTable[0][i] = crc;
    }
    for (int t = 1; t < 8; ++t)
        for (DWORD i = 0; i < 256; ++i)
            g_CrcTable[t][i] =
                (g_CrcTable[t - 1][i] >> 8) ^ g_CrcTable[0][g_CrcTable[t - 1][i] & 0xFF];
}

static inline DWORD Load32(const BYTE *p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

DWORD Crc32cUpdateTables(DWORD state, const BYTE *data, DWORD count) {
    if (g_CrcTable[0][1] == 0)
        FillCrcTables(); // entry 1 is never 0 once filled
    DWORD crc = state;
    while (count >= 8) {
        DWORD low = crc ^ Load32(data);
        DWORD high = Load32(data + 4);
        crc = g_CrcTable[7][low & 0xFF] ^ g_CrcTable[6][(low >> 8) & 0xFF] ^
              g_CrcTable[5][(low >> 16) & 0xFF] ^ g_CrcTable[4][low >> 24] ^
              g_CrcTable[3][high & 0xFF] ^ g_CrcTable[2][(high >> 8) & 0xFF] ^
              g_CrcTable[1][(high >> 16) & 0xFF] ^ g_CrcTable[0][high >> 24];
        data += 8;
        count -= 8;
    }
    while (count-- > 0)
        crc = (crc >> 8) ^ g_CrcTable[0][(crc ^ *data++) & 0xFF];
    return crc;
}

#ifdef RIVAR_CRC_INSTRUCTION
__attribute__((target("sse4.2"))) static DWORD Crc32cInstruction(DWORD state, const BYTE *data,
                                                                 DWORD count) {
#ifdef __x86_64__
    unsigned long long crc = state;
    while (count >= 8) {
        unsigned long long value =
            Load32(data) | (static_cast<unsigned long long>(Load32(data + 4)) << 32);
        crc = __builtin_ia32_crc32di(crc, value);
        data += 8;
        count -= 8;
    }
    DWORD narrow = static_cast<DWORD>(crc);
#else
    DWORD narrow = state;
    while (count >= 4) {
        narrow = __builtin_ia32_crc32si(narrow, Load32(data));
        data += 4;
        count -= 4;
    }
#endif
    while (count-- > 0)
        narrow = __builtin_ia32_crc32qi(narrow, *data++);
    return narrow;
}

static int HasCrcInstruction() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_2) != 0;
}
#endif

DWORD Crc32cUpdate(DWORD state, const BYTE *data, DWORD count) {
#ifdef RIVAR_CRC_INSTRUCTION
    if (g_CrcMethod == 0)
        g_CrcMethod = HasCrcInstruction() ? 2 : 1;
    if (g_CrcMethod == 2)
        return Crc32cInstruction(state, data, count);
#endif
    return Crc32cUpdateTables(state, data, count);
}
