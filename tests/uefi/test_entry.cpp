// The entry flow from the firmware's call to the hand-off, against the fake
// firmware: messages and their order, the decisions it takes, the got of
// the image and of its copy, and what every failure returns and frees.
#include <gtest/gtest.h>

#include <libfdt.h>

#include <vector>

#include "efi/entry.h"
#include "efi/kernel_fdt.h"
#include "efi/stub_state.h"
#include "uefi_support.h"

using namespace uefitest;
using fakefw::FakeFirmware;

namespace {

// Both hooks are plain functions without a context argument, so what they see lands in these
// globals. They outlive a fixture, which is why SetUp clears them before each test.
uint64_t handed_copy = 0, handed_fdt = 0;
int handoffs = 0;
// Ranges cleaned to the point of coherency, and how many of them came
// before the hand-off.
std::vector<std::pair<uint64_t, uint64_t>> cleans;
size_t cleans_before_handoff = 0;

// Unlike a real jump into the copy this returns, so run() comes back with EFI_SUCCESS after a
// hand-off. The number of cleans is noted at this moment, which lets a test tell the cleans that
// came in time from later ones.
void record_handoff(uint64_t copy, uint64_t fdt)
{
	handed_copy = copy;
	handed_fdt = fdt;
	handoffs++;
	cleans_before_handoff = cleans.size();
}

void record_clean(uint64_t addr, uint64_t size) { cleans.push_back({addr, size}); }

// When "/chosen" itself is missing, fdt_path_offset gives a negative offset, and fdt_getprop
// answers that with null. A missing node and a missing property therefore look the same to the
// caller.
const void *chosen_prop(uint64_t fdt, const char *name, int *len)
{
	const void *t = reinterpret_cast<const void *>(fdt);
	return fdt_getprop(t, fdt_path_offset(t, "/chosen"), name, len);
}

// 0xdead stands for a property that is absent or not exactly 8 bytes long, so a value stored as a
// 4-byte cell fails the comparison instead of being widened. The value is big-endian in the tree
// and is converted here.
uint64_t chosen_u64(uint64_t fdt, const char *name)
{
	int len = 0;
	const void *p = chosen_prop(fdt, name, &len);
	return p && len == 8 ? fdt64_ld(static_cast<const fdt64_t *>(p)) : 0xdead;
}

// Position of each part in text, in order; npos when one is missing or out
// of order.
bool in_order(const std::string &text, std::initializer_list<const char *> parts)
{
	size_t at = 0;
	for (const char *p : parts) {
		size_t f = text.find(p, at);
		if (f == std::string::npos)
			return false;
		// The next search starts one character after the start of this match, not after its end.
		// Parts may therefore overlap ("ab" and then "b" are both found in "ab"), but the same
		// part listed twice needs two occurrences.
		at = f + 1;
	}
	return true;
}

// Each test arranges the fake firmware first, calls run() and then looks at the console text, the
// handed-over addresses and the fake's records. The hooks and placement limits are shared by the
// whole process, so TearDown has to undo what SetUp changed.
struct Entry : ::testing::Test {
	FakeFirmware fw{128u << 20};
	FakeImage img;
	std::u16string options;

	void SetUp() override
	{
		open_placement_limits();
		load_fake_image(fw, img);
		host_handoff_hook = record_handoff;
		host_clean_hook = record_clean;
		handoffs = 0;
		handed_copy = handed_fdt = 0;
		cleans.clear();
		cleans_before_handoff = 0;
	}
	void TearDown() override
	{
		host_handoff_hook = nullptr;
		host_clean_hook = nullptr;
		default_placement_limits();
	}
	// Runs the whole entry once with opts as the image's load options. Console text and recorded
	// calls start afresh, but handoffs and cleans keep adding up over several runs in one test.
	EFI_STATUS run(const std::u16string &opts)
	{
		// LoadOptions points into this string, so it is kept in the fixture, where it outlives the
		// call.
		options = opts;
		img.li.LoadOptions = options.data();
		// The size is in bytes and takes in the terminating NUL: u"x" gives (1 + 1) * 2 = 4, and
		// the empty string gives 2.
		img.li.LoadOptionsSize = uint32_t((options.size() + 1) * 2);
		fw.clear_calls();
		fw.clear_console();
		return uefi_image_entry(img.handle, &fw.st);
	}
	std::string text() const { return console_text(fw); }
	// Searches the contents the fake recorded for freed pool blocks. The match is on the whole
	// block, s and one NUL, so a buffer with spare bytes at its end would not be found.
	bool freed_text(const std::string &s) const
	{
		for (const fakefw::FreedPool &f : fw.freed_pool)
			if (std::string(f.bytes.begin(), f.bytes.end()) == s + '\0')
				return true;
		return false;
	}
};

} // namespace

