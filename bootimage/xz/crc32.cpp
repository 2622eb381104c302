// Table-driven CRC-32 of the .xz format (reflected polynomial 0xEDB88320,
// initial value and final XOR all ones). Which CRC crc32_update computes
// with is the side's choice (crc32_host.cpp, crc32_arm64.cpp); the table is
// there on every side, for processors without CRC instructions.
#include "xz/xz_stream.h"

extern "C" {
uint32_t crc32_lut[256];
}

// Seven further tables, derived from crc32_lut, let the CRC take eight
// bytes per step (entry i of table k is the CRC of byte i followed by k zero
// bytes). The result is the same as the byte-wise rule.
static uint32_t crc32_lut8[7][256];

void crc32_build_table()
{
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t r = i;
		for (int k = 0; k < 8; k++)
			r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
		crc32_lut[i] = r;
	}
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t r = crc32_lut[i];
		for (int k = 0; k < 7; k++) {
			r = crc32_lut[r & 0xFF] ^ (r >> 8);
			crc32_lut8[k][i] = r;
		}
	}
	crc32_choose();
}

uint32_t crc32_update_table(const uint8_t *data, uint64_t len, uint32_t crc)
{
	uint32_t c = ~crc;
	uint64_t i = 0;
	// One unaligned little-endian load of eight bytes per step (the decoder
	// works on normal memory only).
	for (; i + 8 <= len; i += 8) {
		uint64_t w;
		__builtin_memcpy(&w, data + i, 8);
		const uint32_t lo = c ^ uint32_t(w);
		const uint32_t hi = uint32_t(w >> 32);
		c = crc32_lut8[6][lo & 0xFF] ^ crc32_lut8[5][(lo >> 8) & 0xFF] ^
		    crc32_lut8[4][(lo >> 16) & 0xFF] ^ crc32_lut8[3][lo >> 24] ^ crc32_lut8[2][hi & 0xFF] ^
		    crc32_lut8[1][(hi >> 8) & 0xFF] ^ crc32_lut8[0][(hi >> 16) & 0xFF] ^
		    crc32_lut[hi >> 24];
	}
	for (; i < len; i++)
		c = crc32_lut[(c ^ data[i]) & 0xFF] ^ (c >> 8);
	return ~c;
}
