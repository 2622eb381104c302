// Part of the test kernel that checks where it was put: whether its whole
// image (image_size from its header, BSS included) lies in memory that the
// final UEFI memory map, named in "/chosen" of the tree it received, gives
// as EfiLoaderData (what the UEFI stub reserved for the boot). It only
// reads memory. Freestanding, position-independent, no globals.
#include <stdint.h>

enum {
	FDT_BEGIN_NODE = 1,
	FDT_END_NODE = 2,
	FDT_PROP = 3,
	FDT_NOP = 4,
	FDT_END = 9,
	EFI_LOADER_DATA = 2,
	EFI_PAGE = 4096,
};

static uint32_t be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static uint64_t le64(const uint8_t *p)
{
	uint64_t v = 0;
	for (int i = 7; i >= 0; --i)
		v = v << 8 | p[i];
	return v;
}

static int same(const char *a, const char *b)
{
	while (*a && *a == *b) {
		++a;
		++b;
	}
	return *a == *b;
}

static uint32_t strlen_padded(const char *s)
{
	uint32_t n = 0;
	while (s[n])
		++n;
	return (n + 1 + 3) & ~3u;
}

// The value of a property of "/chosen" as a big-endian number of its own
// length (4 or 8 bytes); 0 when absent.
static uint64_t chosen_number(const uint8_t *fdt, const char *name)
{
	const uint8_t *structs = fdt + be32(fdt + 8);
	const char *strings = (const char *)fdt + be32(fdt + 12);
	uint32_t limit = be32(fdt + 36); // size_dt_struct
	uint32_t at = 0;
	int depth = 0, in_chosen = 0;
	while (at + 4 <= limit) {
		uint32_t token = be32(structs + at);
		at += 4;
		if (token == FDT_BEGIN_NODE) {
			const char *node = (const char *)structs + at;
			++depth;
			if (depth == 2 && same(node, "chosen"))
				in_chosen = 1;
			at += strlen_padded(node);
		} else if (token == FDT_END_NODE) {
			if (depth == 2)
				in_chosen = 0;
			--depth;
		} else if (token == FDT_PROP) {
			uint32_t len = be32(structs + at);
			const char *prop = strings + be32(structs + at + 4);
			const uint8_t *value = structs + at + 8;
			at += 8 + ((len + 3) & ~3u);
			if (in_chosen && depth == 2 && same(prop, name)) {
				if (len == 4)
					return be32(value);
				if (len == 8)
					return (uint64_t)be32(value) << 32 | be32(value + 4);
				return 0;
			}
		} else if (token != FDT_NOP) {
			break;
		}
	}
	return 0;
}

// First byte past the EfiLoaderData memory that runs unbroken from start
// over at least bytes; 0 when [start, start + bytes) is not all
// EfiLoaderData or the tree names no memory map.
uint64_t reservation_check(const uint8_t *fdt, uint64_t start, uint64_t bytes)
{
	const uint8_t *map = (const uint8_t *)(uintptr_t)chosen_number(fdt, "linux,uefi-mmap-start");
	uint64_t map_bytes = chosen_number(fdt, "linux,uefi-mmap-size");
	uint64_t stride = chosen_number(fdt, "linux,uefi-mmap-desc-size");
	if (!map || stride < 40)
		return 0;
	uint64_t at = start;
	for (;;) {
		uint64_t next = at;
		for (uint64_t off = 0; off + stride <= map_bytes; off += stride) {
			const uint8_t *d = map + off;
			uint64_t lo = le64(d + 8), hi = lo + le64(d + 24) * EFI_PAGE;
			if ((uint32_t)le64(d) == EFI_LOADER_DATA && lo <= at && at < hi)
				next = hi;
		}
		if (next == at)
			return at >= start + bytes ? at : 0;
		at = next;
	}
}