TEST_F(Entry, WrongSignatureReturnsAtOnce)
{
	// One flipped bit is enough to make the signature wrong. The console and the services are
	// reached through this same table, so the test expects neither output nor a call.
	fw.st.Hdr.Signature ^= 1;
	EXPECT_EQ(run(u"console=ttyAMA0"), EFI_INVALID_PARAMETER);
	EXPECT_EQ(fw.console_ascii(), "");
	EXPECT_TRUE(fw.calls.empty());
	// Nothing was touched, the got included.
	uint64_t got[3];
	std::memcpy(got, reinterpret_cast<void *>(img.base + IMAGE_GOT_START), sizeof got);
	// 0x1234 is the link-time value. A run that got further would have turned it into img.base +
	// 0x1234, as BootsWithoutRandomBytes expects.
	EXPECT_EQ(got[1], 0x1234u);
}

TEST_F(Entry, NoLoadedImageRecord)
{
	// A fresh handle instead of img.handle, so the lookup of the loaded image finds nothing. That
	// comes before the "Booting" line, hence the exact one-line comparison.
	EFI_HANDLE other = fw.add_handle();
	fw.clear_calls();
	EXPECT_EQ(uefi_image_entry(other, &fw.st), EFI_UNSUPPORTED);
	EXPECT_EQ(text(), "EFI stub: ERROR: Failed to get loaded image protocol\n");
}

