// The kernel's device tree, read back with libfdt, and the exit from the
// boot services with the runtime map.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <libfdt.h>

#include "efi/exit_boot.h"
#include "efi/kernel_fdt.h"
#include "efi/stub_state.h"
#include "fdt_damage.h"
#include "uefi_support.h"

using namespace uefitest;
using fakefw::FakeFirmware;

namespace {

constexpr UINTN DSIZE = 48; // the fake firmware's descriptor stride

// bytes should be a multiple of 4096, as the division drops a remainder. VirtualStart is left at
// 0, the value that tests expect to find again in regions that get no runtime address.
EFI_MEMORY_DESCRIPTOR desc(uint32_t type, uint64_t start, uint64_t bytes, uint64_t attr)
{
	EFI_MEMORY_DESCRIPTOR d{};
	d.Type = type;
	d.PhysicalStart = start;
	d.NumberOfPages = bytes / 4096;
	d.Attribute = attr;
	return d;
}

// EFI_MEMORY_RUNTIME is the attribute that marks a region the firmware still needs after the boot
// services have ended.
constexpr uint64_t RT = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;

// A file that cannot be opened gives an empty vector and no error of its own.
std::vector<uint8_t> read_file(const char *path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> firmware_dtb() { return read_file(QB_UEFI_TEST_DTB); }

// Returns the value at its full stored length, the terminating NUL included. Expected strings are
// therefore built with an explicit count, such as 6 for "quiet".
std::string prop_str(const void *fdt, const char *node, const char *name)
{
	int off = fdt_path_offset(fdt, node);
	int len = 0;
	const char *p = static_cast<const char *>(fdt_getprop(fdt, off, name, &len));
	if (!p)
		return "<absent>";
	return std::string(p, size_t(len));
}

// Absent and of another length both give 0xdead. The width matters: the map's address is an 8-byte
// property while its size is a 4-byte one, read with prop_u32.
uint64_t prop_u64(const void *fdt, const char *name)
{
	int len = 0;
	const void *p = fdt_getprop(fdt, fdt_path_offset(fdt, "/chosen"), name, &len);
	if (!p || len != 8)
		return 0xdeadull;
	return fdt64_ld(static_cast<const fdt64_t *>(p));
}

uint32_t prop_u32(const void *fdt, const char *node, const char *name)
{
	int len = 0;
	const void *p = fdt_getprop(fdt, fdt_path_offset(fdt, node), name, &len);
	if (!p || len != 4)
		return 0xdead;
	return fdt32_ld(static_cast<const fdt32_t *>(p));
}

bool has_prop(const void *fdt, const char *name)
{
	return fdt_getprop(fdt, fdt_path_offset(fdt, "/chosen"), name, nullptr) != nullptr;
}

// Steps by the firmware's stride of 48 and not by the 40 bytes of the struct. Plain array indexing
// would already be 8 bytes off at the second entry.
EFI_MEMORY_DESCRIPTOR *entry(uint64_t map, size_t i)
{
	return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map + i * DSIZE);
}

// handle is made from fw, so fw has to stay declared before it. No image is loaded here, which is
// why the tests can expect exactly 0 pages and 0 pool blocks after a failure.
struct KernelFdt : ::testing::Test {
	FakeFirmware fw{64u << 20};
	EFI_HANDLE handle = fw.add_handle();
	EFI_PHYSICAL_ADDRESS fdt = 0;

	// Builds the tree and leaves the boot services in one step, with the tree's address going to
	// fdt. The records are cleared first, so counts and console text belong to the latest build
	// alone.
	EFI_STATUS build(const char *cmdline, void *fw_tree = nullptr, uint64_t fw_size = 0,
	                 uint64_t initrd = 0, uint64_t initrd_size = 0)
	{
		fw.clear_calls();
		fw.clear_console();
		return build_dt_and_exit_boot(handle, &fdt, ~0ull, initrd, initrd_size, cmdline, fw_tree,
		                              fw_size);
	}
	void *tree() const { return reinterpret_cast<void *>(fdt); }
	// A map with three runtime regions among ordinary memory: 4 MiB at a
	// 2 MiB line, 12 KiB 8 KiB past a 64 KiB boundary, 64 KiB.
	void runtime_map()
	{
		// Entries 1, 3 and 4 are the runtime regions, 0 and 2 ordinary memory. Tests look entries
		// up by these positions, so the order must stay.
		fw.custom_map = true;
		fw.memory_map = {
		    desc(EfiConventionalMemory, fw.phys_base(), fw.phys_size(), EFI_MEMORY_WB),
		    desc(EfiRuntimeServicesCode, 0x40200000, 4 * SZ_1M, RT),
		    desc(EfiBootServicesData, 0x40600000, 8192, EFI_MEMORY_WB),
		    desc(EfiRuntimeServicesData, 0x40612000, 12 * 1024, RT),
		    desc(EfiRuntimeServicesData, 0x40800000, SZ_64K, RT),
		};
	}
};

} // namespace

