// Image placement: the reservation's size, the random slots, the fallback
// and its messages, the diagnostic checks.
#include <gtest/gtest.h>

#include "efi/placement.h"
#include "efi/stub_state.h"
#include "uefi_support.h"

using namespace uefitest;
using fakefw::FakeFirmware;

namespace {

// Builds one entry of a hand-written memory map. The page count is a truncating division, so
// `bytes` should be a multiple of 4096: IMAGE_MEM, 0x21000, gives 33 pages.
EFI_MEMORY_DESCRIPTOR region(uint32_t type, uint64_t start, uint64_t bytes)
{
	EFI_MEMORY_DESCRIPTOR d{};
	d.Type = type;
	d.PhysicalStart = start;
	d.NumberOfPages = bytes / 4096;
	d.Attribute = EFI_MEMORY_WB;
	return d;
}

// Fixture for tests that run the whole placement against one fake firmware. The limits are
// process-wide state, so SetUp opens them for the host addresses of the fake memory and TearDown
// restores them even when an ASSERT ends the test early.
struct PlacementTest : ::testing::Test {
	FakeFirmware fw{96u << 20};
	FakeImage img;
	EFI_PHYSICAL_ADDRESS image_addr = 0, reserve = 0;
	// Starts at all ones so that the 0 expected after a failure can come only from
	// place_boot_image writing it.
	uint64_t reserve_size = ~0ull;

	void SetUp() override { open_placement_limits(); }
	void TearDown() override { default_placement_limits(); }

	EFI_STATUS place() { return place_boot_image(&image_addr, &reserve, &reserve_size, &img.li); }

	// Holds after a successful place(): the copy starts at the reservation's base. Just the
	// IMAGE_FILE bytes are compared, as the BSS behind them has no file content to match. Both
	// ends of the reservation are probed, so one cut short would show.
	void expect_copy() const
	{
		EXPECT_EQ(image_addr, reserve);
		EXPECT_EQ(0, std::memcmp(reinterpret_cast<void *>(image_addr),
		                         reinterpret_cast<void *>(img.base), IMAGE_FILE));
		EXPECT_TRUE(fw.page_allocated(reserve));
		EXPECT_TRUE(fw.page_allocated(reserve + reserve_size - 1));
	}
};

} // namespace

// The reservation is what the image's header states the raw path uses,
// never less than 32 MiB nor than the image with its BSS, in whole 64 KiB.
TEST(Reservation, FromTheHeaderFootprint)
{
	// The larger of footprint, mem_bytes and 32 MiB is rounded up to 64 KiB: 0x2C56000 becomes
	// 0x2C60000, and a BSS end of 0x2180001 becomes 0x2190000 although the footprint is smaller.
	// In the last row adding 0xffff would overflow to a tiny number, so the result is the highest
	// 64 KiB multiple instead.
	struct Case {
		const char *what;
		uint64_t footprint, mem_bytes, size;
	} cases[] = {
	    {"no footprint stated", 0, 0x346ab8, SZ_32M},
	    {"below 32 MiB", 0x13E6000, 0x346ab8, SZ_32M},
	    {"just below 32 MiB", SZ_32M - 1, 0x346ab8, SZ_32M},
	    {"exactly 32 MiB", SZ_32M, 0x346ab8, SZ_32M},
	    {"one byte above 32 MiB", SZ_32M + 1, 0x346ab8, SZ_32M + SZ_64K},
	    {"a 33 MB kernel's footprint", 0x2C56000, 0x7e24b8, 0x2C60000},
	    {"64 KiB multiple kept", 0x2C60000, 0x7e24b8, 0x2C60000},
	    {"image larger than a stated footprint", 0x2100000, 0x2180001, 0x2190000},
	    {"image above 32 MiB, no footprint", 0, 0x2180000, 0x2180000},
	    {"rounding would wrap", ~0ull - 5, 0x346ab8, ~0ull << 16},
	};
	for (const Case &c : cases)
		EXPECT_EQ(reservation_size(c.footprint, c.mem_bytes), c.size) << c.what;
}

