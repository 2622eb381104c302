// Initial RAM disk from a load-file-2 provider on the initrd vendor-media
// device path.
#pragma once

#include "efi/uefi.h"

// *size is what the load delivered, which may be less than the pages hold;
// *held (when not null) is the byte size the pages were allocated for, the
// size to give them back by.
EFI_STATUS load_initrd_from_media_path(EFI_PHYSICAL_ADDRESS *addr, uint64_t *size, uint64_t max,
                                       uint64_t *held);
