// Placement of a raw boot: the places the head computes for a load address,
// the footprint written into the header for the worst 4 KiB-aligned load
// address, the kernel's memory size from its own header, and the checks of
// the device tree and the initramfs (trees compiled by dtc).
#include "head/boot_layout.h"

#include <gtest/gtest.h>

#include "dts_compile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The Debian kernel image as this repository builds it: link values of the
// image, the payload's decoded size and the kernel's header image_size.
constexpr image_link debian_link{0x10000, 0x760200, 0x765000};
constexpr uint32_t debian_payload = 0x1F7DA00;
constexpr uint64_t debian_kernel = 0x2020000;

TEST(BootLayout, PlacesAtA2MiBAlignedLoad)
{
	// kernel_dest = 0x40400000; the copy starts on the first 4 KiB line
	// above 0x40400000 + 0x1F7DA00 = 0x4237DA00; it is 0x751000 long (0x760200
	// - 0x10000 rounded up); the heap ends stack_top - text_start + 64 KiB
	// above the copy base; the tables lie at (0x42ACF000 + 3 MiB) & ~128 KiB.
	const raw_layout r = raw_layout_at(0x40200000, debian_link, debian_payload);
	EXPECT_EQ(r.kernel_dest, 0x40400000u);
	EXPECT_EQ(r.copy_base, 0x4237E000u);
	EXPECT_EQ(r.copy_end, 0x42ACF000u);
	EXPECT_EQ(r.heap_end, 0x4237E000u + 0x755000u + 0x10000u);
	EXPECT_EQ(r.tables, 0x42DC0000u);
}

TEST(BootLayout, KernelDestAndCopyBaseEdges)
{
	struct row {
		uint64_t load;
		uint32_t payload;
		uint64_t kernel_dest;
		uint64_t copy_base;
	};
	const row rows[] = {
	    {0x40200000, 0x100000, 0x40400000, 0x40501000}, // size a 4 KiB multiple: 4 KiB above
	    {0x40200000, 0x100001, 0x40400000, 0x40501000},
	    {0x401F0000, 0x1000, 0x40400000, 0x40402000}, // entry 4 bytes past a 2 MiB line
	    {0x401EF000, 0x1000, 0x40200000, 0x40202000}, // entry just below it
	    {0x403FF000, 0xFFF, 0x40600000, 0x40601000},
	};
	for (const row &r : rows) {
		const raw_layout got = raw_layout_at(r.load, debian_link, r.payload);
		EXPECT_EQ(got.kernel_dest, r.kernel_dest) << std::hex << r.load;
		EXPECT_EQ(got.copy_base, r.copy_base) << std::hex << r.load;
	}
}

TEST(BootLayout, FootprintOfTheDebianImage)
{
	// Worst case kernel_dest = load + 0x210000; the tables end last:
	// 0x210000 + ((0x1F7E000 + 0x751000 + 0x300000) & ~0x1FFFF) + 0x6000.
	EXPECT_EQ(raw_footprint(debian_link, debian_payload, debian_kernel), 0x2BD6000u);
}

TEST(BootLayout, FootprintFollowsALargerKernelImageSize)
{
	// A kernel whose BSS reaches past the wrapper's tables decides.
	EXPECT_EQ(raw_footprint(debian_link, debian_payload, 0x4000000), 0x210000u + 0x4000000u);
}

TEST(BootLayout, NoLoadAddressNeedsMoreThanTheFootprint)
{
	const image_link small{0x10000, 0x30200, 0x35000};
	struct image {
		image_link link;
		uint32_t payload;
		uint64_t kernel;
	};
	const image images[] = {{debian_link, debian_payload, debian_kernel},
	                        {small, 0x4000, 0x4000},
	                        {small, 0x4000, 0x900000},
	                        {debian_link, 0x1FFF, 0x1FFF}};
	for (const image &im : images) {
		const uint64_t footprint = raw_footprint(im.link, im.payload, im.kernel);
		uint64_t worst = 0;
		for (uint64_t load = 0x40000000; load < 0x40400000; load += 0x1000) {
			const uint64_t need = raw_layout_top(load, im.link, im.payload, im.kernel) - load;
			EXPECT_LE(need, footprint) << std::hex << load;
			worst = need > worst ? need : worst;
		}
		EXPECT_EQ(worst, footprint);
	}
}

