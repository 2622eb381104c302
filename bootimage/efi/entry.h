// The PE entry of bootimage: the UEFI stub's flow from the firmware's call
// to the hand-off into a fresh copy of the image.
#pragma once

#include "efi/placement.h"
#include "efi/uefi.h"

// The image never comes back from the hand-off; host builds record it and
// return, so that tests can follow the whole flow.
#if defined(QB_FREESTANDING)
#define QB_HANDOFF [[noreturn]]
#else
#define QB_HANDOFF
#endif

// For the code that runs before the got holds run-time addresses.
#define QB_NO_STACK_PROTECTOR __attribute__((no_stack_protector))

extern "C" {
EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table);

// Cleans the copy to the point of coherency, turns the MMU and the data
// cache off at the current exception level and branches to the copy's raw
// entry with x0 = fdt and x1-x3 = 0 (machine side, handoff.S).
QB_HANDOFF void enter_boot_image(uint64_t copy, uint64_t fdt);
}

EFI_STATUS platform_check();

// Header of the kernel's memory-reservation table, installed with no
// entries.
struct memreserve_record {
	int32_t capacity;
	int32_t count;
	uint64_t next;
};
static_assert(sizeof(memreserve_record) == 16);

constexpr uint64_t RUNTIME_VA_SPAN_FACTOR = 0x7fffe00;
// The initial RAM disk may lie this far above the copy's 1 GiB line.
constexpr uint64_t INITRD_REACH = 1ull << 47;

// Adds delta (wrapping) to every u64 entry of [start, end).
void got_adjust(uint64_t *start, uint64_t *end, uint64_t delta);

// The runtime virtual base for the random value r.
uint64_t randomised_runtime_va_base(uint32_t r);

// The decisions taken from the firmware's two properties tables: whether
// runtime regions keep virtual = physical, and whether SetVirtualAddressMap
// may be called (the flag is only ever set).
void apply_properties_tables();

// Host stand-ins for the machine side, defined by the host build only
// (handoff_host.cpp): the image the flow believes it runs in, the
// hand-off's arguments and the cache cleans.
extern boot_image_extent host_image_extent;
extern void (*host_handoff_hook)(uint64_t copy, uint64_t fdt);
// Called by the host's dcache_clean_range with its range.
extern void (*host_clean_hook)(uint64_t addr, uint64_t size);