TEST_F(KernelFdt, TreeFromNothing)
{
	fakefw::FakeRng *rng = fw.add_rng();
	rng->bytes = {1, 2, 3, 4, 5, 6, 7, 8};
	// A global that the build copies into the tree. It is set to a value other than 0 so that the
	// property read back below can be told from a default, and put back right after the build.
	kernel_secure_boot_state = 2;
	ASSERT_EQ(build("console=ttyAMA0 root=/dev/vda", nullptr, 0, 0x50000000, 0x1000), EFI_SUCCESS);
	kernel_secure_boot_state = 0;
	EXPECT_EQ(console_text(fw),
	          "EFI stub: Exiting boot services and installing virtual address map...\n");
	EXPECT_TRUE(fw.boot_services_ended);
	EXPECT_EQ(fdt % SZ_2M, 0u);
	EXPECT_TRUE(fw.page_allocated(fdt));
	ASSERT_EQ(fdt_check_header(tree()), 0);

	EXPECT_EQ(prop_u32(tree(), "/", "#address-cells"), 2u);
	EXPECT_EQ(prop_u32(tree(), "/", "#size-cells"), 2u);
	// 29 characters and the NUL make 30 bytes.
	EXPECT_EQ(prop_str(tree(), "/chosen", "bootargs"),
	          std::string("console=ttyAMA0 root=/dev/vda\0", 30));
	EXPECT_EQ(prop_u64(tree(), "linux,initrd-start"), 0x50000000u);
	EXPECT_EQ(prop_u64(tree(), "linux,initrd-end"), 0x50001000u);
	EXPECT_EQ(prop_u64(tree(), "linux,uefi-system-table"), reinterpret_cast<uint64_t>(&fw.st));
	// The escapes are octal, so "\10" is the single byte 8 and the string is the eight bytes 1 to
	// 8.
	EXPECT_EQ(prop_str(tree(), "/chosen", "kaslr-seed"), std::string("\1\2\3\4\5\6\7\10", 8));
	EXPECT_EQ(prop_u32(tree(), "/chosen", "linux,uefi-secure-boot"), 2u);
	EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);

	// The final map: a live EfiLoaderData pool buffer, as the firmware gave it.
	uint64_t map = prop_u64(tree(), "linux,uefi-mmap-start");
	// The tree holds only an address. That it is the key of a live block shows the buffer was not
	// freed on the way, and makes the at() and the reads through entry() below valid.
	ASSERT_TRUE(fw.pool.count(map));
	EXPECT_EQ(fw.pool.at(map).type, EfiLoaderData);
	uint32_t size = prop_u32(tree(), "/chosen", "linux,uefi-mmap-size");
	EXPECT_EQ(prop_u32(tree(), "/chosen", "linux,uefi-mmap-desc-size"), DSIZE);
	EXPECT_EQ(prop_u32(tree(), "/chosen", "linux,uefi-mmap-desc-ver"), 1u);
	// Compared with the firmware's present map: an allocation made after the last read of the map
	// would show up as a different count or start address.
	std::vector<EFI_MEMORY_DESCRIPTOR> now = fw.current_map();
	ASSERT_EQ(size, now.size() * DSIZE);
	for (size_t i = 0; i < now.size(); i++)
		EXPECT_EQ(entry(map, i)->PhysicalStart, now[i].PhysicalStart);
	// The packed tree is its used size.
	EXPECT_LT(fdt_totalsize(tree()), 4096u);

	EXPECT_EQ(fw.count("ExitBootServices"), 1u);
	EXPECT_EQ(fw.count("SetVirtualAddressMap"), 1u);
	// Nothing may follow it: once the boot services have ended, only runtime services can still be
	// called.
	EXPECT_EQ(fw.calls.back(), "SetVirtualAddressMap");
}