TEST(BootLayout, KernelImageSizeFromItsHeader)
{
	struct row {
		const char *name;
		uint64_t stated;
		bool magic;
		uint64_t header_len;
		uint64_t file;
		uint64_t want;
	};
	const row rows[] = {
	    {"BSS past the file", 0x2020000, true, 64, 0x1F7DA00, 0x2020000},
	    {"no size stated", 0, true, 64, 0x1F7DA00, 0x1F7DA00},
	    {"stated below the file", 0x1000, true, 64, 0x5000, 0x5000},
	    {"no arm64 magic", 0x2020000, false, 64, 0x5000, 0x5000},
	    {"header cut short", 0x2020000, true, 63, 0x5000, 0x5000},
	};
	for (const row &r : rows) {
		uint8_t h[64] = {};
		for (int i = 0; i < 8; ++i) {
			h[16 + i] = uint8_t(r.stated >> (8 * i));
		}
		if (r.magic) {
			std::memcpy(h + 56, "ARM\x64", 4);
		}
		EXPECT_EQ(kernel_image_size_of(h, r.header_len, r.file), r.want) << r.name;
	}
}

TEST(BootLayout, RangesMeet)
{
	struct row {
		mem_range a, b;
		bool meet;
	};
	const row rows[] = {
	    {{0x1000, 0x2000}, {0x2000, 0x3000}, false}, // touching
	    {{0x1000, 0x2001}, {0x2000, 0x3000}, true},  {{0x2000, 0x3000}, {0x1000, 0x2001}, true},
	    {{0x1000, 0x5000}, {0x2000, 0x2001}, true},  // one inside the other
	    {{0x2000, 0x2000}, {0x1000, 0x3000}, false}, // empty
	    {{0x3000, 0x1000}, {0x1000, 0x3000}, false}, // end below start
	};
	for (const row &r : rows) {
		EXPECT_EQ(ranges_meet(r.a, r.b), r.meet) << std::hex << r.a.start << " " << r.b.start;
	}
}

std::string tree_with_chosen(const std::string &chosen)
{
	return "/dts-v1/;\n/ { #address-cells = <2>; #size-cells = <2>;\n chosen { " + chosen +
	       " };\n};\n";
}

constexpr mem_range kernel{0x40400000, 0x42420000};
constexpr mem_range wrapper{0x4237E000, 0x42AE3000};
constexpr mem_range tables{0x42DC0000, 0x42DC6000};

TEST(BootLayout, MapFaultsComeFirst)
{
	const std::vector<uint8_t> tree = compile_dts(tree_with_chosen(""));
	ASSERT_FALSE(tree.empty());
	EXPECT_STREQ(boot_layout_fault(tree.data(), map_fault_wrapper, kernel, wrapper, tables),
	             "kernel area reaches past 4 GiB");
	EXPECT_STREQ(boot_layout_fault(tree.data(), map_fault_fdt, kernel, wrapper, tables),
	             "device tree reaches past 4 GiB");
	EXPECT_EQ(boot_layout_fault(tree.data(), map_fault_none, kernel, wrapper, tables), nullptr);
}

TEST(BootLayout, TreeInsideTheKernelsArea)
{
	const std::vector<uint8_t> tree = compile_dts(tree_with_chosen("bootargs = \"x\";"));
	ASSERT_FALSE(tree.empty());
	const uint64_t at = reinterpret_cast<uintptr_t>(tree.data());
	const uint64_t end = at + tree.size();
	struct row {
		const char *name;
		mem_range kernel;
		bool fault;
	};
	const row rows[] = {
	    {"kernel ends at the tree", {at - 0x100000, at}, false},
	    {"kernel starts at the tree's end", {end, end + 0x100000}, false},
	    {"kernel covers the tree's last byte", {end - 1, end + 0x100000}, true},
	    {"kernel covers the tree's first byte", {at - 0x100000, at + 1}, true},
	    {"tree wholly inside", {at - 0x100000, end + 0x100000}, true},
	};
	for (const row &r : rows) {
		const char *msg = boot_layout_fault(tree.data(), map_fault_none, r.kernel, wrapper, tables);
		if (r.fault) {
			EXPECT_STREQ(msg, "device tree lies inside the kernel's area") << r.name;
		} else {
			EXPECT_EQ(msg, nullptr) << r.name;
		}
	}
}

