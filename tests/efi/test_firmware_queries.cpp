// Stub state and configuration tables, Secure Boot state, and the initial
// RAM disk from a load-file-2 provider.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_firmware.h"

#include "efi/initrd.h"
#include "efi/memory.h"
#include "efi/secure_boot.h"
#include "efi/stub_state.h"

using fakefw::FakeFirmware;

namespace {

// Checks what the stub learns from the firmware by running it against a FakeFirmware that records
// calls, variable reads, console text and page allocations. The tests prepare tables, variables or
// a load-file-2 provider on the fake, call one query, then compare its result with those records.
// The stub's state is global and constructing a FakeFirmware resets it, so the table-driven tests
// build a new one per case and change globals such as log_threshold only afterwards. Out-values
// are often preloaded with odd numbers so that "set to 0" and "left alone" can be told apart.
constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

TEST(StubState, InitialValues)
{
	FakeFirmware fw; // puts the state back to what the image file holds
	EXPECT_FALSE(kaslr_off);
	EXPECT_FALSE(initrd_off);
	EXPECT_FALSE(virtual_map_off);
	EXPECT_FALSE(pci_dma_off);
	EXPECT_FALSE(identity_runtime_map);
	EXPECT_EQ(log_threshold, 7);
	EXPECT_EQ(runtime_va_base, 0x20000000u);
}

TEST(FindConfigTable, FirstMatchingEntry)
{
	FakeFirmware fw;
	EXPECT_EQ(find_config_table(EFI_DTB_TABLE_GUID), nullptr); // no tables at all

	// Only the addresses matter here. The integers are never read, so they can stay uninitialized.
	int a, b, c;
	fw.add_table(LINUX_EFI_RANDOM_SEED_TABLE_GUID, &a);
	fw.add_table(EFI_DTB_TABLE_GUID, &b);
	fw.add_table(EFI_DTB_TABLE_GUID, &c);
	// Two entries carry this GUID. Getting &c would mean that the search runs on after a match and
	// returns the last one.
	EXPECT_EQ(find_config_table(EFI_DTB_TABLE_GUID), &b);
	EXPECT_EQ(find_config_table(LINUX_EFI_RANDOM_SEED_TABLE_GUID), &a);
	EXPECT_EQ(find_config_table(EFI_PROPERTIES_TABLE_GUID), nullptr);
	// a GUID differing in its last byte only is another GUID
	EFI_GUID near = EFI_DTB_TABLE_GUID;
	// Flipping one bit leaves the first 15 bytes equal, so a comparison that stopped short of the
	// full 16 would wrongly return &b.
	near.Data4[7] ^= 1;
	EXPECT_EQ(find_config_table(near), nullptr);
}

// ---- Secure Boot ------------------------------------------------------

enum class Var { missing, zero, one, two, long_value, error };

// One row of the decision table: the three variables as the firmware offers them, and everything
// observable afterwards.
struct SbCase {
	const char *name;
	Var secure_boot, setup_mode, moksb;
	// Changes only the attributes of MokSBStateRT. With the value 1 it decides between disabled
	// (volatile) and enabled (non-volatile).
	bool moksb_non_volatile;
	int32_t threshold;
	secure_boot_state want;
	// Variable names in the order they are read. The list ends where the decision is made, so it
	// also pins the early exits.
	std::vector<std::string> reads;
	const char *console;
};

// Puts one variable into the fake store in the wanted condition. A missing one is simply never
// stored, which must stay distinct from an error: for SecureBoot the first gives disabled, the
// second undetermined.
void put(FakeFirmware &fw, const char16_t *name, const EFI_GUID &g, Var v, uint32_t attrs)
{
	switch (v) {
	case Var::missing:
		return;
	case Var::zero:
		fw.set_variable(name, g, attrs, {0});
		return;
	case Var::one:
		fw.set_variable(name, g, attrs, {1});
		return;
	case Var::two:
		fw.set_variable(name, g, attrs, {2});
		return;
	case Var::long_value:
		// The first byte is 1, so code that ignored the size and looked at that byte alone would
		// take the variable as set.
		fw.set_variable(name, g, attrs, {1, 0});
		return;
	case Var::error:
		fw.set_variable(name, g, attrs, {1});
		// The variable exists with a plausible value and only reading it fails, so the status has
		// to decide and not the data.
		fw.fail_variable(name, g, EFI_DEVICE_ERROR);
		return;
	}
}

// Walks the decision in order. SecureBoot missing or 0 means disabled, and SetupMode 1 means
// disabled too, while a failed read of either, or a missing SetupMode, means undetermined. After
// that, only a volatile MokSBStateRT of exactly 1 turns enabled into disabled; its absence, an
// error or any other tested value leaves the state enabled.
TEST(SecureBoot, StateFromVariables)
{
	const char *enabled = "EFI stub: UEFI Secure Boot is enabled.\r\n";
	const char *unknown = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";
	// The third read happens only when the first two already say enabled, since MokSBStateRT can
	// do no more than withdraw that answer.
	const std::vector<std::string> all = {"SecureBoot", "SetupMode", "MokSBStateRT"};
	const std::vector<std::string> two = {"SecureBoot", "SetupMode"};
	const SbCase cases[] = {
	    {"no SecureBoot",
	     Var::missing,
	     Var::zero,
	     Var::missing,
	     false,
	     7,
	     secure_boot_disabled,
	     {"SecureBoot"},
	     ""},
	    {"SecureBoot unreadable",
	     Var::error,
	     Var::zero,
	     Var::missing,
	     false,
	     7,
	     secure_boot_undetermined,
	     {"SecureBoot"},
	     unknown},
	    {"SecureBoot longer than a byte",
	     Var::long_value,
	     Var::zero,
	     Var::missing,
	     false,
	     7,
	     secure_boot_undetermined,
	     {"SecureBoot"},
	     unknown},
	    {"SetupMode missing", Var::one, Var::missing, Var::missing, false, 7,
	     secure_boot_undetermined, two, unknown},
	    {"SecureBoot off", Var::zero, Var::zero, Var::missing, false, 7, secure_boot_disabled, two,
	     ""},
	    {"setup mode", Var::one, Var::one, Var::missing, false, 7, secure_boot_disabled, two, ""},
	    {"enabled", Var::one, Var::zero, Var::missing, false, 7, secure_boot_enabled, all, enabled},
	    {"SecureBoot 2 counts as on", Var::two, Var::two, Var::missing, false, 7,
	     secure_boot_enabled, all, enabled},
	    {"volatile MokSBStateRT 1", Var::one, Var::zero, Var::one, false, 7, secure_boot_disabled,
	     all, ""},
	    {"non-volatile MokSBStateRT 1", Var::one, Var::zero, Var::one, true, 7, secure_boot_enabled,
	     all, enabled},
	    {"MokSBStateRT 0", Var::one, Var::zero, Var::zero, false, 7, secure_boot_enabled, all,
	     enabled},
	    {"MokSBStateRT 2", Var::one, Var::zero, Var::two, false, 7, secure_boot_enabled, all,
	     enabled},
	    {"MokSBStateRT too long", Var::one, Var::zero, Var::long_value, false, 7,
	     secure_boot_enabled, all, enabled},
	    {"MokSBStateRT unreadable", Var::one, Var::zero, Var::error, false, 7, secure_boot_enabled,
	     all, enabled},
	    {"quiet hides the info", Var::one, Var::zero, Var::missing, false, 4, secure_boot_enabled,
	     all, ""},
	    {"quiet keeps the error", Var::one, Var::missing, Var::missing, false, 4,
	     secure_boot_undetermined, two, unknown},
	};
	for (const SbCase &c : cases) {
		FakeFirmware fw;
		// Has to follow the construction of fw, which would put the threshold back to 7.
		log_threshold = c.threshold;
		const uint32_t rt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
		// SecureBoot is non-volatile in these cases and still counts, so the volatile-only rule is
		// shown to apply to MokSBStateRT alone.
		put(fw, u"SecureBoot", EFI_GLOBAL_VARIABLE, c.secure_boot, rt | EFI_VARIABLE_NON_VOLATILE);
		put(fw, u"SetupMode", EFI_GLOBAL_VARIABLE, c.setup_mode, rt);
		put(fw, u"MokSBStateRT", MOK_VARIABLE_GUID, c.moksb,
		    rt | (c.moksb_non_volatile ? EFI_VARIABLE_NON_VOLATILE : 0));
		// A variable under the wrong GUID must not count.
		fw.set_variable(u"MokSBStateRT", EFI_GLOBAL_VARIABLE, rt, {1});

		EXPECT_EQ(get_secure_boot_state(), c.want) << c.name;
		// Comparing the whole list catches a needless extra read as well as a wrong order.
		EXPECT_EQ(fw.variable_reads, c.reads) << c.name;
		for (UINTN size : fw.variable_read_sizes)
			EXPECT_EQ(size, 1u) << c.name; // always asks for one byte
		EXPECT_EQ(fw.console_ascii(), c.console) << c.name;
	}
}

// ---- initial RAM disk --------------------------------------------------------

std::vector<uint8_t> pattern(size_t n)
{
	// Fills byte i with i * 13 + 7 cut to 8 bits: 7, 20, 33 and so on. As 13 is odd, the values
	// repeat only after 256 bytes, so a copy shifted by less than that cannot compare equal.
	std::vector<uint8_t> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = static_cast<uint8_t>(i * 13 + 7);
	return v;
}

TEST(Initrd, LoadsFromTheVendorMediaPath)
{
	FakeFirmware fw(64 * MiB);
	fakefw::FakeLoadFile2 *lf = fw.add_load_file2();
	// 300 KiB + 5 is no multiple of 64 KiB. It needs five units, which gives the 320 KiB expected
	// below.
	lf->data = pattern(300 * KiB + 5);
	EFI_PHYSICAL_ADDRESS addr = 0;
	uint64_t size = 0;
	// The limit is the last address that may be used, hence the - 1. It lies inside the 64 MiB of
	// fake memory, so ignoring it could go unnoticed only if the pages happened to land low.
	uint64_t max = fw.phys_base() + 40 * MiB - 1;
	ASSERT_EQ(load_initrd_from_media_path(&addr, &size, max, nullptr), EFI_SUCCESS);
	EXPECT_EQ(size, lf->data.size());
	EXPECT_EQ(addr % (64 * KiB), 0u);
	// The limit binds the whole rounded allocation, not just the bytes of the disk.
	EXPECT_LE(addr + 320 * KiB - 1, max);
	EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(addr), lf->data.data(), size), 0);
	// pages: loader data, the size rounded up to 64 KiB
	auto ranges = fw.allocated_ranges();
	// One range must remain although pages were both taken and freed: the surplus taken to reach a
	// 64 KiB boundary has gone back.
	ASSERT_EQ(ranges.size(), 1u);
	EXPECT_EQ(ranges[0].start, addr);
	EXPECT_EQ(ranges[0].end - ranges[0].start, 320 * KiB);
	EXPECT_EQ(ranges[0].type, EfiLoaderData);

	// calls in order, both LoadFile calls with the cursor on the end node
	std::vector<std::string> want = {"LocateDevicePath", "HandleProtocol", "LoadFile",
	                                 "AllocatePages",    "FreePages",      "LoadFile",
	                                 "OutputString",     "OutputString"};
	std::vector<std::string> got;
	for (auto &c : fw.calls)
		got.push_back(c);
	EXPECT_EQ(got, want);
	// The provider is called twice, first for the size and then for the data. The device path must
	// be at the end node both times, because LocateDevicePath moves the pointer past the part it
	// matched.
	ASSERT_EQ(lf->paths.size(), 2u);
	for (EFI_DEVICE_PATH_PROTOCOL *p : lf->paths) {
		EXPECT_EQ(p->Type, END_DEVICE_PATH_TYPE);
		EXPECT_EQ(p->SubType, END_ENTIRE_DEVICE_PATH_SUBTYPE);
	}
	// The size query offers no room and no buffer; the provider answers with the size it needs.
	EXPECT_EQ(lf->calls[0].first, 0u);
	EXPECT_EQ(lf->calls[0].second, nullptr);
	EXPECT_EQ(fw.console_ascii(),
	          "EFI stub: Loaded initrd from LINUX_EFI_INITRD_MEDIA_GUID device path\r\n");
}

