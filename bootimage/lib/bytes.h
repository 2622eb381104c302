// Fixed-order loads and stores at any alignment, power-of-two rounding and
// the sizes the boot code keeps coming back to. Byte accesses only: device
// trees, image headers and firmware logs put fields at any offset, and the
// raw path may run with the MMU off, where an unaligned wider access faults.
#pragma once

#include <stdint.h>

constexpr uint64_t SZ_4K = 0x1000;
constexpr uint64_t SZ_64K = 0x10000;
constexpr uint64_t SZ_2M = 0x200000;
constexpr uint64_t SZ_32M = 0x2000000;
constexpr uint64_t SZ_1G = 0x40000000;

inline uint16_t load_le16(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return uint16_t(b[0] | b[1] << 8);
}

inline uint32_t load_le32(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline uint64_t load_le64(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return uint64_t(load_le32(b)) | uint64_t(load_le32(b + 4)) << 32;
}

inline uint32_t load_be32(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

inline void store_le64(void *p, uint64_t v)
{
	uint8_t *b = static_cast<uint8_t *>(p);
	for (int i = 0; i < 8; ++i)
		b[i] = uint8_t(v >> (8 * i));
}

// a: a power of two.
constexpr uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }
constexpr uint64_t align_down(uint64_t v, uint64_t a) { return v & ~(a - 1); }