TEST_F(Entry, BootsWithoutRandomBytes)
{
	fakefw::FakeLoadFile2 *lf = fw.add_load_file2();
	lf->data.assign(0x3000, 0x42);
	// No RNG has been added. The "Ignoring DTB" line is expected although the option is called
	// mydtb: the text "dtb=" inside a longer word is enough to set it off.
	ASSERT_EQ(run(u"console=ttyAMA0 mydtb=x"), EFI_SUCCESS);
	ASSERT_EQ(handoffs, 1);
	EXPECT_TRUE(fw.boot_services_ended);
	std::string t = text();
	EXPECT_TRUE(
	    in_order(t, {"EFI stub: Booting Linux Kernel...\n",
	                 "EFI stub: EFI_RNG_PROTOCOL unavailable, kernel will handle KASLR\n",
	                 "EFI stub: ERROR: Ignoring DTB from command line.\n",
	                 "EFI stub: Generating empty DTB\n",
	                 "EFI stub: Loaded initrd from LINUX_EFI_INITRD_MEDIA_GUID device path\n",
	                 "EFI stub: Exiting boot services and installing virtual address map...\n"}))
	    << t;
	EXPECT_FALSE(has(t, "Failed")) << t;

	// The copy: 2 MiB aligned without KASLR, the image's bytes, and a got
	// holding link addresses again, while the running image's got holds
	// run-time addresses (what libfdt used here).
	EXPECT_EQ(handed_copy % SZ_2M, 0u);
	EXPECT_TRUE(fw.page_allocated(handed_copy));
	uint64_t got[3], copy_got[3];
	std::memcpy(got, reinterpret_cast<void *>(img.base + IMAGE_GOT_START), sizeof got);
	std::memcpy(copy_got, reinterpret_cast<void *>(handed_copy + IMAGE_GOT_START), sizeof got);
	EXPECT_EQ(got[0], img.base);
	EXPECT_EQ(got[1], img.base + 0x1234);
	EXPECT_EQ(got[2], img.base + 0x1f008);
	// The three slots were linked as 0, 0x1234 and 0x1f008. The running image adds its own base to
	// each, and the copy must not inherit that, since it lies at another address.
	EXPECT_EQ(copy_got[0], 0u);
	EXPECT_EQ(copy_got[1], 0x1234u);
	EXPECT_EQ(copy_got[2], 0x1f008u);
	EXPECT_EQ(0, std::memcmp(reinterpret_cast<void *>(handed_copy),
	                         reinterpret_cast<void *>(img.base), IMAGE_CONSOLE_WORD));
	// The copy's console is kept off the board's built-in UART address; the
	// running image's word is untouched.
	uint64_t word = 0;
	std::memcpy(&word, reinterpret_cast<void *>(handed_copy + IMAGE_CONSOLE_WORD), 8);
	EXPECT_EQ(word, 1u);
	std::memcpy(&word, reinterpret_cast<void *>(img.base + IMAGE_CONSOLE_WORD), 8);
	EXPECT_EQ(word, 0u);
	// The comparison goes on after the 8-byte console word and stops where the got starts. Those
	// two places differ between image and copy on purpose, so they are left out here and checked
	// on their own above.
	EXPECT_EQ(0, std::memcmp(reinterpret_cast<void *>(handed_copy + IMAGE_CONSOLE_WORD + 8),
	                         reinterpret_cast<void *>(img.base + IMAGE_CONSOLE_WORD + 8),
	                         IMAGE_GOT_START - IMAGE_CONSOLE_WORD - 8));

	// The tree: the whole command line, the initial RAM disk as loaded.
	int len = 0;
	const char *args = static_cast<const char *>(chosen_prop(handed_fdt, "bootargs", &len));
	ASSERT_NE(args, nullptr);
	// The length 24 is 23 characters and the NUL, so the terminator stored in the property is
	// compared as well.
	EXPECT_EQ(std::string(args, size_t(len)), std::string("console=ttyAMA0 mydtb=x\0", 24));
	uint64_t start = chosen_u64(handed_fdt, "linux,initrd-start");
	// The end is exclusive: the address of the first byte after the 0x3000 bytes of the disk.
	EXPECT_EQ(chosen_u64(handed_fdt, "linux,initrd-end"), start + 0x3000);
	EXPECT_EQ(*reinterpret_cast<uint8_t *>(start), 0x42);
	EXPECT_EQ(chosen_u64(handed_fdt, "linux,uefi-system-table"),
	          reinterpret_cast<uint64_t>(&fw.st));
	EXPECT_EQ(chosen_prop(handed_fdt, "kaslr-seed", &len), nullptr);

	// The memory-reservation header, alone.
	void *rsv = fw.table(LINUX_EFI_MEMRESERVE_TABLE_GUID);
	ASSERT_NE(rsv, nullptr);
	// at() below throws for an unknown key, so it is first made sure that the table is a live pool
	// block.
	ASSERT_TRUE(fw.pool.count(reinterpret_cast<uintptr_t>(rsv)));
	EXPECT_EQ(fw.pool.at(reinterpret_cast<uintptr_t>(rsv)).size, 16u);
	EXPECT_EQ(fw.pool.at(reinterpret_cast<uintptr_t>(rsv)).type, EfiLoaderData);
	uint8_t zero[16] = {};
	EXPECT_EQ(0, std::memcmp(rsv, zero, 16));

	// Nothing on the command line asked for this. Without random bytes the entry turns KASLR off
	// by itself, which also leaves the runtime base at its default.
	EXPECT_TRUE(kaslr_off);
	EXPECT_EQ(runtime_va_base, RUNTIME_VA_BASE_DEFAULT);
}

TEST_F(Entry, RandomPlacementSeedAndRuntimeBase)
{
	// Read as a little-endian word these bytes are 0x12345678, the r of the formula below. The
	// fake repeats them when asked for more, so the 8-byte seed holds them twice.
	fw.add_rng()->bytes = {0x78, 0x56, 0x34, 0x12};
	ASSERT_EQ(run(u"console=ttyAMA0"), EFI_SUCCESS);
	EXPECT_FALSE(has(text(), "KASLR")) << text();
	EXPECT_FALSE(kaslr_off);
	// With KASLR the copy only has to be 64 KiB aligned, against 2 MiB without it.
	EXPECT_EQ(handed_copy % SZ_64K, 0u);
	// r = 0x12345678: 0x20000000 + ((r * 0x7fffe00) >> 11)
	EXPECT_EQ(runtime_va_base, 0x123471eaea62ull);
	int len = 0;
	const void *seed = chosen_prop(handed_fdt, "kaslr-seed", &len);
	ASSERT_NE(seed, nullptr);
	EXPECT_EQ(std::string(static_cast<const char *>(seed), size_t(len)),
	          std::string("\x78\x56\x34\x12\x78\x56\x34\x12", 8));
	// The slot was asked for at its address.
	bool at_address = false;
	for (const fakefw::PageCall &c : fw.page_calls)
		at_address |= c.op == "AllocatePages" && c.alloc_type == AllocateAddress &&
		              c.result == handed_copy;
	EXPECT_TRUE(at_address);
}