TEST(Reservation, FootprintReadFromTheHeader)
{
	alignas(8) uint8_t header[64] = {};
	// Little-endian 0x02C56000, stored at offset 16 of the header.
	const uint8_t size[8] = {0x00, 0x60, 0xc5, 0x02, 0x00, 0x00, 0x00, 0x00};
	std::memcpy(header + 16, size, 8);
	header[8] = 0xff; // text_offset and flags are not read
	header[24] = 0xff;
	EXPECT_EQ(image_header_footprint(reinterpret_cast<uint64_t>(header)), 0x2C56000u);
}

TEST(Slots, CountsPerRegion)
{
	// A slot is an aligned start with the whole size behind it inside the region, so the count is
	// (last start - first start) / align + 1. For 2 MiB steps in 64 MiB that is (64 - 32) / 2 + 1
	// = 17. With a start of 0x40001000 the first aligned start is 0x40010000 and the last possible
	// one 0x40011000, which leaves a single slot.
	struct Case {
		const char *what;
		uint64_t start, bytes, align, slots;
	} cases[] = {
	    {"exactly 32 MiB", 0x40000000, SZ_32M, SZ_64K, 1},
	    {"32 MiB + 64 KiB", 0x40000000, SZ_32M + SZ_64K, SZ_64K, 2},
	    {"start 4 KiB past 64 KiB", 0x40001000, SZ_32M + SZ_64K, SZ_64K, 1},
	    {"2 MiB steps in 64 MiB", 0x40000000, 64 * SZ_1M, SZ_2M, 17},
	    {"too small", 0x40000000, 16 * SZ_1M, SZ_64K, 0},
	    // The identity map of the raw path: below 4 GiB, within one GiB.
	    {"across the 2 GiB line", 0x7FF00000, 64 * SZ_1M, SZ_64K, 497},
	    {"reaching 4 GiB, 16 MiB below", 0xFF000000, 64 * SZ_1M, SZ_64K, 0},
	    {"reaching 4 GiB, 32 MiB below", 0xFE000000, 64 * SZ_1M, SZ_64K, 1},
	    {"above 4 GiB", 0x140000000, 1ull << 30, SZ_64K, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(region_slot_count(c.start, c.bytes, SZ_32M, c.align), c.slots) << c.what;
	EXPECT_EQ(region_slot_address(0x40001000, SZ_32M + SZ_64K, SZ_32M, SZ_64K, 0), 0x40010000u);
	// The 1 MiB below the 2 GiB line cannot hold 32 MiB, so index 0 is already on the line. Index
	// 496, the last of the 497, starts 496 * 64 KiB = 0x1F00000 further and ends exactly at the
	// region's end, 0x83F00000.
	EXPECT_EQ(region_slot_address(0x7FF00000, 64 * SZ_1M, SZ_32M, SZ_64K, 0), 0x80000000u);
	EXPECT_EQ(region_slot_address(0x7FF00000, 64 * SZ_1M, SZ_32M, SZ_64K, 496), 0x81F00000u);
}

TEST(Slots, SeedPicksSlotInMapOrder)
{
	// The slot index is (slots * seed) >> 32, which stays below the slot count for every 32-bit
	// seed. With one slot all ones gives 0; with two, 2^31 gives 1 and 2^31 - 1 still gives 0, so
	// these rows sit on both sides of the boundary.
	struct Case {
		const char *what;
		bool second_region;
		uint32_t seed;
		uint64_t address;
	} cases[] = {
	    {"all ones, one slot", false, 0xffffffffu, 0x40000000},
	    {"2^31, two slots", true, 0x80000000u, 0x50000000},
	    {"2^31 - 1, two slots", true, 0x7fffffffu, 0x40000000},
	};
	for (const Case &c : cases) {
		FakeFirmware fw;
		fw.custom_map = true;
		// The 1 GiB of loader data lies between the free regions and must add no slots; counting
		// it would move the address picked by the two-slot seeds.
		fw.memory_map = {region(EfiConventionalMemory, 0x40000000, SZ_32M),
		                 region(EfiLoaderData, 0x42000000, 1ull << 30)};
		if (c.second_region)
			fw.memory_map.push_back(region(EfiConventionalMemory, 0x50000000, SZ_32M));
		std::vector<uint64_t> asked;
		// The addresses in this map are plain numbers with no memory behind them, so the hook
		// grants the request itself and records what was asked.
		fw.hook_allocate_pages = [&](EFI_ALLOCATE_TYPE t, EFI_MEMORY_TYPE m, UINTN pages,
		                             EFI_PHYSICAL_ADDRESS *a) {
			EXPECT_EQ(t, AllocateAddress);
			EXPECT_EQ(m, EfiLoaderData);
			EXPECT_EQ(pages, SZ_32M / 4096);
			asked.push_back(*a);
			return EFI_SUCCESS;
		};
		EFI_PHYSICAL_ADDRESS out = 0;
		EXPECT_EQ(allocate_random_slot(SZ_32M, SZ_64K, &out, c.seed), EFI_SUCCESS) << c.what;
		EXPECT_EQ(out, c.address) << c.what;
		// One request, for the chosen address, and no probing of others. The pool check after it
		// shows that the search leaves no pool block behind.
		EXPECT_EQ(asked, std::vector<uint64_t>{c.address}) << c.what;
		EXPECT_EQ(fw.live_pool_blocks(), 0u) << c.what;
	}
}

TEST(Slots, NoRoomOrRefusedSlot)
{
	FakeFirmware fw;
	fw.custom_map = true;
	// The free region is too small and the large one has the wrong type, so the search ends
	// without asking the firmware for pages.
	fw.memory_map = {region(EfiConventionalMemory, 0x40000000, 16 * SZ_1M),
	                 region(EfiBootServicesData, 0x48000000, 1ull << 30)};
	// A marker value: both failures below must leave the caller's address untouched.
	EFI_PHYSICAL_ADDRESS out = 0x1234;
	EXPECT_EQ(allocate_random_slot(SZ_32M, SZ_64K, &out, 0x12345678), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(fw.count("AllocatePages"), 0u);
	EXPECT_EQ(out, 0x1234u);
	EXPECT_EQ(fw.live_pool_blocks(), 0u);

	// A slot the firmware refuses is not retried.
	fw.memory_map.push_back(region(EfiConventionalMemory, 0x50000000, 64 * SZ_1M));
	fw.hook_allocate_pages = [](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *) {
		return EFI_NOT_FOUND;
	};
	EXPECT_EQ(allocate_random_slot(SZ_32M, SZ_64K, &out, 0x12345678), EFI_NOT_FOUND);
	// The count covers both calls; the first made no request, so this is the single attempt of the
	// second.
	EXPECT_EQ(fw.count("AllocatePages"), 1u);
	EXPECT_EQ(out, 0x1234u);
	EXPECT_EQ(fw.live_pool_blocks(), 0u);
}

// Three ways to end up without a seed. Each leaves kaslr_off set, even where it started false, and
// takes the fallback at 2 MiB alignment instead of 64 KiB.
TEST(Placement, KaslrOffOrNoRandomBytes)
{
	struct Case {
		const char *what;
		bool nokaslr;
		bool rng;
		EFI_STATUS rng_status;
		const char *message;
	} cases[] = {
	    {"nokaslr", true, true, EFI_SUCCESS, "EFI stub: KASLR disabled on kernel command line\n"},
	    {"no RNG", false, false, EFI_SUCCESS,
	     "EFI stub: EFI_RNG_PROTOCOL unavailable, kernel will handle KASLR\n"},
	    {"RNG fails", false, true, EFI_DEVICE_ERROR,
	     "EFI stub: ERROR: efi_get_random_bytes() failed (0x8000000000000007), kernel will "
	     "handle KASLR\n"},
	};
	for (const Case &c : cases) {
		FakeFirmware fw(96u << 20);
		FakeImage img;
		load_fake_image(fw, img);
		// Set anew in each round, because placement itself turns the flag on when it gets no
		// random bytes.
		kaslr_off = c.nokaslr;
		if (c.rng)
			fw.add_rng()->status = c.rng_status;
		// Drops the setup's calls so that the LocateProtocol count below belongs to placement
		// alone. With nokaslr the RNG is not even looked up.
		fw.clear_calls();
		open_placement_limits();
		EFI_PHYSICAL_ADDRESS image_addr = 0, reserve = 0;
		uint64_t reserve_size = 0;
		EXPECT_EQ(place_boot_image(&image_addr, &reserve, &reserve_size, &img.li), EFI_SUCCESS);
		EXPECT_EQ(console_text(fw), c.message) << c.what;
		EXPECT_TRUE(kaslr_off) << c.what;
		EXPECT_EQ(fw.count("LocateProtocol"), c.nokaslr ? 0u : 1u) << c.what;
		EXPECT_EQ(reserve % SZ_2M, 0u) << c.what;
		EXPECT_EQ(reserve_size, SZ_32M) << c.what;
		EXPECT_EQ(image_addr, reserve);
		EXPECT_EQ(0, std::memcmp(reinterpret_cast<void *>(image_addr),
		                         reinterpret_cast<void *>(img.base), IMAGE_FILE));
		// Exactly the reservation stays allocated besides the image.
		EXPECT_EQ(fw.allocated_pages(), IMAGE_MEM / 4096 + SZ_32M / 4096) << c.what;
	}
	default_placement_limits();
}

// A zero seed is a successful read, so nothing is printed and kaslr_off stays false, but no random
// slot is tried: the first page request is already the fallback's.
TEST_F(PlacementTest, ZeroSeedFallsBackAtKaslrAlignment)
{
	load_fake_image(fw, img);
	fw.add_rng()->bytes = {0, 0, 0, 0};
	fw.clear_calls();
	ASSERT_EQ(place(), EFI_SUCCESS);
	EXPECT_EQ(console_text(fw), "");
	EXPECT_FALSE(kaslr_off);
	// One bounded allocation with the 15 extra pages of 64 KiB alignment.
	ASSERT_FALSE(fw.page_calls.empty());
	EXPECT_EQ(fw.page_calls[0].alloc_type, AllocateMaxAddress);
	// 8192 + 15 pages: wherever a run of that length starts, one of its first 16 pages lies on a
	// 64 KiB boundary with the full 32 MiB behind it.
	EXPECT_EQ(fw.page_calls[0].pages, SZ_32M / 4096 + 15);
	EXPECT_EQ(reserve % SZ_64K, 0u);
	expect_copy();
}

TEST_F(PlacementTest, RandomSlotFromTheSeed)
{
	load_fake_image(fw, img);
	fw.add_rng()->bytes = {0x00, 0x00, 0x00, 0x80}; // seed 2^31
	// One free region of 64 MiB at the start of memory: 513 slots of 64 KiB,
	// target (513 * 2^31) >> 32 = 256, so 16 MiB into it.
	fw.custom_map = true;
	// The loaded image sits 4 MiB below the end of the 96 MiB, outside the free region, so no slot
	// can overlap the source of the copy.
	fw.memory_map = {region(EfiConventionalMemory, fw.phys_base(), 64 * SZ_1M),
	                 region(EfiLoaderCode, img.base, IMAGE_MEM)};
	ASSERT_EQ(place(), EFI_SUCCESS);
	EXPECT_EQ(console_text(fw), "");
	EXPECT_EQ(reserve, fw.phys_base() + 16 * SZ_1M);
	EXPECT_EQ(reserve_size, SZ_32M);
	ASSERT_EQ(fw.page_calls.size(), 1u);
	EXPECT_EQ(fw.page_calls[0].alloc_type, AllocateAddress);
	// No alignment slack here, since a slot address is aligned before it is requested.
	EXPECT_EQ(fw.page_calls[0].pages, SZ_32M / 4096);
	expect_copy();
}

TEST_F(PlacementTest, RefusedSlotFallsBackSilently)
{
	load_fake_image(fw, img);
	fw.add_rng()->bytes = {0x11, 0x22, 0x33, 0x44};
	fw.custom_map = true;
	fw.memory_map = {region(EfiConventionalMemory, fw.phys_base(), 64 * SZ_1M),
	                 region(EfiLoaderCode, img.base, IMAGE_MEM)};
	// Refuses requests for a fixed address and passes the others on, so the slot fails while the
	// fallback can still succeed.
	fw.hook_allocate_pages = [this](EFI_ALLOCATE_TYPE t, EFI_MEMORY_TYPE m, UINTN pages,
	                                EFI_PHYSICAL_ADDRESS *a) {
		if (t == AllocateAddress)
			return EFI_NOT_FOUND;
		return fw.default_allocate_pages(t, m, pages, a);
	};
	ASSERT_EQ(place(), EFI_SUCCESS);
	EXPECT_EQ(console_text(fw), "");
	// The seed was obtained, so a refused slot does not switch KASLR off, unlike missing random
	// bytes.
	EXPECT_FALSE(kaslr_off);
	EXPECT_EQ(fw.page_calls[0].alloc_type, AllocateAddress);
	EXPECT_EQ(fw.page_calls[1].alloc_type, AllocateMaxAddress);
	expect_copy();
}

// The stated footprint sizes the fallback allocation and the slot search
// alike: below and at 32 MiB the minimum, above it the footprint in whole
// 64 KiB.
TEST(Placement, ReservationSizedByTheHeader)
{
	// The payload column shows that the kernel's file size has no influence: 33000000 bytes with
	// no footprint still reserve 32 MiB. In the rows above the minimum, 40 MiB + 0x3000 rounds to
	// 40 MiB + 64 KiB, and slot 192 * 64 KiB lies 12 MiB in.
	struct Case {
		const char *what;
		uint64_t footprint;
		uint32_t payload;
		uint64_t size, slot_offset;
	} cases[] = {
	    // One free region of 64 MiB and seed 2^31: 513 slots of 64 KiB for
	    // 32 MiB, target 256 (16 MiB in); 384 for 40 MiB + 64 KiB, target
	    // 192; 417 for 38 MiB, target 208.
	    {"none stated, small kernel", 0, IMAGE_PAYLOAD, SZ_32M, 16 * SZ_1M},
	    {"none stated, 33 MB kernel: the minimum", 0, 33000000, SZ_32M, 16 * SZ_1M},
	    {"below", 20 * SZ_1M + 0x3000, IMAGE_PAYLOAD, SZ_32M, 16 * SZ_1M},
	    {"at", SZ_32M, IMAGE_PAYLOAD, SZ_32M, 16 * SZ_1M},
	    {"above", 40 * SZ_1M + 0x3000, IMAGE_PAYLOAD, 40 * SZ_1M + SZ_64K, 12 * SZ_1M},
	    {"stated, 33 MB kernel", 40 * SZ_1M + 0x3000, 33000000, 40 * SZ_1M + SZ_64K, 12 * SZ_1M},
	};
	for (const Case &c : cases) {
		for (bool random : {false, true}) {
			FakeFirmware fw(96u << 20);
			FakeImage img;
			load_fake_image(fw, img);
			// The footprint and payload size must be set after load_fake_image, which zeroes the
			// header field and refills host_image_extent.
			set_header_footprint(img, c.footprint);
			host_image_extent.payload_size = c.payload;
			kaslr_off = !random;
			if (random) {
				fw.add_rng()->bytes = {0x00, 0x00, 0x00, 0x80};
				fw.custom_map = true;
				fw.memory_map = {region(EfiConventionalMemory, fw.phys_base(), 64 * SZ_1M),
				                 region(EfiLoaderCode, img.base, IMAGE_MEM)};
			}
			fw.clear_calls();
			fw.page_calls.clear();
			open_placement_limits();
			EFI_PHYSICAL_ADDRESS image_addr = 0, reserve = 0;
			uint64_t reserve_size = 0;
			ASSERT_EQ(place_boot_image(&image_addr, &reserve, &reserve_size, &img.li), EFI_SUCCESS)
			    << c.what << random;
			EXPECT_EQ(reserve_size, c.size) << c.what << random;
			ASSERT_FALSE(fw.page_calls.empty()) << c.what << random;
			if (random) {
				EXPECT_EQ(fw.page_calls[0].alloc_type, AllocateAddress) << c.what;
				EXPECT_EQ(fw.page_calls[0].pages, c.size / 4096) << c.what;
				EXPECT_EQ(reserve, fw.phys_base() + c.slot_offset) << c.what;
			} else {
				// 2 MiB alignment: 511 pages more, given back around the result.
				EXPECT_EQ(fw.page_calls[0].alloc_type, AllocateMaxAddress) << c.what;
				// 511 is 2 MiB / 4 KiB - 1, the most pages that can precede the first 2 MiB
				// boundary in the run. For 32 MiB the request is 8192 + 511 = 8703 pages.
				EXPECT_EQ(fw.page_calls[0].pages, c.size / 4096 + 511) << c.what;
				EXPECT_EQ(reserve % SZ_2M, 0u) << c.what;
			}
			EXPECT_TRUE(fw.page_allocated(reserve + c.size - 1)) << c.what << random;
			EXPECT_EQ(fw.allocated_pages(), IMAGE_MEM / 4096 + c.size / 4096) << c.what << random;
			EXPECT_EQ(image_addr, reserve);
		}
	}
	default_placement_limits();
}

// A footprint that does not fit below the limit in one window fails the
// placement rather than giving less.
TEST(Placement, FootprintTooLargeForTheWindowFails)
{
	FakeFirmware fw(160u << 20);
	FakeImage img;
	load_fake_image(fw, img);
	set_header_footprint(img, 40 * SZ_1M);
	kaslr_off = true;
	// The second value is a shift: 2^25 is 32 MiB, so a 40 MiB reservation cannot lie inside one
	// window at any address, however much memory is free.
	placement_limits = {~0ull, 25}; // 32 MiB windows
	EFI_PHYSICAL_ADDRESS image_addr = 0, reserve = 0;
	uint64_t reserve_size = 1;
	uint64_t before = fw.allocated_pages();
	EXPECT_NE(place_boot_image(&image_addr, &reserve, &reserve_size, &img.li), EFI_SUCCESS);
	EXPECT_EQ(reserve_size, 0u);
	// Pages taken while trying must be back with the firmware when the placement gives up.
	EXPECT_EQ(fw.allocated_pages(), before);
	EXPECT_TRUE(has(console_text(fw), "EFI stub: ERROR: Failed to relocate kernel\n"));
	default_placement_limits();
}

TEST(Placement, FirmwareInconsistenciesAreReportedAndIgnored)
{
	// `covered` and `offset` shape how the image is loaded. Covering IMAGE_FILE, 0x20000 bytes,
	// leaves the last 0x1000 of IMAGE_MEM outside the image's memory region.
	struct Case {
		const char *what;
		uint64_t covered, offset;
		bool bogus_base;
		const char *message;
	} cases[] = {
	    {"image base", IMAGE_MEM, 0, true,
	     "EFI stub: ERROR: FIRMWARE BUG: efi_loaded_image_t::image_base has bogus value\n"},
	    {"4 KiB aligned load", IMAGE_MEM, 0x1000, false,
	     "EFI stub: ERROR: FIRMWARE BUG: kernel image not aligned on 64k boundary\n"},
	    {"BSS outside the image's region", IMAGE_FILE, 0, false,
	     "EFI stub: ERROR: FIRMWARE BUG: Image BSS overlaps adjacent EFI memory region\n"},
	};
	for (const Case &c : cases) {
		FakeFirmware fw(96u << 20);
		FakeImage img;
		load_fake_image(fw, img, c.covered, c.offset);
		kaslr_off = true;
		// Just the loaded-image record is wrong; the host extent keeps the real base. The
		// comparison at the end shows that the copy is taken from there and not from the record.
		if (c.bogus_base)
			img.li.ImageBase = reinterpret_cast<void *>(img.base + 0x10000);
		// Compared as the full console text, so each case must raise its own diagnostic and
		// neither of the other two.
		std::string expected = std::string("EFI stub: KASLR disabled on kernel command line\n") +
		                       c.message;
		open_placement_limits();
		EFI_PHYSICAL_ADDRESS image_addr = 0, reserve = 0;
		uint64_t reserve_size = 0;
		EXPECT_EQ(place_boot_image(&image_addr, &reserve, &reserve_size, &img.li), EFI_SUCCESS)
		    << c.what;
		EXPECT_EQ(console_text(fw), expected) << c.what;
		EXPECT_EQ(0, std::memcmp(reinterpret_cast<void *>(image_addr),
		                         reinterpret_cast<void *>(img.base), IMAGE_FILE))
		    << c.what;
	}
	default_placement_limits();
}

TEST_F(PlacementTest, FallbackFailure)
{
	load_fake_image(fw, img);
	kaslr_off = true;
	uint64_t before = fw.allocated_pages();
	// Set after load_fake_image, which needs pages from the firmware itself and aborts without
	// them.
	fw.page_fail_status = EFI_OUT_OF_RESOURCES;
	EXPECT_EQ(place(), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(reserve_size, 0u);
	EXPECT_EQ(console_text(fw), "EFI stub: KASLR disabled on kernel command line\n"
	                            "EFI stub: ERROR: Failed to relocate kernel\n");
	EXPECT_EQ(fw.allocated_pages(), before);
	EXPECT_EQ(fw.live_pool_blocks(), 0u);
}

// A fallback allocation that crosses a window line is given back and taken
// again below that line.
TEST(Placement, FallbackStaysInsideOneWindow)
{
	FakeFirmware big(160u << 20);
	FakeImage img2;
	load_fake_image(big, img2);
	kaslr_off = true;
	placement_limits = {~0ull, 25}; // 32 MiB windows
	// The first 32 MiB line with room below it, inside the fake memory, for
	// the retry: the reservation and the 2 MiB alignment slack of its
	// request, wherever the host happened to put that memory.
	uint64_t line = (big.phys_base() + SZ_32M + SZ_2M + SZ_32M - 1) & ~(SZ_32M - 1);
	big.next_page_address = line - 16 * SZ_1M; // the firmware's first answer crosses the line
	EFI_PHYSICAL_ADDRESS ia = 0, ra = 0;
	uint64_t rs = 0;
	ASSERT_EQ(place_boot_image(&ia, &ra, &rs, &img2.li), EFI_SUCCESS);
	EXPECT_EQ(ra, line - SZ_32M);
	EXPECT_EQ(rs, SZ_32M);
	EXPECT_EQ(big.allocated_pages(), IMAGE_MEM / 4096 + SZ_32M / 4096);
	// With the page count above, this shows that the rejected first answer was returned in full
	// and that no free named pages the firmware had not handed out.
	EXPECT_EQ(big.bad_frees, 0);
	default_placement_limits();
}

TEST(RandomBytes, LocateThenDefaultAlgorithm)
{
	FakeFirmware fw;
	uint8_t out[8] = {};
	EXPECT_EQ(efi_get_random_bytes(8, out), EFI_NOT_FOUND);
	fakefw::FakeRng *rng = fw.add_rng();
	rng->bytes = {1, 2, 3};
	EXPECT_EQ(efi_get_random_bytes(8, out), EFI_SUCCESS);
	EXPECT_EQ(rng->calls, std::vector<std::string>{"default"});
	EXPECT_EQ(rng->lengths, std::vector<UINTN>{8});
	// The fake RNG repeats its bytes to fill the requested length, so three bytes become eight.
	uint8_t expect[8] = {1, 2, 3, 1, 2, 3, 1, 2};
	EXPECT_EQ(0, std::memcmp(out, expect, 8));
	// An error from the protocol reaches the caller unchanged, distinct from the EFI_NOT_FOUND of
	// a missing protocol.
	rng->status = EFI_DEVICE_ERROR;
	EXPECT_EQ(efi_get_random_bytes(4, out), EFI_DEVICE_ERROR);
}