TEST_F(KernelFdt, CopyOfTheFirmwareTree)
{
	std::vector<uint8_t> dtb = firmware_dtb();
	ASSERT_EQ(fdt_check_header(dtb.data()), 0);
	// The source has two reservations, so the 0 expected in the copy shows that they were removed
	// and not that there were none.
	ASSERT_EQ(fdt_num_mem_rsv(dtb.data()), 2);
	struct Case {
		const char *what;
		const char *cmdline;
		std::string bootargs;
	} cases[] = {
	    {"empty command line", "", std::string("console=from-firmware\0", 22)},
	    {"no command line", nullptr, std::string("console=from-firmware\0", 22)},
	    {"own command line", "quiet", std::string("quiet\0", 6)},
	};
	// An RNG is present as well, so a missing seed can only come from this flag.
	kaslr_off = true;
	fw.add_rng();
	for (const Case &c : cases) {
		FakeFirmware *f = &fw;
		f->boot_services_ended = false;
		// The same dtb serves all three cases, so a build that wrote to its source would disturb
		// the next one. A null and an empty command line both keep the firmware's bootargs, while
		// any other text replaces them.
		ASSERT_EQ(build(c.cmdline, dtb.data(), dtb.size()), EFI_SUCCESS) << c.what;
		EXPECT_EQ(prop_str(tree(), "/chosen", "bootargs"), c.bootargs) << c.what;
		EXPECT_EQ(prop_str(tree(), "/chosen", "stdout-path"), std::string("/uart@9000000\0", 14))
		    << c.what;
		EXPECT_EQ(prop_str(tree(), "/", "model"), std::string("firmware tree for the stub\0", 27));
		EXPECT_GE(fdt_path_offset(tree(), "/uart@9000000"), 0) << c.what;
		EXPECT_EQ(fdt_num_mem_rsv(tree()), 0) << c.what;
		EXPECT_FALSE(has_prop(tree(), "linux,initrd-start")) << c.what;
		EXPECT_FALSE(has_prop(tree(), "linux,initrd-end")) << c.what;
		// nokaslr: no seed, and the RNG is not asked for one.
		EXPECT_FALSE(has_prop(tree(), "kaslr-seed")) << c.what;
		EXPECT_EQ(fw.count("LocateProtocol"), 0u) << c.what;
	}
	// The firmware's tree is left as it was.
	EXPECT_EQ(fdt_num_mem_rsv(dtb.data()), 2);
}

