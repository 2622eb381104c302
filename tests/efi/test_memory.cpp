// Memory-map copies with spare room, and page allocation at alignments the
// firmware does not offer.
#include <gtest/gtest.h>

#include <vector>

#include "fake_firmware.h"

#include "efi/memory.h"

using fakefw::FakeFirmware;

namespace {

// Calls fetch_memory_map and the page helpers against a FakeFirmware and checks both what they
// return and what they asked of the firmware. Each case builds its own fake, sets fields or
// installs a hook, makes one call, then reads the recorded calls and the memory still allocated.
// Hooks either forward to the fake's default service, so its accounting goes on, or return a fixed
// status to reach one error path. The hooks capture locals by reference or pointer, so those
// locals must outlive the call under test.
constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

// Builds n adjoining regions: 16 pages of 4 KiB are 0x10000 bytes, the same as the step between
// the start addresses.
std::vector<EFI_MEMORY_DESCRIPTOR> make_map(size_t n)
{
	std::vector<EFI_MEMORY_DESCRIPTOR> m(n);
	for (size_t i = 0; i < n; i++) {
		m[i].Type = static_cast<uint32_t>(i % 8);
		m[i].PhysicalStart = 0x40000000 + i * 0x10000;
		m[i].NumberOfPages = 16;
		// Attribute holds the index, so a descriptor read at the wrong place shows up as a wrong
		// number.
		m[i].Attribute = i;
	}
	return m;
}

// Owns the storage that the view points into, so it must stay alive and in place for as long as a
// view of it is used.
struct Fetched {
	EFI_MEMORY_DESCRIPTOR *map = nullptr;
	UINTN map_bytes = 0, desc_size = 0, key = 0, buffer_bytes = 0;
	uint32_t version = 0;
	memory_map_view view() { return {&map, &map_bytes, &desc_size, &version, &key, &buffer_bytes}; }
};

std::vector<UINTN> pool_sizes(FakeFirmware &fw, std::vector<UINTN> *sizes)
{
	// The hook keeps the pointer to the caller's vector and fills it as later allocations happen.
	// Forwarding to the default allocator keeps the block counted in live_pool_blocks.
	fw.hook_allocate_pool = [&fw, sizes](EFI_MEMORY_TYPE t, UINTN size, void **buf) {
		EXPECT_EQ(t, EfiLoaderData);
		sizes->push_back(size);
		return fw.default_allocate_pool(t, size, buf);
	};
	return {};
}

// Each round allocates one buffer and asks for the map once, so the length of requests is also the
// expected number of GetMemoryMap calls, and its last entry is the size of the returned buffer.
struct MapCase {
	const char *name;
	size_t descriptors;
	UINTN descriptor_size;
	std::vector<UINTN> requests; // AllocatePool sizes in order
};

// An answer is accepted only if at least 8 whole descriptors still fit behind the map, counted in
// the firmware's stride. With 10 descriptors of 64 bytes, 1280 - 640 leaves room for 10 more, so
// the first buffer is kept.
TEST(FetchMemoryMap, SpareRoomAndGrowth)
{
	const MapCase cases[] = {
	    // 32 x 40 bytes first; 24 descriptors leave 8 spare: one round
	    {"fits with 8 spare", 24, 40, {1280}},
	    // 25 leave 7 spare: again with the reported size + 8 descriptors
	    {"7 spare", 25, 40, {1280, 1000 + 320}},
	    // too small: the firmware's size + 8 descriptors of its size
	    {"buffer too small, 48-byte descriptors", 40, 48, {1280, 1920 + 384}},
	    // 48-byte stride: spare (1280 - 1152) / 48 = 2
	    {"48-byte stride counts spare in 48s", 24, 48, {1280, 1152 + 384}},
	    {"larger stride than the structure", 10, 64, {1280}},
	};
	for (const MapCase &c : cases) {
		FakeFirmware fw;
		fw.custom_map = true;
		fw.memory_map = make_map(c.descriptors);
		fw.descriptor_size = c.descriptor_size;
		fw.descriptor_version = 1;
		fw.map_key = 0x4242;
		std::vector<UINTN> sizes;
		pool_sizes(fw, &sizes);

		Fetched f;
		ASSERT_EQ(fetch_memory_map(f.view()), EFI_SUCCESS) << c.name;
		EXPECT_EQ(sizes, c.requests) << c.name;
		EXPECT_EQ(fw.count("GetMemoryMap"), c.requests.size()) << c.name;
		EXPECT_EQ(f.map_bytes, c.descriptors * c.descriptor_size) << c.name;
		EXPECT_EQ(f.desc_size, c.descriptor_size) << c.name;
		EXPECT_EQ(f.buffer_bytes, c.requests.back()) << c.name;
		// The first case meets this bound exactly: 960 + 8 * 40 = 1280.
		EXPECT_GE(f.buffer_bytes, f.map_bytes + 8 * f.desc_size) << c.name;
		EXPECT_EQ(f.key, 0x4242u) << c.name;
		EXPECT_EQ(f.version, 1u) << c.name;
		// only the returned buffer stays allocated
		ASSERT_EQ(fw.live_pool_blocks(), 1u) << c.name;
		// The pool is keyed by address, so this proves that the surviving block is the returned
		// one and not a buffer from an earlier round.
		EXPECT_EQ(fw.pool.begin()->first, reinterpret_cast<uintptr_t>(f.map)) << c.name;
		for (size_t i = 0; i < c.descriptors; i++) {
			// Entries must be reached through the reported stride. With 48-byte descriptors, entry
			// 1 starts at byte 48, while plain array indexing would read it from byte 40.
			EFI_MEMORY_DESCRIPTOR *d = memory_map_entry(f.map, f.desc_size, i);
			EXPECT_EQ(d->PhysicalStart, fw.memory_map[i].PhysicalStart) << c.name << " " << i;
			EXPECT_EQ(d->Attribute, i) << c.name;
		}
	}
}

// The map goes 36, 42, 48, 54, 54 descriptors over the five calls. The first needs 1440 bytes and
// does not fit 1280. The next buffers of 1760, 2000 and 2240 bytes each leave room for only 2
// more. The fifth, 2160 + 320 = 2480 bytes, leaves 8 and ends the loop.
TEST(FetchMemoryMap, RepeatsWhileTheMapKeepsGrowing)
{
	FakeFirmware fw;
	fw.custom_map = true;
	fw.descriptor_size = 40;
	fw.memory_map = make_map(30);
	// The first four GetMemoryMap calls each find the map 6 descriptors
	// longer (the pool allocations themselves split regions), then it settles.
	int calls = 0;
	fw.hook_get_memory_map = [&](UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *ds,
	                             uint32_t *ver) {
		// The map grows before the default service answers, so a buffer sized from the previous
		// answer is already 6 descriptors behind when it is used.
		if (calls++ < 4)
			fw.memory_map = make_map(fw.memory_map.size() + 6);
		return fw.default_get_memory_map(size, map, key, ds, ver);
	};
	Fetched f;
	ASSERT_EQ(fetch_memory_map(f.view()), EFI_SUCCESS);
	EXPECT_EQ(f.map_bytes, 54u * 40);
	EXPECT_GE((f.buffer_bytes - f.map_bytes) / 40, 8u);
	EXPECT_EQ(calls, 5);
	EXPECT_EQ(fw.live_pool_blocks(), 1u);
	// A buffer is not reused for a second query: each round allocates anew, and the old one is
	// released, as the single live block shows.
	EXPECT_EQ(fw.count("AllocatePool"), fw.count("GetMemoryMap"));
}

TEST(FetchMemoryMap, OptionalFieldsMayBeAbsent)
{
	FakeFirmware fw;
	Fetched f;
	// The view is a set of pointers held by value, so clearing two of them here leaves f itself
	// alone.
	memory_map_view v = f.view();
	v.descriptor_version = nullptr;
	v.map_key = nullptr;
	// A marker value: if it is still there afterwards, the key was not written by some other
	// route.
	f.key = 77;
	ASSERT_EQ(fetch_memory_map(v), EFI_SUCCESS);
	EXPECT_EQ(f.key, 77u);
	EXPECT_EQ(f.desc_size, fw.descriptor_size);
}

TEST(FetchMemoryMap, FailuresLeaveNothingAllocated)
{
	{
		FakeFirmware fw;
		// With 0 the very first allocation fails, so the firmware must not be asked for a map at
		// all.
		fw.fail_pool_after(0, EFI_OUT_OF_RESOURCES);
		Fetched f;
		EXPECT_EQ(fetch_memory_map(f.view()), EFI_OUT_OF_RESOURCES);
		EXPECT_EQ(fw.count("GetMemoryMap"), 0u);
	}
	{
		// pool runs out on the second round
		FakeFirmware fw;
		fw.custom_map = true;
		fw.descriptor_size = 40;
		// 30 descriptors take 1200 of the 1280 bytes and leave room for 2, which forces the second
		// round. The first buffer must be gone even though its replacement could not be had.
		fw.memory_map = make_map(30);
		fw.fail_pool_after(1, EFI_OUT_OF_RESOURCES);
		Fetched f;
		EXPECT_EQ(fetch_memory_map(f.view()), EFI_OUT_OF_RESOURCES);
		EXPECT_EQ(fw.live_pool_blocks(), 0u);
	}
	{
		FakeFirmware fw;
		// An error other than "buffer too small" ends the fetch at once. The stride is valid here,
		// so the status alone has to stop it.
		fw.hook_get_memory_map = [](UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *ds,
		                            uint32_t *) {
			*ds = 40;
			return EFI_INVALID_PARAMETER;
		};
		Fetched f;
		EXPECT_EQ(fetch_memory_map(f.view()), EFI_INVALID_PARAMETER);
		EXPECT_EQ(fw.count("GetMemoryMap"), 1u); // no retry
		EXPECT_EQ(fw.live_pool_blocks(), 0u);
		EXPECT_EQ(fw.bad_frees, 0);
	}
}

TEST(FetchMemoryMap, RefusesSuccessWithAStrideTooSmallToWalk)
{
	// The structure takes 40 bytes, so 39 is the largest stride to refuse. A stride of 0 would
	// also be a division by zero when the spare descriptors are counted.
	for (UINTN ds : {0u, 8u, 39u}) {
		FakeFirmware fw;
		// A map size of 0 leaves the whole buffer spare, so the spare-room rule is met and only a
		// check of the stride can refuse this answer.
		fw.hook_get_memory_map = [&](UINTN *size, EFI_MEMORY_DESCRIPTOR *, UINTN *key, UINTN *dsize,
		                             uint32_t *) {
			*dsize = ds;
			*size = 0;
			*key = 1;
			return EFI_SUCCESS;
		};
		Fetched f;
		EXPECT_EQ(fetch_memory_map(f.view()), EFI_UNSUPPORTED) << ds;
		EXPECT_EQ(fw.count("GetMemoryMap"), 1u) << ds;
		EXPECT_EQ(fw.live_pool_blocks(), 0u) << ds;
	}
}

// "Buffer too small" need not tell the stride: the next buffer is the size
// asked for plus 8 descriptors of at least the descriptor's own size, and
// the successful answer's stride then decides the spare count.
TEST(FetchMemoryMap, BufferTooSmallWithoutAStride)
{
	struct {
		const char *name;
		UINTN too_small_stride; // what the first answer leaves in the stride
		UINTN stride;           // the successful answers' stride
		std::vector<UINTN> requests;
	} cases[] = {
	    // 40 x 48 = 1920 asked for; + 8 x 40; spare (2240 - 1920) / 48 = 6,
	    // so once more with 8 x 48
	    {"stride left unset", 0, 48, {1280, 1920 + 320, 1920 + 384}},
	    {"stride below a descriptor", 8, 48, {1280, 1920 + 320, 1920 + 384}},
	    {"stride left unset, 40-byte map", 0, 40, {1280, 1600 + 320}},
	};
	// In the 40-byte case the second buffer is 1600 + 320 = 1920 bytes. Its spare is 320 / 40 = 8,
	// so two rounds are enough there.
	for (auto &c : cases) {
		FakeFirmware fw;
		fw.custom_map = true;
		fw.memory_map = make_map(40);
		fw.descriptor_size = c.stride;
		bool first = true;
		fw.hook_get_memory_map = [&](UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key,
		                             UINTN *dsize, uint32_t *ver) {
			// Only the first answer is made by hand. It reports the true size, 1920 or 1600 bytes,
			// both more than the 1280 offered, but with an unusable stride.
			if (first) {
				first = false;
				*size = 40 * c.stride;
				*dsize = c.too_small_stride;
				return EFI_BUFFER_TOO_SMALL;
			}
			return fw.default_get_memory_map(size, map, key, dsize, ver);
		};
		std::vector<UINTN> sizes;
		pool_sizes(fw, &sizes);
		Fetched f;
		ASSERT_EQ(fetch_memory_map(f.view()), EFI_SUCCESS) << c.name;
		EXPECT_EQ(sizes, c.requests) << c.name;
		EXPECT_EQ(f.desc_size, c.stride) << c.name;
		EXPECT_EQ(f.map_bytes, 40 * c.stride) << c.name;
		EXPECT_EQ(f.buffer_bytes, c.requests.back()) << c.name;
		EXPECT_GE((f.buffer_bytes - f.map_bytes) / f.desc_size, 8u) << c.name;
		EXPECT_EQ(fw.live_pool_blocks(), 1u) << c.name;
	}
}

// All offsets count from fw.phys_base(). pages_asked is the size rounded up to 64 KiB, in pages,
// plus one page less than the alignment. Whatever lies before the aligned start or behind the kept
// part is expected in frees.
struct AlignCase {
	const char *name;
	uint64_t size;
	uint64_t align;
	uint64_t start_offset; // where the firmware's range starts, from a 2 MiB line
	uint64_t pages_asked;
	std::vector<std::pair<uint64_t, uint64_t>> frees; // offset, pages
	uint64_t result_offset;
	uint64_t kept_bytes;
};

// In the first case 3 MiB is 768 pages and 511 more are asked for. The range starts 3 pages past a
// 2 MiB line, so 512 - 3 = 509 pages go from the head and 511 - 509 = 2 from the tail. One page
// past the line is the worst skew: the head takes all 511, and no free of zero pages may follow.
TEST(AllocateAlignedPages, FreesHeadAndTail)
{
	const uint64_t two = 2 * MiB;
	const AlignCase cases[] = {
	    {"2 MiB, firmware range 12 KiB past the line",
	     3 * MiB,
	     two,
	     4 * MiB + 12 * KiB,
	     768 + 511,
	     {{4 * MiB + 12 * KiB, 509}, {6 * MiB + 3 * MiB, 2}},
	     6 * MiB,
	     3 * MiB},
	    {"2 MiB, firmware range on the line",
	     3 * MiB,
	     two,
	     4 * MiB,
	     768 + 511,
	     {{4 * MiB + 3 * MiB, 511}},
	     4 * MiB,
	     3 * MiB},
	    {"2 MiB, skew of one page leaves no tail",
	     1 * MiB,
	     two,
	     4 * MiB + 4 * KiB,
	     256 + 511,
	     {{4 * MiB + 4 * KiB, 511}},
	     6 * MiB,
	     1 * MiB},
	    {"64 KiB, 4 KiB past a boundary",
	     100 * KiB,
	     64 * KiB,
	     4 * MiB + 4 * KiB,
	     32 + 15,
	     {{4 * MiB + 4 * KiB, 15}},
	     4 * MiB + 64 * KiB,
	     128 * KiB},
	    {"64 KiB, on a boundary",
	     64 * KiB,
	     64 * KiB,
	     4 * MiB + 64 * KiB,
	     16 + 15,
	     {{4 * MiB + 128 * KiB, 15}},
	     4 * MiB + 64 * KiB,
	     64 * KiB},
	    {"alignment 0 behaves as 64 KiB",
	     1,
	     0,
	     4 * MiB + 8 * KiB,
	     16 + 15,
	     {{4 * MiB + 8 * KiB, 14}, {4 * MiB + 128 * KiB, 1}},
	     4 * MiB + 64 * KiB,
	     64 * KiB},
	    {"alignment 4 KiB behaves as 64 KiB",
	     1,
	     4 * KiB,
	     4 * MiB,
	     16 + 15,
	     {{4 * MiB + 64 * KiB, 15}},
	     4 * MiB,
	     64 * KiB},
	};
	for (const AlignCase &c : cases) {
		FakeFirmware fw(16 * MiB);
		const uint64_t B = fw.phys_base();
		// Fixes where the fake places the range, so the skew is chosen by the case. The check of
		// a.result below confirms that it was used.
		fw.next_page_address = B + c.start_offset;
		EFI_PHYSICAL_ADDRESS addr = 0;
		ASSERT_EQ(allocate_aligned_pages(c.size, &addr, ~0ull, c.align), EFI_SUCCESS) << c.name;
		EXPECT_EQ(addr, B + c.result_offset) << c.name;

		ASSERT_GE(fw.page_calls.size(), 1u) << c.name;
		const fakefw::PageCall &a = fw.page_calls[0];
		EXPECT_EQ(a.alloc_type, AllocateMaxAddress) << c.name;
		EXPECT_EQ(a.mem_type, EfiLoaderData) << c.name;
		EXPECT_EQ(a.pages, c.pages_asked) << c.name;
		EXPECT_EQ(a.result, B + c.start_offset) << c.name;
		std::vector<std::pair<uint64_t, uint64_t>> frees;
		// Call 0 is the allocation and the rest must be frees. The vectors are compared in order,
		// so the head has to be freed before the tail.
		for (size_t i = 1; i < fw.page_calls.size(); i++) {
			EXPECT_EQ(fw.page_calls[i].op, "FreePages") << c.name;
			frees.push_back({fw.page_calls[i].addr - B, fw.page_calls[i].pages});
		}
		EXPECT_EQ(frees, c.frees) << c.name;
		EXPECT_EQ(fw.bad_frees, 0) << c.name;

		// exactly the rounded size stays allocated, at the aligned start
		auto ranges = fw.allocated_ranges();
		ASSERT_EQ(ranges.size(), 1u) << c.name;
		EXPECT_EQ(ranges[0].start, addr) << c.name;
		// What is kept is the rounded size, not the request: 100 KiB keeps 128 KiB, and 1 byte
		// keeps 64 KiB.
		EXPECT_EQ(ranges[0].end - ranges[0].start, c.kept_bytes) << c.name;
		EXPECT_EQ(ranges[0].type, EfiLoaderData) << c.name;
	}
}

// The expected limit is max + 1 rounded down to the alignment, less 1. For 0x12345fff at 2 MiB,
// 0x12346000 goes down to 0x12200000, giving 0x121fffff. For the largest max, the sum wraps to 0
// and the subtraction brings it back, so "no limit" stays as it is.
TEST(AllocateAlignedPages, HighestAddressAskedFor)
{
	struct {
		uint64_t max, align, highest;
	} cases[] = {
	    {~0ull, 2 * MiB, ~0ull},
	    {0x12345fff, 2 * MiB, 0x121fffff},
	    {0x123fffff, 2 * MiB, 0x123fffff},
	    {0x1234ffff, 64 * KiB, 0x1234ffff},
	    {0x12350000, 64 * KiB, 0x1234ffff},
	    {0x800000000000 + 0x40000000, 64 * KiB, 0x800000000000 + 0x40000000 - 1},
	};
	for (auto &c : cases) {
		FakeFirmware fw;
		// Refusing every request lets the test use addresses the fake need not have. Only the
		// recorded limit matters.
		fw.hook_allocate_pages = [](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
		                            EFI_PHYSICAL_ADDRESS *) { return EFI_NOT_FOUND; };
		EFI_PHYSICAL_ADDRESS addr = 0x1234;
		EXPECT_EQ(allocate_aligned_pages(64 * KiB, &addr, c.max, c.align), EFI_NOT_FOUND);
		ASSERT_EQ(fw.page_calls.size(), 1u);
		EXPECT_EQ(fw.page_calls[0].addr, c.highest) << std::hex << c.max;
		EXPECT_EQ(addr, 0x1234u); // untouched on failure
		EXPECT_EQ(fw.count("FreePages"), 0u);
	}
}

// Sizes whose rounding to 64 KiB would wrap to nothing, and limits below
// one alignment unit (which would wrap into "no limit"), fail before the
// firmware is asked for anything.
TEST(AllocateAlignedPages, RefusesWhatWouldWrap)
{
	const uint64_t top = ~0ull;
	// 2^64 - 64 KiB + 1 is the smallest size that wraps, since it rounds up to 2^64, which is 0. A
	// max of 64 KiB - 2 plus 1 rounds down to 0, and taking 1 away would turn it into the highest
	// address.
	struct {
		const char *name;
		uint64_t size, max, align;
		EFI_STATUS want;
	} cases[] = {
	    {"size 2^64 - 1", top, top, 64 * KiB, EFI_OUT_OF_RESOURCES},
	    {"size 2^64 - 64 KiB + 1", top - 64 * KiB + 2, top, 64 * KiB, EFI_OUT_OF_RESOURCES},
	    {"size near 2^64 at 2 MiB", top - 4095, top, 2 * MiB, EFI_OUT_OF_RESOURCES},
	    {"max 0", 64 * KiB, 0, 64 * KiB, EFI_NOT_FOUND},
	    {"max just below 64 KiB", 64 * KiB, 64 * KiB - 2, 64 * KiB, EFI_NOT_FOUND},
	    {"max below 2 MiB at 2 MiB", 64 * KiB, 2 * MiB - 2, 2 * MiB, EFI_NOT_FOUND},
	    {"max 1 MiB at 2 MiB", 64 * KiB, 1 * MiB, 2 * MiB, EFI_NOT_FOUND},
	};
	for (auto &c : cases) {
		FakeFirmware fw;
		EFI_PHYSICAL_ADDRESS addr = 0x1234;
		EXPECT_EQ(allocate_aligned_pages(c.size, &addr, c.max, c.align), c.want) << c.name;
		EXPECT_EQ(addr, 0x1234u) << c.name;
		EXPECT_TRUE(fw.page_calls.empty()) << c.name;
		EXPECT_EQ(fw.allocated_pages(), 0u) << c.name;
	}
}

// The edges of those: the largest size that rounds, and a max of exactly one
// alignment unit less one byte, reach the firmware as they are.
TEST(AllocateAlignedPages, EdgesStillAskTheFirmware)
{
	// The first size is 2^64 - 64 KiB, already a multiple of 64 KiB, so it stays as it is: 2^52 -
	// 16 pages, plus 15 for alignment.
	struct {
		uint64_t size, max, align, pages, highest;
	} cases[] = {
	    {~0ull - 64 * KiB + 1, ~0ull, 64 * KiB, (1ull << 52) - 16 + 15, ~0ull},
	    {64 * KiB, 64 * KiB - 1, 64 * KiB, 16 + 15, 64 * KiB - 1},
	    {64 * KiB, 2 * MiB - 1, 2 * MiB, 16 + 511, 2 * MiB - 1},
	};
	for (auto &c : cases) {
		FakeFirmware fw;
		fw.hook_allocate_pages = [](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
		                            EFI_PHYSICAL_ADDRESS *) { return EFI_NOT_FOUND; };
		EFI_PHYSICAL_ADDRESS addr = 0x1234;
		EXPECT_EQ(allocate_aligned_pages(c.size, &addr, c.max, c.align), EFI_NOT_FOUND);
		ASSERT_EQ(fw.page_calls.size(), 1u) << std::hex << c.size;
		EXPECT_EQ(fw.page_calls[0].pages, c.pages) << std::hex << c.size;
		EXPECT_EQ(fw.page_calls[0].addr, c.highest) << std::hex << c.size;
		EXPECT_EQ(addr, 0x1234u);
	}
}

// Here the fake really allocates, and the limit is not aligned. The call names no alignment, so 64
// KiB is expected.
TEST(AllocateAlignedPages, ResultLiesBelowMax)
{
	FakeFirmware fw(32 * MiB);
	uint64_t max = fw.phys_base() + 20 * MiB + 12345;
	EFI_PHYSICAL_ADDRESS addr = 0;
	ASSERT_EQ(allocate_pages_below(5 * MiB + 1, &addr, max), EFI_SUCCESS);
	EXPECT_EQ(addr % (64 * KiB), 0u);
	// The last byte of the rounded block must respect the limit, not just the last requested one:
	// 5 MiB + 1 takes up 5 MiB + 64 KiB.
	EXPECT_LE(addr + 5 * MiB + 64 * KiB - 1, max);
	EXPECT_EQ(fw.allocated_pages(), (5 * MiB + 64 * KiB) / 4096);
}

// Freeing has to round as allocation does, or pages would be left behind: 64 KiB + 1 is two
// granules, 32 pages. Size 0 must make no call.
TEST(FreePagesSized, RoundsToTheGranule)
{
	struct {
		uint64_t size;
		long pages; // -1: no call
	} cases[] = {{0, -1}, {1, 16}, {64 * KiB, 16}, {64 * KiB + 1, 32}, {2 * MiB, 512}};
	for (auto &c : cases) {
		FakeFirmware fw;
		fw.hook_allocate_pages = nullptr;
		free_pages_sized(c.size, 0x80000000);
		if (c.pages < 0) {
			EXPECT_EQ(fw.count("FreePages"), 0u) << c.size;
		} else {
			ASSERT_EQ(fw.page_calls.size(), 1u) << c.size;
			EXPECT_EQ(fw.page_calls[0].pages, static_cast<uint64_t>(c.pages)) << c.size;
			EXPECT_EQ(fw.page_calls[0].addr, 0x80000000u) << c.size;
		}
	}
}

} // namespace
