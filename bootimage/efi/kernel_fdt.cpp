// The kernel's device tree: a copy of the firmware's or a new one, with
// "/chosen" filled in, then the exit from the boot services.
#include "efi/kernel_fdt.h"

#include "efi/console.h"
#include "efi/exit_boot.h"
#include "efi/fdt_edit.h"
#include "efi/memory.h"
#include "efi/placement.h"
#include "efi/stub_state.h"
#include "lib/string.h"

uint32_t kernel_secure_boot_state QB_STUB_DATA = 0;

void *find_firmware_dt(uint64_t *size)
{
	void *fdt = find_config_table(EFI_DTB_TABLE_GUID);
	if (!fdt)
		return nullptr;
	if (kfdt_check_header(fdt) != 0) {
		stub_log(STUB_ERR "Invalid header detected on UEFI supplied FDT, ignoring ...\n");
		return nullptr;
	}
	*size = kfdt_totalsize(fdt);
	return fdt;
}

namespace {

// Fills the tree in the buffer; false on any failure (after its message,
// where it has one).
bool fill_kernel_fdt(void *fdt, uint64_t initrd_addr, uint64_t initrd_size, const char *cmdline,
                     void *fw_fdt, uint64_t fw_fdt_size)
{
	uint32_t cmdline_bytes = cmdline ? uint32_t(strlen(cmdline) + 1) : 0;
	switch (kfdt_build(fdt, KERNEL_FDT_BYTES, fw_fdt, fw_fdt_size, cmdline, cmdline_bytes,
	                   initrd_addr, initrd_size, reinterpret_cast<uint64_t>(stub_system_table),
	                   kernel_secure_boot_state)) {
	case kfdt_ok:
		break;
	case kfdt_bad_header:
		stub_log(STUB_ERR "Device Tree header not valid!\n");
		return false;
	case kfdt_truncated:
		stub_log(STUB_ERR "Truncated device tree! foo!\n");
		return false;
	default:
		return false;
	}

	if (!kaslr_off) {
		uint8_t seed[8];
		if (efi_get_random_bytes(sizeof seed, seed) == EFI_SUCCESS &&
		    !kfdt_set_kaslr_seed(fdt, seed))
			return false;
	}

	kfdt_pack(fdt);
	return true;
}

} // namespace

EFI_STATUS build_dt_and_exit_boot(EFI_HANDLE image_handle, EFI_PHYSICAL_ADDRESS *fdt_out,
                                  uint64_t max, uint64_t initrd_addr, uint64_t initrd_size,
                                  const char *cmdline, void *fw_fdt, uint64_t fw_fdt_size)
{
	EFI_MEMORY_DESCRIPTOR *runtime_list = nullptr;
	EFI_MEMORY_DESCRIPTOR *final_map = nullptr;
	UINTN map_bytes = 0, desc_size = 0, map_key = 0, buffer_bytes = 0;
	uint32_t desc_ver = 0;
	memory_map_view view = {&runtime_list, &map_bytes, &desc_size,
	                        &desc_ver,     &map_key,   &buffer_bytes};

	// The first snapshot's buffer becomes the list of runtime descriptors
	// for SetVirtualAddressMap.
	EFI_STATUS st = fetch_memory_map(view);
	if (st != EFI_SUCCESS) {
		stub_log(STUB_ERR "Unable to retrieve UEFI memory map.\n");
		return st;
	}
	uint64_t runtime_capacity = buffer_bytes / desc_size;

	stub_log(STUB_INFO "Exiting boot services and installing virtual address map...\n");

	view.descriptors = &final_map;

	// 2 MiB aligned: the raw path maps the 2 MiB block that holds the
	// tree's start as normal memory, so the whole buffer lies in that block.
	EFI_PHYSICAL_ADDRESS tree = 0;
	if (allocate_aligned_pages(KERNEL_FDT_BYTES, &tree, max, KERNEL_FDT_BYTES) != EFI_SUCCESS) {
		stub_log(STUB_ERR "Unable to allocate memory for new device tree.\n");
		efi_bs()->FreePool(runtime_list);
		return EFI_LOAD_ERROR;
	}
	*fdt_out = tree;
	void *fdt = reinterpret_cast<void *>(tree);

	if (!fill_kernel_fdt(fdt, initrd_addr, initrd_size, cmdline, fw_fdt, fw_fdt_size)) {
		stub_log(STUB_ERR "Unable to construct new device tree.\n");
		free_pages_sized(KERNEL_FDT_BYTES, tree);
		efi_bs()->FreePool(runtime_list);
		return EFI_LOAD_ERROR;
	}

	int32_t runtime_count = 0;
	exit_boot_context ctx = {runtime_list, &runtime_count, fdt, runtime_capacity};
	st = exit_boot_services_with_map(image_handle, view, &ctx, on_final_memory_map);
	if (st != EFI_SUCCESS) {
		stub_log(STUB_ERR "Exit boot services failed.\n");
		free_pages_sized(KERNEL_FDT_BYTES, tree);
		efi_bs()->FreePool(runtime_list);
		return EFI_LOAD_ERROR;
	}

	// The boot services are gone: nothing may be printed or allocated now.
	if (virtual_map_off)
		return EFI_SUCCESS;

	st = efi_rt()->SetVirtualAddressMap(UINTN(runtime_count) * desc_size, desc_size, desc_ver,
	                                    runtime_list);
	if (st != EFI_SUCCESS) {
		// The kernel then sees runtime regions without virtual addresses.
		UINTN n = map_bytes / desc_size;
		for (UINTN i = 0; i < n; ++i) {
			EFI_MEMORY_DESCRIPTOR *d = memory_map_entry(final_map, desc_size, i);
			if (d->Attribute & EFI_MEMORY_RUNTIME)
				d->VirtualStart = 0;
		}
	}
	return EFI_SUCCESS;
}
