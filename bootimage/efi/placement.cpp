// Image placement and physical KASLR.
#include "efi/placement.h"

#include "efi/console.h"
#include "efi/memory.h"
#include "efi/stub_state.h"
#include "lib/bytes.h"
#include "lib/string.h"

placement_window placement_limits QB_STUB_DATA = {PLACEMENT_LIMIT_DEFAULT,
                                                  PLACEMENT_WINDOW_SHIFT_DEFAULT};

namespace {

constexpr uint64_t max_u64(uint64_t a, uint64_t b) { return a > b ? a : b; }

uint32_t log2_u64(uint64_t v)
{
	uint32_t n = 0;
	while (v > 1) {
		v >>= 1;
		++n;
	}
	return n;
}

// Slots inside [a, last] (last inclusive), the counting rule of one region.
uint64_t piece_slots(uint64_t a, uint64_t last, uint64_t size, uint64_t align, uint64_t *first)
{
	if (last < size)
		return 0;
	uint64_t f = align_up(a, align);
	if (f < a)
		return 0; // rounding wrapped past the top of the address space
	uint64_t l = align_down(last - size + 1, align);
	if (f > l)
		return 0;
	*first = f;
	return ((l - f) >> log2_u64(align)) + 1;
}

// Walks the parts of [start, start + bytes) that lie below the limit, one
// window at a time; calls visit(first address, last address) for each and
// stops when it returns true.
template <typename Visit> void for_each_window_piece(uint64_t start, uint64_t bytes, Visit visit)
{
	if (bytes == 0)
		return;
	uint64_t last = start + bytes - 1;
	if (last < start)
		last = ~0ull; // a descriptor that runs past the top of memory
	uint64_t limit = placement_limits.limit;
	if (limit == 0 || start >= limit)
		return;
	if (last > limit - 1)
		last = limit - 1;
	uint32_t shift = placement_limits.window_shift;
	uint64_t a = start;
	for (;;) {
		uint64_t wlast = shift >= 64 ? ~0ull : ((a >> shift) << shift) + ((1ull << shift) - 1);
		if (wlast < a)
			wlast = ~0ull;
		uint64_t b = wlast < last ? wlast : last;
		if (visit(a, b))
			return;
		if (b == last)
			return;
		a = b + 1;
	}
}

} // namespace

uint64_t image_header_footprint(uint64_t image)
{
	// Little-endian like the processor; the header is 8-byte aligned.
	uint64_t v;
	memcpy(&v, reinterpret_cast<const void *>(image + IMAGE_HEADER_SIZE_OFFSET), sizeof v);
	return v;
}

uint64_t reservation_size(uint64_t footprint, uint64_t mem_bytes)
{
	uint64_t need = max_u64(max_u64(footprint, mem_bytes), PLACEMENT_MIN_RESERVATION);
	if (need > ~0ull - (SZ_64K - 1))
		return ~(SZ_64K - 1); // no firmware has that much: the allocation fails
	return align_up(need, SZ_64K);
}

uint64_t region_slot_count(uint64_t start, uint64_t bytes, uint64_t size, uint64_t align)
{
	uint64_t total = 0;
	for_each_window_piece(start, bytes, [&](uint64_t a, uint64_t b) {
		uint64_t first;
		total += piece_slots(a, b, size, align, &first);
		return false;
	});
	return total;
}

uint64_t region_slot_address(uint64_t start, uint64_t bytes, uint64_t size, uint64_t align,
                             uint64_t index)
{
	uint64_t addr = 0;
	for_each_window_piece(start, bytes, [&](uint64_t a, uint64_t b) {
		uint64_t first = 0;
		uint64_t n = piece_slots(a, b, size, align, &first);
		if (index < n) {
			addr = first + index * align;
			return true;
		}
		index -= n;
		return false;
	});
	return addr;
}

EFI_STATUS efi_get_random_bytes(uint64_t size, uint8_t *out)
{
	EFI_RNG_PROTOCOL *rng = nullptr;
	EFI_STATUS st = efi_bs()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr,
	                                         reinterpret_cast<void **>(&rng));
	if (st != EFI_SUCCESS)
		return st;
	return rng->GetRNG(rng, nullptr, size, out);
}

EFI_STATUS allocate_random_slot(uint64_t size, uint64_t align, EFI_PHYSICAL_ADDRESS *addr,
                                uint32_t seed)
{
	EFI_MEMORY_DESCRIPTOR *map = nullptr;
	UINTN map_bytes = 0, desc_size = 0, buffer_bytes = 0;
	memory_map_view view = {&map, &map_bytes, &desc_size, nullptr, nullptr, &buffer_bytes};
	EFI_STATUS st = fetch_memory_map(view);
	if (st != EFI_SUCCESS)
		return st;

	align = max_u64(align, SZ_64K);
	size = align_up(size, SZ_64K);
	UINTN n = map_bytes / desc_size;

	// The count of each region is kept in its VirtualStart: this copy of the
	// map is ours and is thrown away at the end.
	uint64_t total = 0;
	for (UINTN i = 0; i < n; ++i) {
		EFI_MEMORY_DESCRIPTOR *d = memory_map_entry(map, desc_size, i);
		uint64_t slots = 0;
		if (d->Type == EfiConventionalMemory)
			slots = region_slot_count(d->PhysicalStart, d->NumberOfPages * EFI_PAGE_SIZE, size,
			                          align);
		d->VirtualStart = slots;
		total += slots;
	}

	uint64_t target = (total * seed) >> 32;
	EFI_MEMORY_DESCRIPTOR *chosen = nullptr;
	for (UINTN i = 0; i < n; ++i) {
		EFI_MEMORY_DESCRIPTOR *d = memory_map_entry(map, desc_size, i);
		if (d->VirtualStart > target) {
			chosen = d;
			break;
		}
		target -= d->VirtualStart;
	}
	if (!chosen) {
		efi_bs()->FreePool(map);
		return EFI_OUT_OF_RESOURCES;
	}

	EFI_PHYSICAL_ADDRESS slot = region_slot_address(
	    chosen->PhysicalStart, chosen->NumberOfPages * EFI_PAGE_SIZE, size, align, target);
	st = efi_bs()->AllocatePages(AllocateAddress, EfiLoaderData, size / EFI_PAGE_SIZE, &slot);
	if (st == EFI_SUCCESS)
		*addr = slot;
	efi_bs()->FreePool(map);
	return st;
}