// The firmware's tree in each layout dtc writes: taken exactly when libfdt
// itself can check and copy it, and then copied whole.
TEST_F(KernelFdt, FirmwareTreeVersionsLibfdtCopies)
{
	struct {
		const char *path;
		uint32_t version;
	} cases[] = {
	    {QB_UEFI_TEST_DTB, 17},
	    {QB_UEFI_TEST_DTB_V16, 16},
	    {QB_UEFI_TEST_DTB_V3, 3},
	};
	std::vector<uint8_t> scratch(KERNEL_FDT_BYTES);
	kaslr_off = true;
	for (auto &c : cases) {
		std::vector<uint8_t> dtb = read_file(c.path);
		// The version is read from the header, so there must be at least the 40 bytes of one.
		ASSERT_GE(dtb.size(), 40u) << c.path;
		ASSERT_EQ(fdt_version(dtb.data()), c.version) << c.path;
		// libfdt itself is asked what it can handle, by checking the header and then by a trial
		// copy into scratch. The assertion after it pins the answer for these files: versions 16
		// and 17 pass, version 3 does not.
		bool libfdt_copies = fdt_check_header(dtb.data()) == 0 &&
		                     fdt_open_into(dtb.data(), scratch.data(), int(scratch.size())) == 0;
		ASSERT_EQ(libfdt_copies, c.version >= 16) << c.path;

		// Leaves only this round's tree for the lookup to find.
		fw.tables.clear();
		fw.add_table(EFI_DTB_TABLE_GUID, dtb.data());
		fw.clear_console();
		uint64_t size = 0;
		void *found = find_firmware_dt(&size);
		if (!libfdt_copies) {
			EXPECT_EQ(found, nullptr) << c.path;
			EXPECT_EQ(console_text(fw), "EFI stub: ERROR: Invalid header detected on UEFI "
			                            "supplied FDT, ignoring ...\n")
			    << c.path;
			continue;
		}
		// The lookup gives back the firmware's own address and makes no copy. The copying is left
		// to the build.
		EXPECT_EQ(found, dtb.data()) << c.path;
		EXPECT_EQ(size, dtb.size()) << c.path;
		EXPECT_EQ(console_text(fw), "") << c.path;

		fw.boot_services_ended = false;
		ASSERT_EQ(build("quiet", found, size), EFI_SUCCESS) << c.path << ": " << console_text(fw);
		EXPECT_EQ(fdt_check_header(tree()), 0) << c.path;
		EXPECT_EQ(prop_str(tree(), "/", "model"), std::string("firmware tree for the stub\0", 27))
		    << c.path;
		EXPECT_EQ(prop_str(tree(), "/uart@9000000", "compatible"), std::string("arm,pl011\0", 10))
		    << c.path;
		EXPECT_EQ(prop_str(tree(), "/chosen", "stdout-path"), std::string("/uart@9000000\0", 14))
		    << c.path;
		EXPECT_EQ(prop_str(tree(), "/chosen", "bootargs"), std::string("quiet\0", 6)) << c.path;
		EXPECT_EQ(fdt_num_mem_rsv(tree()), 0) << c.path;
	}
}

