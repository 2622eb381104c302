// The UEFI entry flow: from the firmware's call to the hand-off.
#include "efi/entry.h"

#include "efi/cmdline.h"
#include "efi/console.h"
#include "efi/fdt_edit.h"
#include "efi/graphics.h"
#include "efi/initrd.h"
#include "efi/kernel_fdt.h"
#include "efi/memory.h"
#include "efi/placement.h"
#include "efi/random_seed.h"
#include "efi/secure_boot.h"
#include "efi/stub_state.h"
#include "efi/tpm_event_log.h"
#include "head/cache.h"
#include "lib/bytes.h"
#include "lib/string.h"

namespace {

constexpr uint64_t MEMORY_PROTECTION_IDENTITY_MAP = 0x1;
constexpr uint32_t RT_SUPPORTED_MASK = 0x3fff;
constexpr uint32_t RT_SET_VIRTUAL_ADDRESS_MAP = 0x80;

} // namespace

EFI_STATUS platform_check() { return EFI_SUCCESS; }

QB_NO_STACK_PROTECTOR void got_adjust(uint64_t *start, uint64_t *end, uint64_t delta)
{
	for (uint64_t *p = start; p < end; ++p)
		*p += delta;
}

uint64_t randomised_runtime_va_base(uint32_t r)
{
	return RUNTIME_VA_BASE_DEFAULT + ((uint64_t(r) * RUNTIME_VA_SPAN_FACTOR) >> 11);
}

void apply_properties_tables()
{
	// The tables are read with memcpy: nothing promises their alignment.
	if (const void *t = find_config_table(EFI_PROPERTIES_TABLE_GUID)) {
		uint64_t attr;
		memcpy(&attr, static_cast<const uint8_t *>(t) + 8, sizeof attr);
		identity_runtime_map = (attr & MEMORY_PROTECTION_IDENTITY_MAP) != 0;
	} else {
		identity_runtime_map = false;
	}

	uint32_t supported = RT_SUPPORTED_MASK;
	if (const void *t = find_config_table(EFI_RT_PROPERTIES_TABLE_GUID)) {
		memcpy(&supported, static_cast<const uint8_t *>(t) + 4, sizeof supported);
		supported &= RT_SUPPORTED_MASK;
	}
	if (!(supported & RT_SET_VIRTUAL_ADDRESS_MAP))
		virtual_map_off = true;
}

namespace {

// The flow from the platform check on, with the got holding run-time
// addresses.
__attribute__((noinline)) EFI_STATUS
run_entry_flow(EFI_HANDLE image_handle, const boot_image_extent &own, uint64_t load_offset)
{
	EFI_STATUS st = platform_check();
	if (st != EFI_SUCCESS)
		return st;

	EFI_LOADED_IMAGE_PROTOCOL *image = nullptr;
	st = efi_bs()->HandleProtocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
	                              reinterpret_cast<void **>(&image));
	if (st != EFI_SUCCESS) {
		stub_log(STUB_ERR "Failed to get loaded image protocol\n");
		return st;
	}

	char *cmdline = load_options_to_utf8(image);
	if (!cmdline) {
		stub_log(STUB_ERR "getting command line via LOADED_IMAGE_PROTOCOL\n");
		return EFI_OUT_OF_RESOURCES;
	}

	st = parse_boot_options(cmdline);
	if (st != EFI_SUCCESS) {
		stub_log(STUB_ERR "Failed to parse options\n");
		efi_bs()->FreePool(cmdline);
		return st;
	}

	stub_log(STUB_INFO "Booting Linux Kernel...\n");