TEST(RuntimeBase, Formula)
{
	EXPECT_EQ(randomised_runtime_va_base(0), 0x20000000u);
	// The product stays below 2^59, so 64 bits hold it. (r * 0x7fffe00) >> 11 equals r * 0x10000 -
	// r / 4 rounded down: for the largest r that is 0xffffffff0000 - 0x40000000 = 0xffffbfff0000,
	// and adding 0x20000000 gives 0xffffdfff0000, still below 2^48.
	EXPECT_EQ(randomised_runtime_va_base(0xffffffffu), 0xffffdfff0000ull);
	EXPECT_LT(randomised_runtime_va_base(0xffffffffu), 1ull << 48);
}

// Calls the decision alone, without the entry around it. vamap_off_before seeds the global flag,
// because the function may turn it on but has to leave a flag that is already on as it is.
TEST(PropertiesTables, Decisions)
{
	// The bit that counts in supported is 0x80: 0x3fff has it and 0x3f7f lacks it. 0xffffc07f &
	// 0x3fff is 0x7f, so there too the call counts as unsupported, whatever the high bits say.
	struct Case {
		const char *what;
		bool with_props;
		uint64_t protection;
		bool with_rt;
		uint32_t supported;
		bool vamap_off_before;
		bool identity, vamap_off;
	} cases[] = {
	    {"no tables", false, 0, false, 0, false, false, false},
	    {"identity bit", true, 1, false, 0, false, true, false},
	    {"other protection bits", true, 0xfe, false, 0, false, false, false},
	    {"SetVirtualAddressMap supported", false, 0, true, 0x3fff, false, false, false},
	    {"SetVirtualAddressMap not supported", false, 0, true, 0x3f7f, false, false, true},
	    {"bits above 0x3fff ignored", false, 0, true, 0xffffc07fu, false, false, true},
	    {"command line's novamap kept", false, 0, true, 0x3fff, true, false, true},
	};
	for (const Case &c : cases) {
		FakeFirmware fw;
		EFI_PROPERTIES_TABLE props{0x10000, sizeof(EFI_PROPERTIES_TABLE), c.protection};
		EFI_RT_PROPERTIES_TABLE rt{1, sizeof(EFI_RT_PROPERTIES_TABLE), c.supported};
		if (c.with_props)
			fw.add_table(EFI_PROPERTIES_TABLE_GUID, &props);
		if (c.with_rt)
			fw.add_table(EFI_RT_PROPERTIES_TABLE_GUID, &rt);
		virtual_map_off = c.vamap_off_before;
		apply_properties_tables();
		EXPECT_EQ(identity_runtime_map, c.identity) << c.what;
		EXPECT_EQ(virtual_map_off, c.vamap_off) << c.what;
	}
}

TEST_F(Entry, IdentityRuntimeMapKeepsTheDefaultBase)
{
	EFI_PROPERTIES_TABLE props{0x10000, sizeof(EFI_PROPERTIES_TABLE), 1};
	fw.add_table(EFI_PROPERTIES_TABLE_GUID, &props);
	// The same random bytes as in RandomPlacementSeedAndRuntimeBase, so the default base can only
	// come from the identity map and not from a lack of randomness.
	fw.add_rng()->bytes = {0x78, 0x56, 0x34, 0x12};
	ASSERT_EQ(run(u""), EFI_SUCCESS);
	EXPECT_TRUE(identity_runtime_map);
	EXPECT_EQ(runtime_va_base, RUNTIME_VA_BASE_DEFAULT);
}

