// Builders for log-area images and dictionary files, shared by the tests,
// the fuzz target and the benchmark. Offsets and field packing follow the
// area layout of the boot firmware (header, then four rings of 32-byte
// records, little-endian).
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace fx {

constexpr uint64_t kAreaA = 0x87060000;
constexpr uint64_t kAreaB = 0x870b0000;
constexpr uint32_t kAreaSize = 0x50000;
constexpr uint32_t kMagic = 0x55aa55aa;

// Rings by section number 1..4: offset and record count.
constexpr uint32_t kRingOffset[5] = {0, 0x4f000, 0x400, 0x1800, 0x4000};
constexpr uint32_t kRingCount[5] = {0, 128, 160, 320, 9600};

constexpr uint64_t kTicks = 100000000; // 100 MHz

inline void put32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(uint8_t *p, uint64_t v)
{
	for (int i = 0; i < 8; ++i)
		p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put16(uint8_t *p, uint16_t v)
{
	p[0] = static_cast<uint8_t>(v);
	p[1] = static_cast<uint8_t>(v >> 8);
}

struct header {
	uint32_t magic = 0;
	uint8_t l0[4] = {0, 0, 0, 0};
	uint8_t l1[4] = {0, 0, 0, 0};
	uint64_t set_counter = 0;
	uint64_t set_time = 0; // 10 ns units since the epoch
	uint32_t bsbc[9] = {};
};

struct record {
	uint64_t ts = 0;
	uint32_t level = 3;
	uint32_t index = 0;
	uint16_t key_high = 0;
	uint16_t key_low = 0;
	uint32_t val[4] = {0, 0, 0, 0};
	uint32_t extra_flags = 0; // bits 3-4 or 30-31, to build odd records
};

// One area image of 0x50000 bytes.
struct area {
	std::vector<uint8_t> bytes = std::vector<uint8_t>(kAreaSize, 0);

	void set_header(const header &h)
	{
		uint8_t *p = bytes.data();
		put32(p + 0, h.magic);
		memcpy(p + 4, h.l0, 4);
		memcpy(p + 8, h.l1, 4);
		put64(p + 0x10, h.set_counter);
		put64(p + 0x18, h.set_time);
		for (int i = 0; i < 9; ++i)
			put32(p + 0x20 + 4 * i, h.bsbc[i]);
	}

	static void encode(uint8_t *p, const record &r)
	{
		put64(p, r.ts);
		put32(p + 8, (r.level & 7) | ((r.index & 0x1ffffff) << 5) | r.extra_flags);
		put16(p + 12, r.key_high);
		put16(p + 14, r.key_low);
		for (int i = 0; i < 4; ++i)
			put32(p + 16 + 4 * i, r.val[i]);
	}

	static uint32_t record_offset(int section, uint32_t pos)
	{
		return kRingOffset[section] + pos * 32;
	}

	void set_record(int section, uint32_t pos, const record &r)
	{
		encode(bytes.data() + record_offset(section, pos), r);
	}
};

} // namespace fx
