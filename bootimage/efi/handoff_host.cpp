// The host build's stand-in for the machine side of the UEFI stub (the image
// links handoff.cpp and handoff.S instead): the image the flow believes it
// runs in comes from the tests, and the hand-off and the cache cleans are
// recorded rather than done, so that tests can follow the whole flow.
#include "efi/entry.h"

boot_image_extent host_image_extent{};
void (*host_handoff_hook)(uint64_t copy, uint64_t fdt) = nullptr;
void (*host_clean_hook)(uint64_t addr, uint64_t size) = nullptr;

// The host has no cache to clean: the flow's cleans are recorded instead.
extern "C" void dcache_clean_range(uint64_t addr, uint64_t size)
{
	if (host_clean_hook)
		host_clean_hook(addr, size);
}

boot_image_extent own_image_extent() { return host_image_extent; }

void enter_boot_image(uint64_t copy, uint64_t fdt)
{
	if (host_handoff_hook)
		host_handoff_hook(copy, fdt);
}
