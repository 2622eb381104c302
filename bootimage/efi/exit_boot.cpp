// Final memory map, runtime virtual addresses and ExitBootServices.
#include "efi/exit_boot.h"

#include "efi/fdt_edit.h"
#include "efi/pci.h"
#include "efi/stub_state.h"
#include "lib/bytes.h"
#include "lib/string.h"

// Takes the machine out of the firmware's boot services. The map is fetched, a callback such as
// on_final_memory_map derives the runtime list and the kernel tree's map properties from it, and
// ExitBootServices gets that map's key. A stale key causes one more round in the same buffer, so
// whatever the callback derives must be rebuildable; resetting the runtime count at the start
// allows that.
bool build_runtime_map(EFI_MEMORY_DESCRIPTOR *map, UINTN map_bytes, UINTN desc_size,
                       EFI_MEMORY_DESCRIPTOR *runtime_list, int32_t *runtime_count,
                       uint64_t runtime_capacity)
{
	uint64_t va = runtime_va_base;
	*runtime_count = 0;
	bool room = true;
	UINTN n = desc_size ? map_bytes / desc_size : 0;
	for (UINTN i = 0; i < n; ++i) {
		EFI_MEMORY_DESCRIPTOR *d = memory_map_entry(map, desc_size, i);
		if (!(d->Attribute & EFI_MEMORY_RUNTIME))
			continue;
		d->VirtualStart = d->PhysicalStart;
		if (virtual_map_off)
			continue;
		if (!identity_runtime_map) {
			// Two pages at 0x12345000 give base 0x12340000 and size 0x7000: the region lands at va
			// + 0x5000, keeping its offset within 64 KiB, and the next one starts on a fresh 64
			// KiB boundary.
			uint64_t base = align_down(d->PhysicalStart, SZ_64K);
			uint64_t size = d->NumberOfPages * EFI_PAGE_SIZE + (d->PhysicalStart - base);
			if (d->PhysicalStart % SZ_2M == 0 && size >= SZ_2M)
				va = align_up(va, SZ_2M);
			else
				va = align_up(va, SZ_64K);
			d->VirtualStart = va + (d->PhysicalStart - base);
			va += size;
		}
		// Checked after VirtualStart is set, so the map itself is completed even when the list is
		// full.
		if (uint64_t(*runtime_count) >= runtime_capacity) {
			room = false;
			continue;
		}
		memcpy(memory_map_entry(runtime_list, desc_size, *runtime_count), d, desc_size);
		*runtime_count += 1;
	}
	return room;
}

EFI_STATUS on_final_memory_map(const memory_map_view &view, void *context)
{
	auto *ctx = static_cast<exit_boot_context *>(context);
	if (!build_runtime_map(*view.descriptors, *view.map_bytes, *view.descriptor_size,
	                       ctx->runtime_list, ctx->runtime_count, ctx->runtime_capacity))
		return EFI_LOAD_ERROR;

	uint32_t ver = view.descriptor_version ? *view.descriptor_version : 0;
	if (!kfdt_write_mmap(ctx->kernel_fdt, reinterpret_cast<uint64_t>(*view.descriptors),
	                     uint32_t(*view.map_bytes), uint32_t(*view.descriptor_size), ver))
		return EFI_LOAD_ERROR;
	return EFI_SUCCESS;
}

EFI_STATUS exit_boot_services_with_map(EFI_HANDLE image_handle, const memory_map_view &view,
                                       void *context, exit_boot_callback callback)
{
	EFI_STATUS st = fetch_memory_map(view);
	if (st != EFI_SUCCESS)
		return st;

	st = callback(view, context);
	if (st != EFI_SUCCESS) {
		// Boot services still run here, so the pool buffer can be given back.
		efi_bs()->FreePool(*view.descriptors);
		return st;
	}

	if (pci_dma_off)
		disable_bridge_bus_mastering();

	st = efi_bs()->ExitBootServices(image_handle, *view.map_key);
	// This status means the key no longer matches the current map; any other result, success
	// included, is final.
	if (st != EFI_INVALID_PARAMETER)
		return st;

	// The key went stale (the PCI step may allocate): read the map again
	// into the same buffer, whose spare descriptors absorb any growth, and
	// try once more. No allocation is allowed here.
	*view.map_bytes = *view.buffer_bytes;
	st = efi_bs()->GetMemoryMap(view.map_bytes, *view.descriptors, view.map_key,
	                            view.descriptor_size, view.descriptor_version);
	if (st != EFI_SUCCESS)
		return st;
	// The new read may have changed the descriptors and their total size, so the list and the tree
	// are written again.
	st = callback(view, context);
	if (st != EFI_SUCCESS)
		return st;
	return efi_bs()->ExitBootServices(image_handle, *view.map_key);
}
