// Leaving the boot services: the final memory map, the runtime regions'
// virtual addresses and ExitBootServices with one retry.
#pragma once

#include "efi/memory.h"
#include "efi/uefi.h"

// What on_final_memory_map works with. runtime_capacity bounds
// runtime_list in descriptors.
struct exit_boot_context {
	EFI_MEMORY_DESCRIPTOR *runtime_list;
	int32_t *runtime_count;
	void *kernel_fdt;
	uint64_t runtime_capacity;
};

typedef EFI_STATUS (*exit_boot_callback)(const memory_map_view &view, void *context);

EFI_STATUS exit_boot_services_with_map(EFI_HANDLE image_handle, const memory_map_view &view,
                                       void *context, exit_boot_callback callback);

// Gives the runtime regions their virtual addresses and writes the final
// map's place and geometry into the kernel's tree in place. Allocates
// nothing.
EFI_STATUS on_final_memory_map(const memory_map_view &view, void *context);

// Writes VirtualStart of every runtime descriptor of map and copies those
// to be passed to SetVirtualAddressMap into runtime_list (count reset
// first). False when runtime_list had no room for all of them.
bool build_runtime_map(EFI_MEMORY_DESCRIPTOR *map, UINTN map_bytes, UINTN desc_size,
                       EFI_MEMORY_DESCRIPTOR *runtime_list, int32_t *runtime_count,
                       uint64_t runtime_capacity);
