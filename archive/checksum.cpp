// CRC-32C (Castagnoli polynomial, reflected, start and final xor 0xFFFFFFFF), eight bytes
// at a time: eight 256-entry tables, filled once at the first call, give the remainder of
// each of the next eight bytes shifted past the bytes behind it. The tables live in
// zero-initialised storage, so they cost the file nothing.
#include "archive/archive.h"

static DWORD g_CrcTable[8][256];
static int g_CrcTableReady;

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
    g_CrcTableReady = 1;
}

DWORD Crc32cUpdate(DWORD state, const BYTE *data, DWORD count) {
    if (!g_CrcTableReady)
        FillCrcTables();
    DWORD crc = state;
    while (count >= 8) {
        DWORD low =
            crc ^ (static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
                   (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24));
        crc = g_CrcTable[7][low & 0xFF] ^ g_CrcTable[6][(low >> 8) & 0xFF] ^
              g_CrcTable[5][(low >> 16) & 0xFF] ^ g_CrcTable[4][low >> 24] ^
              g_CrcTable[3][data[4]] ^ g_CrcTable[2][data[5]] ^ g_CrcTable[1][data[6]] ^
              g_CrcTable[0][data[7]];
        data += 8;
        count -= 8;
    }
    while (count-- > 0)
        crc = (crc >> 8) ^ g_CrcTable[0][(crc ^ *data++) & 0xFF];
    return crc;
}