TEST(BootLayout, InitramfsPlaces)
{
	const char *in_kernel = "initramfs lies inside the kernel's area";
	const char *in_wrapper = "initramfs lies inside the boot wrapper's area";
	struct row {
		const char *chosen;
		const char *want;
	};
	const row rows[] = {
	    {"linux,initrd-start = <0x43000000>; linux,initrd-end = <0x44000000>;", nullptr},
	    {"linux,initrd-start = <0x42400000>; linux,initrd-end = <0x42500000>;", in_kernel},
	    {"linux,initrd-start = <0x0 0x42400000>; linux,initrd-end = <0x0 0x42500000>;", in_kernel},
	    {"linux,initrd-start = <0x30000000>; linux,initrd-end = <0x40400001>;", in_kernel},
	    {"linux,initrd-start = <0x42420000>; linux,initrd-end = <0x42430000>;", in_wrapper},
	    {"linux,initrd-start = <0x0 0x42AE2000>; linux,initrd-end = <0x0 0x42B00000>;", in_wrapper},
	    {"linux,initrd-start = <0x42AE3000>; linux,initrd-end = <0x42DC0000>;", nullptr},
	    {"linux,initrd-start = <0x42DC5000>; linux,initrd-end = <0x42DD0000>;", in_wrapper},
	    {"linux,initrd-start = <0x42DC6000>; linux,initrd-end = <0x42DD0000>;", nullptr},
	    // 64-bit cells above 4 GiB do not meet anything below it.
	    {"linux,initrd-start = <0x1 0x40400000>; linux,initrd-end = <0x1 0x40500000>;", nullptr},
	    // Not named whole: nothing to check.
	    {"linux,initrd-start = <0x42400000>;", nullptr},
	    {"linux,initrd-end = <0x42500000>;", nullptr},
	    {"linux,initrd-start = [42 40 00]; linux,initrd-end = <0x42500000>;", nullptr},
	    {"linux,initrd-start = <0x42500000>; linux,initrd-end = <0x42400000>;", nullptr},
	};
	for (const row &r : rows) {
		const std::vector<uint8_t> tree = compile_dts(tree_with_chosen(r.chosen));
		ASSERT_FALSE(tree.empty());
		const char *msg = boot_layout_fault(tree.data(), map_fault_none, kernel, wrapper, tables);
		if (r.want == nullptr) {
			EXPECT_EQ(msg, nullptr) << r.chosen;
		} else {
			EXPECT_STREQ(msg, r.want) << r.chosen;
		}
	}
}

TEST(BootLayout, TreeThatLeftTheCopyNoRoom)
{
	const char *no_room = "device tree lies inside the boot wrapper's area";
	const std::vector<uint8_t> tree = compile_dts(
	    tree_with_chosen("linux,initrd-start = <0x42400000>; linux,initrd-end = <0x42500000>;"));
	ASSERT_FALSE(tree.empty());
	const uint64_t at = reinterpret_cast<uintptr_t>(tree.data());
	// Before the initramfs in the kernel's area; after the tree inside it.
	EXPECT_STREQ(boot_layout_fault(tree.data(), map_fault_fdt_wrapper, kernel, wrapper, tables),
	             no_room);
	EXPECT_STREQ(
	    boot_layout_fault(tree.data(), map_fault_fdt_wrapper, {at, at + 1}, wrapper, tables),
	    "device tree lies inside the kernel's area");
	// A header libfdt refuses still gets the first pass's finding.
	std::vector<uint8_t> junk(256, 0x5A);
	EXPECT_STREQ(boot_layout_fault(junk.data(), map_fault_fdt_wrapper, kernel, wrapper, tables),
	             no_room);
}

std::string tree_with_memory(const char *cells, const std::string &nodes)
{
	return std::string("/dts-v1/;\n/ { ") + cells + "\n" + nodes + "\n};\n";
}

