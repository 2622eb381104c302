// The device tree handed to the kernel, and the end of the boot services.
#pragma once

#include "efi/uefi.h"

constexpr uint64_t KERNEL_FDT_BYTES = 0x200000; // 2 MiB

// Secure Boot state for the kernel's "linux,uefi-secure-boot" (the values
// of secure_boot_state; 0 when never determined). Set by the entry flow.
extern uint32_t kernel_secure_boot_state;

// The firmware's tree and its size, or null (a bad header counts as none).
void *find_firmware_dt(uint64_t *size);

// Builds the kernel's tree (from fw_fdt, or from nothing when it is null),
// exits the boot services and installs the runtime virtual map. The tree's
// buffer lies at or below max. fw_fdt_size 0: not given.
EFI_STATUS build_dt_and_exit_boot(EFI_HANDLE image_handle, EFI_PHYSICAL_ADDRESS *fdt_out,
                                  uint64_t max, uint64_t initrd_addr, uint64_t initrd_size,
                                  const char *cmdline, void *fw_fdt, uint64_t fw_fdt_size);
