// The image's board objects, as compiled for the image, run under qemu-user:
// the AArch64 accesses (load, DMB OSHLD and false dependency; DMB OSHST and
// store) against a register window in memory, through the same map and
// unmap callbacks as the host tests; and the parser over the damaged trees
// of the host tests, each of which must be refused at once. Prints one line
// per failed check and exits 1 on any.
//
// usage: board_a64_check DIR   (DIR holds hwdog_both.dtb, damaged.dtb and
//                               wrapped_length.dtb)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/drol_common.h"
#include "board/hwdog_common.h"
#include "damaged_cases.h"

namespace {

constexpr uint64_t kBase = 0x1c000000;
alignas(4096) uint8_t window[4 * 4096];
int maps, unmaps, failures;

uint32_t reg(uint64_t phys)
{
	uint32_t v;
	std::memcpy(&v, window + (phys - kBase), 4);
	return v;
}
void set_reg(uint64_t phys, uint32_t v) { std::memcpy(window + (phys - kBase), &v, 4); }

void *map(uint64_t phys)
{
	++maps;
	if (phys < kBase || phys >= kBase + sizeof window)
		return nullptr;
	return window + (phys - kBase);
}
void unmap(void *) { ++unmaps; }

void check(bool ok, const char *what)
{
	if (!ok) {
		std::printf("FAILED: %s\n", what);
		++failures;
	}
}

// A tree compiled by dtc; empty when it cannot be read.
std::vector<uint8_t> load(const std::string &dir, const char *name)
{
	std::vector<uint8_t> dtb(65536);
	std::string path = dir + "/" + name + ".dtb";
	FILE *f = std::fopen(path.c_str(), "rb");
	if (!f) {
		std::perror(path.c_str());
		return {};
	}
	dtb.resize(std::fread(dtb.data(), 1, dtb.size(), f));
	std::fclose(f);
	return dtb;
}

// The host tests' damage cases: the whole list refused, at once.
void damaged_trees(const std::string &dir)
{
	for (const damaged::parse_case &c : damaged::kParseCases) {
		std::vector<uint8_t> dtb = load(dir, c.dtb);
		if (dtb.empty() || !damaged::apply(c, dtb.data())) {
			check(false, c.what);
			continue;
		}
		drol_op ops[16];
		fdt_damage::must_return(c.what);
		int r = drol_parse(ops, 16, c.compatible, dtb.data());
		fdt_damage::finished();
		if (r != c.result)
			std::printf("%s: %d, expected %d\n", c.what, r, c.result);
		check(r == c.result, c.what);
	}

	// The watchdog over the board tree broken inside its init list: no
	// register mapped or written.
	std::vector<uint8_t> dtb = load(dir, "wrapped_length");
	check(!dtb.empty() && fdt_damage::wrap_init_list(dtb.data()), "wrapped_length.dtb patched");
	std::memset(window, 0, sizeof window);
	maps = unmaps = 0;
	hwdog_op_count = 0;
	fdt_damage::must_return("hwdog_start on a wrapping length");
	hwdog_start(dtb.data(), true, map, unmap);
	hwdog_feed();
	fdt_damage::finished();
	bool untouched = maps == 0 && hwdog_op_count == 0;
	for (uint8_t b : window)
		untouched = untouched && b == 0;
	check(untouched, "damaged init list programs nothing");
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2)
		return 2;
	std::vector<uint8_t> dtb = load(argv[1], "hwdog_both");
	if (dtb.empty())
		return 2;

	// Read-modify-write, write-only, read-only, in list order on one register.
	// The waits here are the image's real spins, so the delays stay short:
	// 5000 and 704 steps, none, and a product that wraps negative (none).
	drol_op ops[4] = {};
	const uint32_t kinds[4] = {3, 2, 3, 1};
	const uint32_t clears[4] = {0xf0, 0, 0x10, 0};
	const uint32_t sets[4] = {0x1, 0x10, 0x100, 0xff};
	const uint32_t xors[4] = {0x1000, 0, 0x3, 0xff};
	const uint32_t delays[4] = {5, 0, 2147484, 4294968};
	for (int i = 0; i < 4; ++i) {
		ops[i].addr = i == 1 ? kBase + 4 : kBase;
		ops[i].kind = kinds[i];
		ops[i].clear = clears[i];
		ops[i].set = sets[i];
		ops[i].xor_ = xors[i];
		ops[i].delay = delays[i];
	}
	set_reg(kBase, 0xf0f0);
	set_reg(kBase + 4, 0xffffffff);
	check(drol_map_op(ops, 4, map, unmap) == 0 && maps == 1, "one mapping for one page");
	drol_exec_op(ops, 4);
	// 0xf0f0 -> 0xe001 -> (0xe001 & ~0x10 | 0x100) ^ 3 = 0xe102
	check(reg(kBase) == 0xe102, "read-modify-write in order");
	check(reg(kBase + 4) == 0x10, "write-only");
	drol_unmap_op(ops, 4, unmap);
	check(unmaps == 1, "one release");

	// The watchdog from a real tree: init list once, feed on every 50th call.
	std::memset(window, 0, sizeof window);
	maps = unmaps = 0;
	set_reg(0x1c000004, 0xff);
	set_reg(0x1c001000, 0x1);
	hwdog_start(dtb.data(), true, map, unmap);
	check(hwdog_op_count == 2, "feed list kept");
	check(reg(0x1c000000) == 0x1234 && reg(0x1c000004) == 0x0f && reg(0x1c001000) == 0x80000001,
	      "init list ran");
	check(reg(0x1c002000) == 0xa5, "first feed at start");
	int feeds = 0;
	for (int i = 0; i < 120; ++i) {
		set_reg(0x1c002000, 0);
		hwdog_feed_every(50);
		if (reg(0x1c002000) == 0xa5)
			++feeds;
	}
	check(feeds == 2, "fed on the 50th and 100th call");
	check(maps == 3 && unmaps == 2, "init pages released, feed page kept");

	damaged_trees(argv[1]);
	if (failures == 0)
		std::puts("board aarch64 checks passed");
	return failures ? 1 : 0;
}