TEST_F(Entry, QuietAndOptions)
{
	fakefw::FakeLoadFile2 *lf = fw.add_load_file2();
	lf->data.assign(0x1000, 1);
	fw.add_rng()->bytes = {1, 2, 3, 4};
	// A disk and an RNG are both on offer, so their absence from the result is the work of the
	// options. "dtb=" stands inside the quoted value of root and still brings the error line: the
	// text is searched, not the parsed options.
	ASSERT_EQ(run(u"quiet noinitrd nokaslr root=\"x dtb=y\""), EFI_SUCCESS);
	// Info lines are gone, errors stay; no initial RAM disk is looked for.
	EXPECT_EQ(text(), "EFI stub: ERROR: Ignoring DTB from command line.\n");
	EXPECT_EQ(fw.count("LocateDevicePath"), 0u);
	int len = 0;
	// nokaslr: no seed for the kernel and no random runtime base.
	EXPECT_EQ(chosen_prop(handed_fdt, "kaslr-seed", &len), nullptr);
	EXPECT_EQ(runtime_va_base, RUNTIME_VA_BASE_DEFAULT);
	EXPECT_EQ(chosen_prop(handed_fdt, "linux,initrd-start", &len), nullptr);
}

TEST_F(Entry, FirmwareTreeIsUsed)
{
	uint8_t buf[4096];
	// The new tree takes up the whole buffer as its total size, which leaves the room that the
	// fdt_setprop_string below needs.
	ASSERT_EQ(fdt_create_empty_tree(buf, sizeof buf), 0);
	fdt_setprop_string(buf, 0, "model", "from the firmware");
	fw.add_table(EFI_DTB_TABLE_GUID, buf);
	ASSERT_EQ(run(u"console=ttyAMA0"), EFI_SUCCESS);
	EXPECT_TRUE(has(text(), "EFI stub: Using DTB from configuration table\n"));
	const void *t = reinterpret_cast<const void *>(handed_fdt);
	EXPECT_STREQ(static_cast<const char *>(fdt_getprop(t, 0, "model", nullptr)),
	             "from the firmware");
}

TEST_F(Entry, MemreserveFailuresDoNotStopTheBoot)
{
	fw.install_table_status = EFI_OUT_OF_RESOURCES;
	ASSERT_EQ(run(u"x"), EFI_SUCCESS);
	EXPECT_TRUE(has(text(), "EFI stub: ERROR: Failed to install memreserve config table!\n"));
	EXPECT_EQ(handoffs, 1);

	fw.install_table_status = EFI_SUCCESS;
	// run() does not reset this flag, and it does not reset handoffs either, which is why the
	// count is 2 after the second run.
	fw.boot_services_ended = false;
	// Picks out the reservation by its size of 16 bytes and passes all other requests on. The
	// command line must not be 16 bytes long itself, as "console=ttyAMA0" with its NUL would be,
	// so the run uses "x".
	fw.hook_allocate_pool = [this](EFI_MEMORY_TYPE t, UINTN size, void **buf) {
		if (size == 16)
			return EFI_OUT_OF_RESOURCES;
		return fw.default_allocate_pool(t, size, buf);
	};
	ASSERT_EQ(run(u"x"), EFI_SUCCESS);
	EXPECT_TRUE(has(text(), "EFI stub: ERROR: Failed to allocate memreserve entry!\n"));
	EXPECT_EQ(handoffs, 2);
}

