// Initial RAM disk from a load-file-2 provider on the initrd vendor-media
// device path.
#pragma once

#include "efi/uefi.h"

EFI_STATUS load_initrd_from_media_path(EFI_PHYSICAL_ADDRESS *addr, uint64_t *size,
                                       uint64_t max);