TEST(Initrd, VendorMediaPathBytes)
{
	// What the stub asks LocateDevicePath for, byte for byte.
	FakeFirmware fw;
	std::vector<uint8_t> seen;
	// Captures the path while the call is running. The bytes are copied out because the pointer
	// need not stay valid after the call returns.
	fw.hook_locate_device_path = [&](const EFI_GUID *g, EFI_DEVICE_PATH_PROTOCOL **p,
	                                 EFI_HANDLE *) {
		EXPECT_TRUE(efi_guid_equal(*g, EFI_LOAD_FILE2_PROTOCOL_GUID));
		const uint8_t *b = reinterpret_cast<const uint8_t *>(*p);
		// A vendor node is a 4-byte header plus a 16-byte GUID, and the end node adds 4 bytes: 24
		// in all.
		seen.assign(b, b + 24);
		return EFI_NOT_FOUND;
	};
	// Starting from 1 shows that absence of a provider actively writes 0 to both locations while
	// still returning success.
	EFI_PHYSICAL_ADDRESS addr = 1;
	uint64_t size = 1;
	EXPECT_EQ(load_initrd_from_media_path(&addr, &size, ~0ull, nullptr), EFI_SUCCESS);
	const std::vector<uint8_t> want = {0x04, 0x03, 20,   0,    0x27, 0xe4, 0x68, 0x55,
	                                   0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55,
	                                   0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 4,    0};
	EXPECT_EQ(seen, want);
	EXPECT_EQ(addr, 0u);
	EXPECT_EQ(size, 0u);
}