namespace {

// Whether [addr, addr + size) crosses a window line.
bool crosses_window(uint64_t addr, uint64_t size)
{
	uint32_t shift = placement_limits.window_shift;
	if (shift >= 64)
		return false;
	return (addr >> shift) != ((addr + size - 1) >> shift);
}

// The fallback: aligned pages below the placement limit that do not cross a
// window line. The firmware places a bounded allocation where it likes
// (typically at the top), so a result across a line is given back and the
// request repeated below that line.
EFI_STATUS allocate_within_window(uint64_t size, EFI_PHYSICAL_ADDRESS *addr, uint64_t align)
{
	uint64_t max = placement_limits.limit - 1;
	for (int attempt = 0; attempt < 8; ++attempt) {
		EFI_PHYSICAL_ADDRESS got = 0;
		EFI_STATUS st = allocate_aligned_pages(size, &got, max, align);
		if (st != EFI_SUCCESS)
			return st;
		if (!crosses_window(got, size)) {
			*addr = got;
			return EFI_SUCCESS;
		}
		free_pages_sized(size, got);
		uint32_t shift = placement_limits.window_shift;
		uint64_t line = ((got + size - 1) >> shift) << shift;
		if (line < size)
			break;
		max = line - 1;
	}
	return EFI_OUT_OF_RESOURCES;
}

// Whether the firmware's map gives the loaded image room for its BSS.
bool image_region_holds_bss(uint64_t load, uint64_t mem_bytes)
{
	EFI_MEMORY_DESCRIPTOR *map = nullptr;
	UINTN map_bytes = 0, desc_size = 0, buffer_bytes = 0;
	memory_map_view view = {&map, &map_bytes, &desc_size, nullptr, nullptr, &buffer_bytes};
	if (fetch_memory_map(view) != EFI_SUCCESS)
		return false;
	bool ok = false;
	UINTN n = map_bytes / desc_size;
	for (UINTN i = 0; i < n; ++i) {
		EFI_MEMORY_DESCRIPTOR *d = memory_map_entry(map, desc_size, i);
		uint64_t end = d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE;
		if (load >= d->PhysicalStart && load < end) {
			ok = end >= load + mem_bytes;
			break;
		}
	}
	efi_bs()->FreePool(map);
	return ok;
}

} // namespace

EFI_STATUS place_boot_image(EFI_PHYSICAL_ADDRESS *image_addr, EFI_PHYSICAL_ADDRESS *reserve_addr,
                            uint64_t *reserve_size, const efi_loaded_image_t *image)
{
	uint32_t seed = 0;
	if (kaslr_off) {
		stub_log(STUB_INFO "KASLR disabled on kernel command line\n");
	} else {
		uint8_t bytes[4] = {};
		EFI_STATUS st = efi_get_random_bytes(sizeof bytes, bytes);
		if (st == EFI_NOT_FOUND) {
			stub_log(STUB_INFO "EFI_RNG_PROTOCOL unavailable, kernel will handle KASLR\n");
			kaslr_off = true;
		} else if (st != EFI_SUCCESS) {
			stub_log(STUB_ERR "efi_get_random_bytes() failed (0x%lx), kernel will handle "
			                  "KASLR\n",
			         st);
			kaslr_off = true;
		} else {
			seed = load_le32(bytes);
		}
	}

	boot_image_extent own = own_image_extent();
	if (reinterpret_cast<uint64_t>(image->ImageBase) != own.load_address)
		stub_log(STUB_ERR "FIRMWARE BUG: efi_loaded_image_t::image_base has bogus value\n");
	if (own.load_address % SZ_64K != 0)
		stub_log(STUB_ERR "FIRMWARE BUG: kernel image not aligned on %dk boundary\n", 64);

	uint64_t align = kaslr_off ? PLACEMENT_ALIGN_FIXED : PLACEMENT_ALIGN_KASLR;
	// The raw path states in its own header how far from the copy's first
	// byte it writes and cleans, the kernel's whole image included.
	uint64_t size = reservation_size(image_header_footprint(own.load_address), own.mem_bytes);
	*reserve_size = size;

	bool placed = seed != 0 && allocate_random_slot(size, align, reserve_addr, seed) == EFI_SUCCESS;
	if (!placed) {
		if (!image_region_holds_bss(own.load_address, own.mem_bytes))
			stub_log(STUB_ERR "FIRMWARE BUG: Image BSS overlaps adjacent EFI memory region\n");
		EFI_STATUS st = allocate_within_window(size, reserve_addr, align);
		if (st != EFI_SUCCESS) {
			stub_log(STUB_ERR "Failed to relocate kernel\n");
			*reserve_size = 0;
			return st;
		}
	}

	*image_addr = *reserve_addr;
	memcpy(reinterpret_cast<void *>(*image_addr), reinterpret_cast<const void *>(own.load_address),
	       own.file_bytes);
	return EFI_SUCCESS;
}