TEST_F(Entry, EarlyFailures)
{
	// No buffer for the command line.
	fw.fail_pool_after(0);
	EXPECT_EQ(run(u"abc"), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(text(), "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");

	// The option parser's working copy.
	fw.fail_pool_after(1);
	EXPECT_EQ(run(u"abc"), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(text(), "EFI stub: ERROR: Failed to parse options\n");
	EXPECT_TRUE(freed_text("abc"));
	// The countdown stays armed across runs, so it is switched off before the failure of the page
	// allocations is tested.
	fw.pool_fail_countdown = -1;

	// Placement.
	uint64_t pages = fw.allocated_pages();
	fw.page_fail_status = EFI_OUT_OF_RESOURCES;
	fw.freed_pool.clear();
	// With nokaslr there is no random attempt before the ordinary placement. The exact comparison
	// expects the "Failed to relocate kernel" line twice.
	EXPECT_EQ(run(u"nokaslr"), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(text(), "EFI stub: Booting Linux Kernel...\n"
	                  "EFI stub: KASLR disabled on kernel command line\n"
	                  "EFI stub: ERROR: Failed to relocate kernel\n"
	                  "EFI stub: ERROR: Failed to relocate kernel\n");
	EXPECT_TRUE(freed_text("nokaslr"));
	EXPECT_EQ(fw.allocated_pages(), pages);
	EXPECT_EQ(handoffs, 0);
}

TEST_F(Entry, TreeOrExitFailureFreesDiskReservationAndCommandLine)
{
	// The disk's pages go back by the size they were allocated for, also
	// when the load reported fewer bytes than it was asked for.
	struct {
		const char *name;
		size_t bytes;
		UINTN reported; // ~0: all of them
	} cases[] = {
	    {"disk as asked for", 0x3000, ~0ull},
	    {"load reports a granule less", 0x30000, 0x10000},
	    {"load reports nothing", 0x30000, 0},
	};
	// 0x30000 bytes are 48 pages. Freed by the reported 0x10000 only 16 of them would go back, and
	// by a report of 0 none, which the page count below would show.
	fakefw::FakeLoadFile2 *lf = fw.add_load_file2();
	for (auto &c : cases) {
		lf->data.assign(c.bytes, 0x42);
		lf->report_size = c.reported;
		// The scripted status is used up by one call, so it is set again for each case.
		fw.exit_script = {EFI_DEVICE_ERROR};
		fw.boot_services_ended = false;
		// Taken anew in each round, so that pages lost in one case are not blamed on the next.
		uint64_t pages = fw.allocated_pages();
		EXPECT_EQ(run(u"console=ttyAMA0"), EFI_LOAD_ERROR) << c.name;
		EXPECT_TRUE(in_order(text(), {"EFI stub: ERROR: Exit boot services failed.\n",
		                              "EFI stub: ERROR: Failed to update FDT and exit boot "
		                              "services\n"}))
		    << c.name << ": " << text();
		EXPECT_EQ(handoffs, 0) << c.name;
		// Only the image itself is left in pages: the disk, the reservation
		// and the tree went back.
		EXPECT_EQ(fw.allocated_pages(), pages) << c.name;
		EXPECT_EQ(fw.bad_frees, 0) << c.name;
		EXPECT_TRUE(freed_text("console=ttyAMA0")) << c.name;
	}
}

// What the raw path and the kernel read of the tree is in memory, not only
// in the cache, when the copy is entered: a clean before the hand-off
// covers the whole packed tree.
static void expect_tree_cleaned()
{
	// Stops before the total size is read through handed_fdt, which is still 0 without a hand-off.
	// ASSERT leaves only this helper, and the calling test goes on.
	ASSERT_EQ(handoffs, 1);
	uint64_t total = fdt_totalsize(reinterpret_cast<const void *>(handed_fdt));
	bool covered = false;
	// Only cleans recorded before the hand-off count, and a single one of them has to span the
	// whole tree: two ranges that cover it together are not accepted.
	for (size_t i = 0; i < cleans_before_handoff; i++)
		if (cleans[i].first <= handed_fdt &&
		    cleans[i].first + cleans[i].second >= handed_fdt + total)
			covered = true;
	EXPECT_TRUE(covered) << std::hex << handed_fdt << " + " << total;
}

TEST_F(Entry, TreeFromNothingIsCleanedBeforeTheHandOff)
{
	ASSERT_EQ(run(u"console=ttyAMA0"), EFI_SUCCESS);
	expect_tree_cleaned();
}

TEST_F(Entry, LargeFirmwareTreeIsCleanedBeforeTheHandOff)
{
	// Larger than the 64 KiB that the raw path maps cacheable.
	std::vector<uint8_t> dtb(0x20000, 0);
	ASSERT_EQ(fdt_create_empty_tree(dtb.data(), int(dtb.size())), 0);
	std::vector<char> big(0x18000, 'x');
	ASSERT_EQ(fdt_setprop(dtb.data(), 0, "blob", big.data(), int(big.size())), 0);
	// Packing cuts the total size down to what is used, still more than the 0x18000 bytes of the
	// blob.
	ASSERT_EQ(fdt_pack(dtb.data()), 0);
	fw.add_table(EFI_DTB_TABLE_GUID, dtb.data());
	ASSERT_EQ(run(u"console=ttyAMA0"), EFI_SUCCESS);
	EXPECT_TRUE(has(text(), "Using DTB from configuration table")) << text();
	EXPECT_GT(fdt_totalsize(reinterpret_cast<const void *>(handed_fdt)), 0x18000u);
	expect_tree_cleaned();
}

TEST_F(Entry, InitrdClaimingASizeThatWrapsIsRefused)
{
	fakefw::FakeLoadFile2 *lf = fw.add_load_file2();
	// The claim is 0xfffffffffffffeff. Rounding it up to whole pages by adding 0xfff wraps to
	// 0xefe, which would come out as zero pages.
	lf->claim_size = ~0ull - 0x100;
	uint64_t pages = fw.allocated_pages();
	ASSERT_EQ(run(u"console=ttyAMA0"), EFI_SUCCESS);
	EXPECT_TRUE(in_order(text(), {"EFI stub: Generating empty DTB\n",
	                              "EFI stub: ERROR: Failed to load initrd!\n",
	                              "EFI stub: Exiting boot services"}))
	    << text();
	EXPECT_FALSE(has(text(), "Loaded initrd")) << text();
	EXPECT_EQ(lf->calls.size(), 1u); // never invited to write
	int len = 0;
	EXPECT_EQ(chosen_prop(handed_fdt, "linux,initrd-start", &len), nullptr);
	EXPECT_EQ(chosen_prop(handed_fdt, "linux,initrd-end", &len), nullptr);
	// 8192 + 512 = 8704 pages more than before the run, the same as in the other tests that end up
	// without a disk.
	EXPECT_EQ(fw.allocated_pages(), pages + SZ_32M / 4096 + SZ_2M / 4096);
}

TEST_F(Entry, ZeroLengthInitrdIsNoDisk)
{
	// The data stays empty. Both calls are made, unlike for the wrapping size, but a disk of no
	// bytes counts as none and is not reported as an error.
	fakefw::FakeLoadFile2 *lf = fw.add_load_file2();
	uint64_t pages = fw.allocated_pages();
	ASSERT_EQ(run(u"console=ttyAMA0"), EFI_SUCCESS);
	EXPECT_FALSE(has(text(), "Failed")) << text();
	EXPECT_EQ(lf->calls.size(), 2u);
	int len = 0;
	EXPECT_EQ(chosen_prop(handed_fdt, "linux,initrd-start", &len), nullptr);
	EXPECT_EQ(chosen_prop(handed_fdt, "linux,initrd-end", &len), nullptr);
	EXPECT_EQ(fw.allocated_pages(), pages + SZ_32M / 4096 + SZ_2M / 4096);
}

TEST_F(Entry, InitrdFailureBootsWithoutOne)
{
	fakefw::FakeLoadFile2 *lf = fw.add_load_file2();
	lf->data.assign(0x2000, 7);
	// The size is offered normally and the load itself fails, so memory taken for the disk has to
	// be given back before the boot goes on.
	lf->load_status = EFI_DEVICE_ERROR;
	uint64_t pages = fw.allocated_pages();
	ASSERT_EQ(run(u"console=ttyAMA0"), EFI_SUCCESS);
	EXPECT_TRUE(in_order(text(), {"EFI stub: Generating empty DTB\n",
	                              "EFI stub: ERROR: Failed to load initrd!\n",
	                              "EFI stub: Exiting boot services"}))
	    << text();
	int len = 0;
	EXPECT_EQ(chosen_prop(handed_fdt, "linux,initrd-start", &len), nullptr);
	EXPECT_EQ(chosen_prop(handed_fdt, "linux,initrd-end", &len), nullptr);
	EXPECT_EQ(handoffs, 1);
	// What stays allocated: the image, the reservation and the tree.
	EXPECT_EQ(fw.allocated_pages(), pages + SZ_32M / 4096 + SZ_2M / 4096);
}