TEST(Initrd, ReportedSizeIsTheLoadsCount)
{
	FakeFirmware fw;
	fakefw::FakeLoadFile2 *lf = fw.add_load_file2();
	lf->data = pattern(200 * KiB);
	// The size query answers 200 KiB but the load then reports 100 KiB, so the size for the kernel
	// and the size of the allocation come apart.
	lf->report_size = 100 * KiB;
	EFI_PHYSICAL_ADDRESS addr = 0;
	uint64_t size = 0, held = 0;
	ASSERT_EQ(load_initrd_from_media_path(&addr, &size, ~0ull, &held), EFI_SUCCESS);
	EXPECT_EQ(size, 100 * KiB);
	// sized by the first answer, and given back by that size
	EXPECT_EQ(held, 200 * KiB);
	EXPECT_EQ(fw.allocated_pages(), 256 * KiB / 4096);
	// Must be given held, not size. 200 KiB rounds up to the 256 KiB really taken, whereas 100 KiB
	// would round to 128 KiB and leave pages behind.
	free_pages_sized(held, addr);
	EXPECT_EQ(fw.allocated_pages(), 0u);
	EXPECT_EQ(fw.bad_frees, 0);
}

// An empty disk offered through the size query: nothing to hold, nothing
// to copy, and a size of 0 (no RAM disk for the kernel).
TEST(Initrd, ZeroLengthDisk)
{
	FakeFirmware fw;
	fakefw::FakeLoadFile2 *lf = fw.add_load_file2();
	EFI_PHYSICAL_ADDRESS addr = 0x1111;
	uint64_t size = 0x2222, held = 0x3333;
	ASSERT_EQ(load_initrd_from_media_path(&addr, &size, ~0ull, &held), EFI_SUCCESS);
	EXPECT_EQ(size, 0u);
	EXPECT_EQ(held, 0u);
	ASSERT_EQ(lf->calls.size(), 2u);
	EXPECT_EQ(lf->calls[1].first, 0u); // the load is offered no bytes
	EXPECT_EQ(fw.allocated_pages(), 0u);
	EXPECT_EQ(fw.bad_frees, 0);
}

