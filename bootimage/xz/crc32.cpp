// Table-driven CRC-32 of the .xz format (reflected polynomial 0xEDB88320,
// initial value and final XOR all ones).
#include "xz/xz_stream.h"

extern "C" {
uint32_t crc32_lut[256];
}

void crc32_build_table()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i;
        for (int k = 0; k < 8; k++)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        crc32_lut[i] = r;
    }
}

uint32_t crc32_update(const uint8_t *data, uint64_t len, uint32_t crc)
{
    uint32_t c = ~crc;
    for (uint64_t i = 0; i < len; i++)
        c = crc32_lut[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}
