// Program-wide values of the UEFI stub: the firmware's system table, the
// flags set by the command line and the firmware's tables, the message
// threshold and the steering of the runtime regions' virtual addresses.
//
// They live in initialised data (never BSS): the stub runs straight from the
// firmware's load of the file, before anything could clear a BSS, so each
// value must hold its initial value from the file itself.
#pragma once

#include "efi/uefi.h"

#define QB_STUB_DATA __attribute__((section(".data.efi_stub")))

extern EFI_SYSTEM_TABLE *stub_system_table;
extern bool kaslr_off;
extern bool initrd_off;
extern bool virtual_map_off;
extern bool pci_dma_off;
extern bool identity_runtime_map;
extern int32_t log_threshold;
extern uint64_t runtime_va_base;

constexpr int32_t LOG_THRESHOLD_DEFAULT = 7;
constexpr int32_t LOG_THRESHOLD_QUIET = 4;
constexpr int32_t LOG_THRESHOLD_DEBUG = 10;
constexpr uint64_t RUNTIME_VA_BASE_DEFAULT = 0x20000000;

// VendorTable of the first configuration table of stub_system_table whose
// GUID equals guid, or null.
void *find_config_table(EFI_GUID guid);

// Shorthands for the two service tables of stub_system_table.
inline EFI_BOOT_SERVICES *efi_bs() { return stub_system_table->BootServices; }
inline EFI_RUNTIME_SERVICES *efi_rt() { return stub_system_table->RuntimeServices; }