// A provider claiming a size whose rounding to whole 64 KiB units wraps
// past 2^64: refused before any pages are taken, and the load is never
// invited to write.
TEST(Initrd, ClaimedSizesThatWrap)
{
	// Adding 0xffff to the second value gives exactly 2^64, so it is the smallest claim that
	// wraps. The third would still fit if rounded to 4 KiB pages and wraps only with 64 KiB units.
	for (UINTN claim : {~0ull, ~0ull - 0xfffe, ~0ull - 0x1000}) {
		FakeFirmware fw;
		fakefw::FakeLoadFile2 *lf = fw.add_load_file2();
		lf->claim_size = claim;
		EFI_PHYSICAL_ADDRESS addr = 0x1111;
		uint64_t size = 0x2222, held = 0x3333;
		EFI_STATUS st = load_initrd_from_media_path(&addr, &size, ~0ull, &held);
		// Only failure is required here, not a particular status.
		EXPECT_NE(st, EFI_SUCCESS) << std::hex << claim;
		EXPECT_EQ(addr, 0x1111u) << std::hex << claim;
		EXPECT_EQ(size, 0x2222u) << std::hex << claim;
		EXPECT_EQ(held, 0x3333u) << std::hex << claim;
		EXPECT_EQ(lf->calls.size(), 1u) << std::hex << claim;
		EXPECT_EQ(fw.allocated_pages(), 0u) << std::hex << claim;
		EXPECT_EQ(fw.console(), u"") << std::hex << claim;
	}
}

struct InitrdFailCase {
	const char *name;
	// The loop passes null as the second argument, so a setup has to use the pointer that
	// add_load_file2() returns.
	std::function<void(FakeFirmware &, fakefw::FakeLoadFile2 *)> setup;
	EFI_STATUS want;
	bool zeroed; // address and size set to 0 (else untouched)
};

