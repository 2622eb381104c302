// The stub's program-wide values and the configuration-table lookup.
#include "efi/stub_state.h"

#include "lib/string.h"

// Holds the settings shared across the stub, and finds firmware tables by comparing GUIDs through
// the system table pointer, which must be set before the first lookup.
QB_STUB_DATA EFI_SYSTEM_TABLE *stub_system_table = nullptr;
// Also set by place_boot_image when random bytes cannot be had; fill_kernel_fdt then adds no KASLR
// seed.
QB_STUB_DATA bool kaslr_off = false;
QB_STUB_DATA bool initrd_off = false;
QB_STUB_DATA bool virtual_map_off = false;
QB_STUB_DATA bool pci_dma_off = false;
QB_STUB_DATA bool identity_runtime_map = false;
QB_STUB_DATA int32_t log_threshold = LOG_THRESHOLD_DEFAULT;
QB_STUB_DATA uint64_t runtime_va_base = RUNTIME_VA_BASE_DEFAULT;

bool efi_guid_equal(const EFI_GUID &a, const EFI_GUID &b)
{
	const uint8_t *x = reinterpret_cast<const uint8_t *>(&a);
	const uint8_t *y = reinterpret_cast<const uint8_t *>(&b);
	for (size_t i = 0; i < sizeof(EFI_GUID); i++)
		if (x[i] != y[i])
			return false;
	return true;
}

// The first match wins, and its pointer is returned as the firmware stores it, not a copy.
void *find_config_table(EFI_GUID guid)
{
	const EFI_SYSTEM_TABLE *st = stub_system_table;
	for (UINTN i = 0; i < st->NumberOfTableEntries; i++) {
		const EFI_CONFIGURATION_TABLE &t = st->ConfigurationTable[i];
		if (efi_guid_equal(t.VendorGuid, guid))
			return t.VendorTable;
	}
	return nullptr;
}
