// UEFI Secure Boot state as the firmware's variables tell it.
#pragma once

#include "efi/uefi.h"

enum secure_boot_state : uint32_t {
	secure_boot_undetermined = 1,
	secure_boot_disabled = 2,
	secure_boot_enabled = 3,
};

secure_boot_state get_secure_boot_state();
