// PE entry point until the UEFI stub provides its own: a strong
// uefi_image_entry in the efi library replaces this one at link time.
#include <stdint.h>

extern "C" __attribute__((weak)) uint64_t uefi_image_entry(void* image_handle, void* system_table) {
    (void)image_handle;
    (void)system_table;
    return 0x8000000000000001ULL;  // EFI_LOAD_ERROR
}
