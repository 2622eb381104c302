// The arm64 CRC-32: the processor's CRC32 instructions, eight bytes per
// instruction, where ID_AA64ISAR0_EL1 says it has them (the register is
// readable at EL1 and EL2, and Linux emulates the read for its programs);
// the table otherwise. The choice is made once, when the table is built.
#include <arm_acle.h>

#include "xz/xz_stream.h"

namespace {

bool crc32_insns;

__attribute__((target("+crc"))) uint32_t crc32_update_insns(const uint8_t *data, uint64_t len,
                                                            uint32_t crc)
{
	uint32_t c = ~crc;
	uint64_t i = 0;
	// Unaligned loads of eight bytes: the decoder works on normal memory only.
	for (; i + 8 <= len; i += 8) {
		uint64_t w;
		__builtin_memcpy(&w, data + i, 8);
		c = __crc32d(c, w);
	}
	for (; i < len; i++)
		c = __crc32b(c, data[i]);
	return ~c;
}

} // namespace

void crc32_choose()
{
	uint64_t isar0;
	asm volatile("mrs %0, ID_AA64ISAR0_EL1" : "=r"(isar0));
	crc32_insns = ((isar0 >> 16) & 0xF) != 0; // the CRC32 field
}

uint32_t crc32_update(const uint8_t *data, uint64_t len, uint32_t crc)
{
	if (crc32_insns)
		return crc32_update_insns(data, len, crc);
	return crc32_update_table(data, len, crc);
}