TEST_F(KernelFdt, FailuresFreeWhatTheyTook)
{
	std::vector<uint8_t> dtb = firmware_dtb();
	std::vector<uint8_t> junk(256, 0);
	// A usable header over blocks that overlap: the strings said to start
	// inside the structure block.
	std::vector<uint8_t> overlapping = dtb;
	// In a tree header the word at 8 is the offset of the structure block and the word at 12 that
	// of the strings. Both are stored big-endian, so copying the four bytes makes them equal
	// without a conversion.
	std::memcpy(overlapping.data() + 12, overlapping.data() + 8, 4);
	struct Case {
		const char *what;
		void *tree;
		uint64_t size;
		const char *message;
	} cases[] = {
	    {"bad header", junk.data(), 0, "EFI stub: ERROR: Device Tree header not valid!\n"},
	    {"truncated", dtb.data(), dtb.size() - 1, "EFI stub: ERROR: Truncated device tree! foo!\n"},
	    {"overlapping blocks", overlapping.data(), overlapping.size(),
	     "EFI stub: ERROR: Device Tree header not valid!\n"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(build("x", c.tree, c.size), EFI_LOAD_ERROR) << c.what;
		// The "Exiting boot services" line is printed before the tree is built, so it appears
		// although ExitBootServices is never reached in these cases.
		EXPECT_EQ(console_text(fw),
		          std::string("EFI stub: Exiting boot services and installing virtual address "
		                      "map...\n") +
		              c.message + "EFI stub: ERROR: Unable to construct new device tree.\n")
		    << c.what;
		EXPECT_EQ(fw.allocated_pages(), 0u) << c.what;
		EXPECT_EQ(fw.live_pool_blocks(), 0u) << c.what;
		EXPECT_EQ(fw.count("ExitBootServices"), 0u) << c.what;
	}
	EXPECT_EQ(fw.bad_frees, 0);
}

// A firmware tree whose header is sound but whose structure wraps back on
// itself (a property length of 0xfffffff4 ahead of "/chosen"): the stub
// takes the tree, the copy's edit fails at once, and the failure path frees
// everything.
TEST_F(KernelFdt, WrappingPropertyLengthTakesTheErrorPath)
{
	std::ifstream f(QB_UEFI_WRAPPED_DTB, std::ios::binary);
	std::vector<uint8_t> dtb(std::istreambuf_iterator<char>(f), {});
	ASSERT_FALSE(dtb.empty());
	// The test would prove nothing on an undamaged tree, so it stops here if the damage could not
	// be done.
	ASSERT_TRUE(fdt_damage::wrap_init_list(dtb.data()));
	fw.add_table(EFI_DTB_TABLE_GUID, dtb.data());
	uint64_t size = 0;
	fdt_damage::must_return("the stub's tree build");
	void *found = find_firmware_dt(&size);
	EXPECT_EQ(found, dtb.data());
	EXPECT_EQ(size, dtb.size());
	EXPECT_EQ(build("x", found, size), EFI_LOAD_ERROR);
	fdt_damage::finished();
	// The header message seen in FailuresFreeWhatTheyTook is missing here: the header passes, and
	// it is a later edit of the copy that fails.
	EXPECT_EQ(console_text(fw),
	          "EFI stub: Exiting boot services and installing virtual address map...\n"
	          "EFI stub: ERROR: Unable to construct new device tree.\n");
	EXPECT_EQ(fw.allocated_pages(), 0u);
	EXPECT_EQ(fw.live_pool_blocks(), 0u);
	EXPECT_EQ(fw.count("ExitBootServices"), 0u);
	EXPECT_EQ(fw.bad_frees, 0);
}

TEST_F(KernelFdt, NoMapOrNoPagesForTheTree)
{
	// A marker that shows the caller's variable is written only on success. Both failures below
	// have to leave it alone.
	fdt = 0x1234;
	// The very first pool request is the one for the memory map. It fails before the "Exiting"
	// line is printed, and its status is returned as it is.
	fw.fail_pool_after(0);
	EXPECT_EQ(build("x"), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(console_text(fw), "EFI stub: ERROR: Unable to retrieve UEFI memory map.\n");
	EXPECT_EQ(fdt, 0x1234u);

	fw.pool_fail_countdown = -1;
	fw.page_fail_status = EFI_OUT_OF_RESOURCES;
	// A failed page allocation comes back as EFI_LOAD_ERROR and not as the firmware's own status,
	// unlike the failed map above.
	EXPECT_EQ(build("x"), EFI_LOAD_ERROR);
	EXPECT_EQ(console_text(fw),
	          "EFI stub: Exiting boot services and installing virtual address map...\n"
	          "EFI stub: ERROR: Unable to allocate memory for new device tree.\n");
	EXPECT_EQ(fdt, 0x1234u);
	EXPECT_EQ(fw.live_pool_blocks(), 0u);
}

TEST_F(KernelFdt, ExitFailureKeepsTheFinalMap)
{
	// Only one refusal is scripted, so a second try would have succeeded. The expected error
	// therefore shows that this status is not retried.
	fw.exit_script = {EFI_DEVICE_ERROR};
	EXPECT_EQ(build("x"), EFI_LOAD_ERROR);
	EXPECT_EQ(console_text(fw),
	          "EFI stub: Exiting boot services and installing virtual address map...\n"
	          "EFI stub: ERROR: Exit boot services failed.\n");
	EXPECT_EQ(fw.allocated_pages(), 0u);
	// The runtime list is freed; the final map stays allocated.
	EXPECT_EQ(fw.live_pool_blocks(), 1u);
	EXPECT_EQ(fw.count("SetVirtualAddressMap"), 0u);
}

TEST_F(KernelFdt, StaleKeyOnce)
{
	runtime_map();
	// This status says that the map key is out of date, the one refusal that is answered by
	// reading the map again.
	fw.exit_script = {EFI_INVALID_PARAMETER};
	ASSERT_EQ(build("x"), EFI_SUCCESS);
	EXPECT_TRUE(fw.boot_services_ended);
	// After the first refusal: the map read into the same buffer, nothing
	// allocated, one more exit.
	auto first = std::find(fw.calls.begin(), fw.calls.end(), "ExitBootServices");
	ASSERT_NE(first, fw.calls.end());
	// The comparison runs to the end of the record, so an extra call in between fails too. After a
	// refused exit the firmware may already be partly shut down, and little more than reading the
	// map is still allowed.
	EXPECT_EQ(std::vector<std::string>(first, fw.calls.end()),
	          (std::vector<std::string>{"ExitBootServices", "GetMemoryMap", "ExitBootServices",
	                                    "SetVirtualAddressMap"}));
	uint64_t map = prop_u64(tree(), "linux,uefi-mmap-start");
	ASSERT_TRUE(fw.pool.count(map));
	// The second read is given the whole buffer and not the length of the first map, so a map that
	// has grown meanwhile can still fit.
	EXPECT_EQ(fw.get_memory_map_sizes.back(), fw.pool.at(map).size);
	EXPECT_EQ(prop_u32(tree(), "/chosen", "linux,uefi-mmap-size"), 5 * DSIZE);
	// Each runtime region once in the list handed to the firmware.
	ASSERT_EQ(fw.virtual_map.size(), 3u);
	// The list is filled again from its start after the second read. Had the second pass added to
	// the first, there would be six entries.
	EXPECT_EQ(fw.virtual_map[0].PhysicalStart, 0x40200000u);
	EXPECT_EQ(fw.virtual_map[1].PhysicalStart, 0x40612000u);
	EXPECT_EQ(fw.virtual_map[2].PhysicalStart, 0x40800000u);
}

// The runtime map's worked example, in the final map and in the list.
TEST_F(KernelFdt, RuntimeVirtualAddresses)
{
	runtime_map();
	runtime_va_base = 0x40000000;
	ASSERT_EQ(build("x"), EFI_SUCCESS);
	uint64_t map = prop_u64(tree(), "linux,uefi-mmap-start");
	EXPECT_EQ(entry(map, 1)->VirtualStart, 0x40000000u);
	// The region starts 0x2000 past a 64 KiB boundary, and its virtual address keeps that offset.
	// With it the region takes up 0x2000 + 0x3000 = 0x5000 bytes, so the next free address is
	// 0x40405000, rounded up to 0x40410000.
	EXPECT_EQ(entry(map, 3)->VirtualStart, 0x40400000u + 0x2000u);
	// The next search starts at B + 4 MiB + 20 KiB: the 64 KiB region goes
	// to the next 64 KiB boundary.
	EXPECT_EQ(entry(map, 4)->VirtualStart, 0x40410000u);
	EXPECT_EQ(entry(map, 0)->VirtualStart, 0u);
	EXPECT_EQ(entry(map, 2)->VirtualStart, 0u);
	ASSERT_EQ(fw.virtual_map.size(), 3u);
	EXPECT_EQ(fw.virtual_map[0].VirtualStart, 0x40000000u);
	EXPECT_EQ(fw.virtual_map[1].VirtualStart, 0x40402000u);
	EXPECT_EQ(fw.virtual_map[2].VirtualStart, 0x40410000u);
	EXPECT_EQ(fw.virtual_map_desc_size, DSIZE);
}

// The build succeeds in all three cases, and they differ in what the kernel finds. With the
// identity map or novamap the regions show their physical address. When the firmware refuses the
// call, the addresses already entered are set back to 0, so the kernel does not take them for
// installed.
TEST_F(KernelFdt, IdentityNoVamapAndRefusedVamap)
{
	struct Case {
		const char *what;
		bool identity, novamap;
		EFI_STATUS svam;
		bool svam_called;
		size_t listed;
		bool virtual_is_physical; // else 0
	} cases[] = {
	    {"identity map", true, false, EFI_SUCCESS, true, 3, true},
	    {"novamap", false, true, EFI_SUCCESS, false, 0, true},
	    {"SetVirtualAddressMap fails", false, false, EFI_UNSUPPORTED, true, 3, false},
	};
	for (const Case &c : cases) {
		runtime_map();
		identity_runtime_map = c.identity;
		virtual_map_off = c.novamap;
		fw.set_virtual_map_status = c.svam;
		// Cleared by hand, as otherwise the three entries of the identity case would still be
		// there when novamap expects none.
		fw.virtual_map.clear();
		ASSERT_EQ(build("x"), EFI_SUCCESS) << c.what;
		EXPECT_EQ(fw.count("SetVirtualAddressMap"), c.svam_called ? 1u : 0u) << c.what;
		EXPECT_EQ(fw.virtual_map.size(), c.listed) << c.what;
		if (c.identity)
			for (const EFI_MEMORY_DESCRIPTOR &d : fw.virtual_map)
				EXPECT_EQ(d.VirtualStart, d.PhysicalStart) << c.what;
		uint64_t map = prop_u64(tree(), "linux,uefi-mmap-start");
		for (size_t i : {1, 3, 4})
			EXPECT_EQ(entry(map, i)->VirtualStart,
			          c.virtual_is_physical ? entry(map, i)->PhysicalStart : 0u)
			    << c.what << " " << i;
		EXPECT_EQ(entry(map, 2)->VirtualStart, 0u) << c.what;
		// The refused call leaves no message either, so the console text is the same in all cases.
		EXPECT_EQ(console_text(fw),
		          "EFI stub: Exiting boot services and installing virtual address map...\n");
	}
}

TEST(RuntimeMap, ListCapacityIsHonoured)
{
	FakeFirmware fw;
	std::vector<uint8_t> map(3 * DSIZE, 0), list(3 * DSIZE, 0xee);
	EFI_MEMORY_DESCRIPTOR ds[3] = {desc(EfiRuntimeServicesCode, 0x40000000, 4096, RT),
	                               desc(EfiRuntimeServicesData, 0x40010000, 4096, RT),
	                               desc(EfiRuntimeServicesData, 0x40020000, 4096, RT)};
	// Each 40-byte descriptor goes to a multiple of 48, as the firmware would lay them out.
	for (int i = 0; i < 3; i++)
		std::memcpy(map.data() + i * DSIZE, &ds[i], sizeof ds[i]);
	auto *m = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data());
	auto *l = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(list.data());
	// Starts at 7 so that the 1 and the 3 below show that the count is set and not added to.
	int32_t count = 7;
	// With room for one of three regions the function reports false, but the entry that fits is
	// written and counted. The 0xee fill shows the second slot, at byte 48, was left alone.
	EXPECT_FALSE(build_runtime_map(m, map.size(), DSIZE, l, &count, 1));
	EXPECT_EQ(count, 1);
	EXPECT_EQ(list[DSIZE], 0xee); // nothing past the first slot
	EXPECT_TRUE(build_runtime_map(m, map.size(), DSIZE, l, &count, 3));
	EXPECT_EQ(count, 3);
}

TEST(ExitWithMap, CallbackFailureFreesTheMap)
{
	FakeFirmware fw;
	EFI_MEMORY_DESCRIPTOR *buf = nullptr;
	UINTN bytes = 0, dsize = 0, key = 0, bbytes = 0;
	uint32_t ver = 0;
	// The view only points at these locals. The exit code fills them in, and the callback reads
	// the map through the same pointers.
	memory_map_view view = {&buf, &bytes, &dsize, &ver, &key, &bbytes};
	int calls = 0;
	EFI_STATUS st = exit_boot_services_with_map(fw.add_handle(), view, &calls,
	                                            [](const memory_map_view &, void *ctx) {
		                                            ++*static_cast<int *>(ctx);
		                                            return EFI_ABORTED;
	                                            });
	// The callback's own status comes back unchanged. It stops everything before the exit is
	// tried, so the map can still be freed, unlike in ExitFailureKeepsTheFinalMap.
	EXPECT_EQ(st, EFI_ABORTED);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(fw.live_pool_blocks(), 0u);
	EXPECT_EQ(fw.count("ExitBootServices"), 0u);
}

TEST(FirmwareTree, Lookup)
{
	FakeFirmware fw;
	// Neither a missing table nor a bad header may touch the size, so it starts with a value that
	// no lookup here would give.
	uint64_t size = 77;
	// Having no tree at all is an ordinary case and stays silent. Only a table with a bad header
	// is reported.
	EXPECT_EQ(find_firmware_dt(&size), nullptr);
	EXPECT_EQ(fw.console_ascii(), "");
	std::vector<uint8_t> junk(64, 0);
	fw.add_table(EFI_DTB_TABLE_GUID, junk.data());
	EXPECT_EQ(find_firmware_dt(&size), nullptr);
	EXPECT_EQ(console_text(fw),
	          "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
	EXPECT_EQ(size, 77u);

	fw.clear_console();
	std::vector<uint8_t> dtb = firmware_dtb();
	fw.tables.clear();
	fw.add_table(EFI_DTB_TABLE_GUID, dtb.data());
	EXPECT_EQ(find_firmware_dt(&size), dtb.data());
	EXPECT_EQ(size, fdt_totalsize(dtb.data()));
	EXPECT_EQ(fw.console_ascii(), "");
}
