// The identity map's table layout, run under qemu-user: the head's
// map_range fills a table area the way build_identity_map does (the four
// device GiB, then the normal ranges) and every descriptor is compared with
// the layout the map must have: level-0 table in page 0, the level-1 table in
// page 1, the level-2 table of GiB k in page k + 2, 2 MiB blocks with the
// device word 0x715 or the normal word 0x701, later ranges overriding, a
// range across a GiB line normal in every GiB it touches, and no write for
// anything at or above 4 GiB.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" void map_range(void);

namespace {

constexpr uint64_t dev = 0x715;
constexpr uint64_t normal = 0x701;
constexpr uint64_t gib = 1ull << 30;
constexpr uint64_t mib2 = 2ull << 20;
constexpr int pages = 8;

uint64_t *tables;
int failures;

void map(uint64_t start, uint64_t end, uint64_t attr)
{
	register uint64_t x0 asm("x0") = start;
	register uint64_t x1 asm("x1") = end;
	register uint64_t x2 asm("x2") = attr;
	register uint64_t x28 asm("x28") = reinterpret_cast<uint64_t>(tables);
	asm volatile("bl map_range"
	             : "+r"(x0), "+r"(x1), "+r"(x2)
	             : "r"(x28)
	             : "x3", "x4", "x5", "x6", "x7", "x30", "memory", "cc");
}

struct normal_range {
	uint64_t start, end;
};

struct map_case {
	const char *name;
	std::vector<normal_range> ranges;    // mapped normal after the device GiB
	std::vector<uint64_t> normal_blocks; // 2 MiB blocks (addresses) that must be normal
};

void check_case(const map_case &c)
{
	std::memset(tables, 0xEE, pages * 4096);
	std::memset(tables, 0, 5 * 4096); // the map zeroes pages 0-4; page 5 is written whole
	for (uint64_t k = 0; k < 4; ++k) {
		map(k * gib, (k + 1) * gib, dev);
	}
	for (const normal_range &r : c.ranges) {
		map(r.start, r.end, normal);
	}
	const uint64_t base = reinterpret_cast<uint64_t>(tables);
	auto expect = [&](int page, int index, uint64_t want) {
		uint64_t got = tables[page * 512 + index];
		if (got != want) {
			std::printf("FAIL %s: page %d entry %d = %#" PRIx64 ", want %#" PRIx64 "\n", c.name,
			            page, index, got, want);
			++failures;
		}
	};
	expect(0, 0, (base + 0x1000) | 3);
	for (int i = 1; i < 512; ++i) {
		expect(0, i, 0);
	}
	for (int k = 0; k < 4; ++k) {
		expect(1, k, (base + (k + 2) * 0x1000) | 3);
	}
	for (int i = 4; i < 512; ++i) {
		expect(1, i, 0);
	}
	for (uint64_t k = 0; k < 4; ++k) {
		for (uint64_t b = 0; b < 512; ++b) {
			uint64_t addr = k * gib + b * mib2;
			bool is_normal = false;
			for (uint64_t n : c.normal_blocks) {
				is_normal = is_normal || n == addr;
			}
			expect(static_cast<int>(k) + 2, static_cast<int>(b), addr | (is_normal ? normal : dev));
		}
	}
	// Nothing beyond the six tables.
	for (int i = 6 * 512; i < pages * 512; ++i) {
		if (tables[i] != 0xEEEEEEEEEEEEEEEEull) {
			std::printf("FAIL %s: write beyond the six tables at word %d\n", c.name, i);
			++failures;
			break;
		}
	}
}

} // namespace

int main()
{
	tables = static_cast<uint64_t *>(std::aligned_alloc(4096, pages * 4096));
	map_case cases[] = {
	    {"a boot at 0x40200000: kernel and copy, tree at 0x48000000",
	     {{0x40400000, 0x40D00000 + 0x100000}, {0x48000000, 0x48010000}},
	     {0x40400000, 0x40600000, 0x40800000, 0x40A00000, 0x40C00000, 0x48000000}},
	    {"kernel_dest at 1 GiB + 2 MiB: device and normal blocks share page 3",
	     {{0x40200000, 0x40300000}, {0x44000000, 0x44010000}},
	     {0x40200000, 0x44000000}},
	    {"tree at 0x5F8000: its first 64 KiB cross the 6 MiB line",
	     {{0x40400000, 0x40600000}, {0x5F8000, 0x608000}},
	     {0x40400000, 0x400000, 0x600000}},
	    {"a range across a 1 GiB line is normal on both sides",
	     {{0x7FE00000, 0x80200001}},
	     {0x7FE00000, 0x80000000, 0x80200000}},
	    {"a load near 0x7F000000 with 2 GiB: kernel and copy across 0x80000000",
	     {{0x7F200000, 0x81B00000}, {0x81E00000, 0x81E10000}},
	     {0x7F200000, 0x7F400000, 0x7F600000, 0x7F800000, 0x7FA00000, 0x7FC00000,
	      0x7FE00000, 0x80000000, 0x80200000, 0x80400000, 0x80600000, 0x80800000,
	      0x80A00000, 0x80C00000, 0x80E00000, 0x81000000, 0x81200000, 0x81400000,
	      0x81600000, 0x81800000, 0x81A00000, 0x81E00000}},
	    {"a range over three GiB lines", {{0x3FE00000, 0xC0200000}}, {}}, // filled in below
	    {"a range up to 4 GiB ends in the last table", {{0xFFE00000, 0x100000000}}, {0xFFE00000}},
	    {"a range past 4 GiB writes nothing beyond the tables",
	     {{0xFFC00000, 0x100400000}},
	     {0xFFC00000, 0xFFE00000}},
	    {"a range above 4 GiB writes nothing", {{0x100000000, 0x100200000}}, {}},
	    {"an end on a 2 MiB line excludes the next block",
	     {{0x40400000, 0x40800000}},
	     {0x40400000, 0x40600000}},
	    {"a one-byte range maps its block", {{0xC0123456, 0xC0123457}}, {0xC0000000}},
	};
	for (map_case &c : cases) {
		if (std::strcmp(c.name, "a range over three GiB lines") == 0) {
			for (uint64_t a = 0x3FE00000; a < 0xC0200000; a += mib2) {
				c.normal_blocks.push_back(a);
			}
		}
		check_case(c);
	}
	std::free(tables);
	if (failures == 0) {
		std::printf("identity map: all cases hold\n");
	}
	return failures == 0 ? 0 : 1;
}