TEST(BootLayout, RamFromTheMemoryNodes)
{
	const char *two = "#address-cells = <2>; #size-cells = <2>;";
	const char *one = "#address-cells = <1>; #size-cells = <1>;";
	// 3 GiB from 1 GiB: RAM ends at 4 GiB.
	const std::string ram_3g =
	    "memory@40000000 { device_type = \"memory\"; reg = <0 0x40000000 0 0xC0000000>; };";
	// 1 GiB at 1 GiB and 1 GiB at 4 GiB, listed high bank first.
	const std::string banks =
	    "memory@100000000 { device_type = \"memory\"; reg = <1 0 0 0x40000000>; };"
	    "memory@40000000 { device_type = \"memory\"; reg = <0 0x40000000 0 0x40000000>; };";
	// Two ranges of one node that meet at 2 GiB, the upper one first.
	const std::string adjacent = "memory@40000000 { device_type = \"memory\"; reg = <0 0x80000000 "
	                             "0 0x40000000 0 0x40000000 0 0x40000000>; };";
	struct row {
		const char *name;
		const char *cells;
		std::string nodes;
		mem_range range;
		bool holds;
	};
	const row rows[] = {
	    {"pushed copy below the end", two, ram_3g, {0xFF422000, 0xFFE86000}, true},
	    {"up to the last byte", two, ram_3g, {0xF0000000, 0x100000000}, true},
	    {"one byte past the end", two, ram_3g, {0xF0000000, 0x100000001}, false},
	    {"pushed tables past the end", two, ram_3g, {0xFF622000, 0x100086000}, false},
	    {"starting below RAM", two, ram_3g, {0x3FFFF000, 0x40001000}, false},
	    {"wholly past RAM", two, ram_3g, {0x100000000, 0x100001000}, false},
	    {"empty range", two, ram_3g, {0x10, 0x10}, true},
	    {"inside the high bank", two, banks, {0x100001000, 0x100100000}, true},
	    {"across the hole between banks", two, banks, {0x7FF00000, 0x80100000}, false},
	    {"in the hole", two, banks, {0x90000000, 0x90001000}, false},
	    {"across ranges that meet", two, adjacent, {0x7FF00000, 0x80100000}, true},
	    {"past the ranges that meet", two, adjacent, {0x7FF00000, 0xC0000001}, false},
	    {"one cell each",
	     one,
	     "memory@40000000 { device_type = \"memory\"; reg = <0x40000000 0x80000000>; };",
	     {0xBF622000, 0xC0000000},
	     true},
	    {"one cell each, past the end",
	     one,
	     "memory@40000000 { device_type = \"memory\"; reg = <0x40000000 0x80000000>; };",
	     {0xBF622000, 0xC0086000},
	     false},
	    {"an empty range is no RAM",
	     two,
	     "memory@0 { device_type = \"memory\"; reg = <0 0x40000000 0 0 0 0x80000000 0 0x1000>; };",
	     {0x40000000, 0x40001000},
	     false},
	    {"a node of another type is no RAM",
	     two,
	     ram_3g + "sram@10000000 { device_type = \"sram\"; reg = <0 0x10000000 0 0x1000>; };",
	     {0x10000000, 0x10001000},
	     false},
	    {"a range that runs past the top",
	     two,
	     "memory@0 { device_type = \"memory\"; reg = <0xFFFFFFFF 0xFFF00000 0 0x200000>; };",
	     {0xFFFFFFFFFFF00000, 0xFFFFFFFFFFFFFFFF},
	     true},
	    // Nothing known to refuse: the copy is trusted as before.
	    {"no memory node", two, "", {0x100000000, 0x100001000}, true},
	    {"a memory node without reg",
	     two,
	     "memory { device_type = \"memory\"; };",
	     {0x100000000, 0x100001000},
	     true},
	    {"three address cells",
	     "#address-cells = <3>; #size-cells = <2>;",
	     "memory@0 { device_type = \"memory\"; reg = <0 0 0x40000000 0 0x1000>; };",
	     {0x100000000, 0x100001000},
	     true},
	};
	for (const row &r : rows) {
		const std::vector<uint8_t> tree = compile_dts(tree_with_memory(r.cells, r.nodes));
		ASSERT_FALSE(tree.empty()) << r.name;
		EXPECT_EQ(fdt_ram_holds(tree.data(), r.range), r.holds) << r.name;
	}
	std::vector<uint8_t> junk(256, 0x5A);
	EXPECT_TRUE(fdt_ram_holds(junk.data(), {0x100000000, 0x100001000}));
}

TEST(BootLayout, NoChosenOrNoTree)
{
	const std::vector<uint8_t> tree = compile_dts("/dts-v1/;\n/ { };\n");
	ASSERT_FALSE(tree.empty());
	EXPECT_EQ(boot_layout_fault(tree.data(), map_fault_none, kernel, wrapper, tables), nullptr);
	// A header libfdt refuses: not a tree, nothing to check, even when its
	// address lies inside the kernel's area.
	std::vector<uint8_t> junk(256, 0x5A);
	const uint64_t at = reinterpret_cast<uintptr_t>(junk.data());
	EXPECT_EQ(boot_layout_fault(junk.data(), map_fault_none, {at, at + 256}, wrapper, tables),
	          nullptr);
}

} // namespace
