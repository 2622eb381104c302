// Memory map copies and page allocation in 64 KiB units.
#include "efi/memory.h"

#include "efi/stub_state.h"
#include "lib/bytes.h"

namespace {

uint64_t round_up_granule(uint64_t size) { return align_up(size, EFI_ALLOC_GRANULE); }

// The firmware's stride when it is one that can be walked, else the
// descriptor's own size: what a buffer grows by while the stride is unknown.
UINTN growth_stride(UINTN reported)
{
	return reported < sizeof(EFI_MEMORY_DESCRIPTOR) ? sizeof(EFI_MEMORY_DESCRIPTOR) : reported;
}

} // namespace

EFI_STATUS fetch_memory_map(const memory_map_view &view)
{
	EFI_BOOT_SERVICES *bs = efi_bs();
	*view.descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
	*view.map_bytes = EFI_MMAP_FIRST_DESCRIPTORS * *view.descriptor_size;
	*view.buffer_bytes = *view.map_bytes;

	for (;;) {
		void *buf = nullptr;
		EFI_STATUS s = bs->AllocatePool(EfiLoaderData, *view.map_bytes, &buf);
		if (s != EFI_SUCCESS)
			return s;
		EFI_MEMORY_DESCRIPTOR *map = static_cast<EFI_MEMORY_DESCRIPTOR *>(buf);

		UINTN key = 0;
		uint32_t version = 0;
		*view.descriptor_size = 0;
		s = bs->GetMemoryMap(view.map_bytes, map, &key, view.descriptor_size, &version);

		// A map whose stride is shorter than a descriptor cannot be walked.
		// Only a successful answer is bound to report the stride: after
		// "buffer too small" the size asked for is all that counts.
		if (s == EFI_SUCCESS && *view.descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR)) {
			bs->FreePool(buf);
			return EFI_UNSUPPORTED;
		}
		if (s == EFI_SUCCESS) {
			UINTN spare = (*view.buffer_bytes - *view.map_bytes) / *view.descriptor_size;
			if (*view.buffer_bytes >= *view.map_bytes && spare >= EFI_MMAP_SPARE_DESCRIPTORS) {
				if (view.map_key != nullptr)
					*view.map_key = key;
				if (view.descriptor_version != nullptr)
					*view.descriptor_version = version;
				*view.descriptors = map;
				return EFI_SUCCESS;
			}
		} else if (s != EFI_BUFFER_TOO_SMALL) {
			bs->FreePool(buf);
			return s;
		}
		bs->FreePool(buf);
		*view.map_bytes += EFI_MMAP_SPARE_DESCRIPTORS * growth_stride(*view.descriptor_size);
		*view.buffer_bytes = *view.map_bytes;
	}
}

EFI_STATUS allocate_aligned_pages(uint64_t size, EFI_PHYSICAL_ADDRESS *addr, uint64_t max,
                                  uint64_t align)
{
	if (align < EFI_ALLOC_GRANULE)
		align = EFI_ALLOC_GRANULE;
	int32_t extra = static_cast<int32_t>(align / EFI_PAGE_SIZE - 1);
	// A size within a granule of 2^64 would round to nothing and be
	// "allocated" as no pages at all.
	if (size > ~0ull - (EFI_ALLOC_GRANULE - 1))
		return EFI_OUT_OF_RESOURCES;
	// All ones means no limit; any other max below one alignment unit
	// leaves no aligned range at all (and must not wrap into no limit).
	uint64_t limit = align_down(max + 1, align);
	if (limit == 0 && max != ~0ull)
		return EFI_NOT_FOUND;
	uint64_t highest = limit - 1;
	size = round_up_granule(size);

	EFI_PHYSICAL_ADDRESS start = highest;
	EFI_STATUS s = efi_bs()->AllocatePages(AllocateMaxAddress, EfiLoaderData,
	                                       size / EFI_PAGE_SIZE + static_cast<uint64_t>(extra),
	                                       &start);
	if (s != EFI_SUCCESS)
		return s;
	EFI_PHYSICAL_ADDRESS aligned = align_up(start, align);
	*addr = aligned;

	if (extra > 0) {
		uint64_t skew = (start & (align - 1)) / EFI_PAGE_SIZE;
		uint64_t tail;
		if (skew != 0) {
			efi_bs()->FreePages(start, static_cast<uint64_t>(extra) - skew + 1);
			tail = skew - 1;
		} else {
			tail = static_cast<uint64_t>(extra);
		}
		if (tail != 0)
			efi_bs()->FreePages(aligned + size, tail);
	}
	return EFI_SUCCESS;
}

EFI_STATUS allocate_pages_below(uint64_t size, EFI_PHYSICAL_ADDRESS *addr, uint64_t max)
{
	return allocate_aligned_pages(size, addr, max, EFI_ALLOC_GRANULE);
}

void free_pages_sized(uint64_t size, EFI_PHYSICAL_ADDRESS addr)
{
	if (size == 0)
		return;
	efi_bs()->FreePages(addr, round_up_granule(size) / EFI_PAGE_SIZE);
}