	UINTN gop_bytes = 0;
	if (efi_bs()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &gop_bytes,
	                           nullptr) == EFI_BUFFER_TOO_SMALL)
		setup_graphics_output(gop_bytes);

	EFI_PHYSICAL_ADDRESS copy = 0, reserve = 0;
	uint64_t reserve_size = 0;
	st = place_boot_image(&copy, &reserve, &reserve_size, image);
	if (st != EFI_SUCCESS) {
		stub_log(STUB_ERR "Failed to relocate kernel\n");
		efi_bs()->FreePool(cmdline);
		return st;
	}
	// The copy carried our adjusted got; the raw path adds the copy's own
	// offset to it, so it must hold link addresses again.
	got_adjust(reinterpret_cast<uint64_t *>(copy + own.got_start),
	           reinterpret_cast<uint64_t *>(copy + own.got_end), 0 - load_offset);
	// The machine is not known to be the board: the copy's console may
	// use only a UART that the kernel's tree names, never the board's
	// built-in address (the hand-off cleans this word with the copy).
	*reinterpret_cast<uint64_t *>(copy + own.console_builtin_off) = 1;

	install_tpm_event_log();
	kernel_secure_boot_state = get_secure_boot_state();

	if (strstr(cmdline, "dtb="))
		stub_log(STUB_ERR "Ignoring DTB from command line.\n");

	uint64_t fw_fdt_size = 0;
	void *fw_fdt = find_firmware_dt(&fw_fdt_size);
	if (fw_fdt) {
		stub_log(STUB_INFO "Using DTB from configuration table\n");
	} else {
		fw_fdt_size = 0;
		stub_log(STUB_INFO "Generating empty DTB\n");
	}

	// The kernel is told the size the load delivered; the pages go back by
	// the size they were allocated for.
	EFI_PHYSICAL_ADDRESS initrd_addr = 0;
	uint64_t initrd_size = 0, initrd_held = 0;
	if (!initrd_off) {
		uint64_t max = align_down(copy, SZ_1G) + INITRD_REACH;
		if (load_initrd_from_media_path(&initrd_addr, &initrd_size, max, &initrd_held) !=
		    EFI_SUCCESS) {
			stub_log(STUB_ERR "Failed to load initrd!\n");
			initrd_addr = 0;
			initrd_size = 0;
			initrd_held = 0;
		}
	}

	install_random_seed();
	apply_properties_tables();

	if (!kaslr_off && !identity_runtime_map) {
		uint8_t r[4] = {};
		if (efi_get_random_bytes(sizeof r, r) == EFI_SUCCESS)
			runtime_va_base = randomised_runtime_va_base(load_le32(r));
	}

	memreserve_record *rsv = nullptr;
	if (efi_bs()->AllocatePool(EfiLoaderData, sizeof *rsv, reinterpret_cast<void **>(&rsv)) !=
	    EFI_SUCCESS) {
		stub_log(STUB_ERR "Failed to allocate memreserve entry!\n");
	} else {
		rsv->capacity = 0;
		rsv->next = 0;
		rsv->count = 0;
		if (efi_bs()->InstallConfigurationTable(&LINUX_EFI_MEMRESERVE_TABLE_GUID, rsv) !=
		    EFI_SUCCESS)
			stub_log(STUB_ERR "Failed to install memreserve config table!\n");
	}

	// The raw path reads the tree through its identity map: keep it where
	// the copy may lie too.
	EFI_PHYSICAL_ADDRESS fdt = 0;
	st = build_dt_and_exit_boot(image_handle, &fdt, placement_limits.limit - 1, initrd_addr,
	                            initrd_size, cmdline, fw_fdt, fw_fdt_size);
	if (st != EFI_SUCCESS) {
		stub_log(STUB_ERR "Failed to update FDT and exit boot services\n");
		free_pages_sized(initrd_held, initrd_addr);
		free_pages_sized(reserve_size, reserve);
		efi_bs()->FreePool(cmdline);
		return st;
	}

	// The raw path reads the tree in place, beyond its first 64 KiB as
	// device memory, and the kernel reads it with the data cache off: what
	// was written through the cache must be in memory first.
	dcache_clean_range(fdt, kfdt_totalsize(reinterpret_cast<const void *>(fdt)));
	enter_boot_image(copy, fdt);
	return EFI_SUCCESS; // host builds only: the image never comes back
}

} // namespace

// The firmware loads the image without relocating anything. Our own objects
// reach their globals relative to the program counter, but the compiler's
// stack-protector code (ours and that of the prebuilt libfdt) reaches the
// guard word through the got, whose entries still hold link addresses (link
// base 0). So this entry, which has no stack protector itself, adds the load
// offset to the got before any protected function runs.
extern "C" QB_NO_STACK_PROTECTOR EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle,
                                                             EFI_SYSTEM_TABLE *system_table)
{
	stub_system_table = system_table;
	if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE)
		return EFI_INVALID_PARAMETER;

	boot_image_extent own = own_image_extent();
	uint64_t load_offset = own.load_address;
	got_adjust(reinterpret_cast<uint64_t *>(own.load_address + own.got_start),
	           reinterpret_cast<uint64_t *>(own.load_address + own.got_end), load_offset);
	return run_entry_flow(image_handle, own, load_offset);
}