TEST(Initrd, FailuresAndAbsence)
{
	// Two outcomes count as "no RAM disk" and return success with zeros: no matching provider, and
	// no pages below the limit. The other rows return an error and leave the out-values alone.
	const InitrdFailCase cases[] = {
	    {"no provider", [](FakeFirmware &, fakefw::FakeLoadFile2 *) {}, EFI_SUCCESS, true},
	    {"provider on another path",
	     [](FakeFirmware &fw, fakefw::FakeLoadFile2 *) { fw.add_load_file2(false); }, EFI_SUCCESS,
	     true},
	    {"size query answers success (empty disk)",
	     [](FakeFirmware &fw, fakefw::FakeLoadFile2 *) {
		     fw.add_load_file2()->size_status = EFI_SUCCESS;
	     },
	     EFI_LOAD_ERROR, false},
	    {"size query fails",
	     [](FakeFirmware &fw, fakefw::FakeLoadFile2 *) {
		     fw.add_load_file2()->size_status = EFI_DEVICE_ERROR;
	     },
	     EFI_LOAD_ERROR, false},
	    {"no pages below the limit",
	     [](FakeFirmware &fw, fakefw::FakeLoadFile2 *) {
		     fw.add_load_file2()->data = pattern(1000);
		     // EFI_NOT_FOUND from the page allocation is treated as absence, unlike
		     // EFI_OUT_OF_RESOURCES in the next row, which is passed on.
		     fw.page_fail_status = EFI_NOT_FOUND;
	     },
	     EFI_SUCCESS, true},
	    {"pages out of resources",
	     [](FakeFirmware &fw, fakefw::FakeLoadFile2 *) {
		     fw.add_load_file2()->data = pattern(1000);
		     fw.page_fail_status = EFI_OUT_OF_RESOURCES;
	     },
	     EFI_OUT_OF_RESOURCES, false},
	    {"load fails",
	     [](FakeFirmware &fw, fakefw::FakeLoadFile2 *) {
		     auto *lf = fw.add_load_file2();
		     lf->data = pattern(1000);
		     lf->load_status = EFI_DEVICE_ERROR;
	     },
	     EFI_LOAD_ERROR, false},
	    {"load claims more than the pages hold",
	     [](FakeFirmware &fw, fakefw::FakeLoadFile2 *) {
		     auto *lf = fw.add_load_file2();
		     lf->data = pattern(1000);
		     // 1000 bytes are held in one 64 KiB unit, so this is the smallest count that cannot
		     // have fitted.
		     lf->report_size = 64 * KiB + 1;
	     },
	     EFI_LOAD_ERROR, false},
	    {"handle protocol fails",
	     [](FakeFirmware &fw, fakefw::FakeLoadFile2 *) {
		     fw.add_load_file2();
		     fw.hook_handle_protocol = [](EFI_HANDLE, const EFI_GUID *, void **) {
			     return EFI_ACCESS_DENIED;
		     };
	     },
	     EFI_ACCESS_DENIED, false},
	    {"locate device path fails otherwise",
	     [](FakeFirmware &fw, fakefw::FakeLoadFile2 *) {
		     fw.hook_locate_device_path = [](const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **,
		                                     EFI_HANDLE *) { return EFI_DEVICE_ERROR; };
	     },
	     EFI_DEVICE_ERROR, false},
	};
	for (const InitrdFailCase &c : cases) {
		FakeFirmware fw;
		c.setup(fw, nullptr);
		EFI_PHYSICAL_ADDRESS addr = 0x1111;
		uint64_t size = 0x2222;
		EXPECT_EQ(load_initrd_from_media_path(&addr, &size, ~0ull, nullptr), c.want) << c.name;
		EXPECT_EQ(addr, c.zeroed ? 0u : 0x1111u) << c.name;
		EXPECT_EQ(size, c.zeroed ? 0u : 0x2222u) << c.name;
		// For rows that fail after the allocation, such as "load fails", this proves that the
		// pages were given back.
		EXPECT_EQ(fw.allocated_pages(), 0u) << c.name; // nothing left behind
		EXPECT_EQ(fw.bad_frees, 0) << c.name;
		EXPECT_EQ(fw.console(), u"") << c.name;
		// Selects rows by their name, so renaming the "size query" cases would silently drop this
		// check.
		if (std::string(c.name).find("size query") != std::string::npos)
			EXPECT_EQ(fw.count("AllocatePages"), 0u) << c.name;
	}
}

TEST(Initrd, MissingOutLocations)
{
	FakeFirmware fw;
	fw.add_load_file2()->data = pattern(10);
	EFI_PHYSICAL_ADDRESS addr;
	uint64_t size;
	EXPECT_EQ(load_initrd_from_media_path(nullptr, &size, ~0ull, nullptr), EFI_INVALID_PARAMETER);
	EXPECT_EQ(load_initrd_from_media_path(&addr, nullptr, ~0ull, nullptr), EFI_INVALID_PARAMETER);
	// The null check comes before the firmware is asked anything, which is why a working provider
	// makes no difference.
	EXPECT_TRUE(fw.calls.empty());
}

} // namespace
