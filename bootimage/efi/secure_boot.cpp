// Secure Boot state from the firmware's variables. Only reported: nothing
// in this system is refused or changed because of it.
#include "efi/secure_boot.h"

#include "efi/console.h"
#include "efi/stub_state.h"

namespace {

// One byte of a variable; longer variables fail with EFI_BUFFER_TOO_SMALL.
EFI_STATUS read_byte(const CHAR16 *name, const EFI_GUID &vendor, uint32_t *attrs, uint8_t *out)
{
	UINTN size = 1;
	return efi_rt()->GetVariable(name, &vendor, attrs, &size, out);
}

} // namespace

secure_boot_state get_secure_boot_state()
{
	uint8_t secure_boot = 0;
	EFI_STATUS s = read_byte(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
	if (s == EFI_NOT_FOUND)
		return secure_boot_disabled;
	if (s == EFI_SUCCESS) {
		uint8_t setup_mode = 0;
		s = read_byte(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
		if (s == EFI_SUCCESS) {
			if (secure_boot == 0 || setup_mode == 1)
				return secure_boot_disabled;

			// A shim-style loader can switch verification off for the
			// running boot through a volatile variable.
			uint32_t attrs = 0;
			uint8_t moksb = 0;
			if (read_byte(u"MokSBStateRT", MOK_VARIABLE_GUID, &attrs, &moksb) == EFI_SUCCESS &&
			    !(attrs & EFI_VARIABLE_NON_VOLATILE) && moksb == 1)
				return secure_boot_disabled;

			stub_log(STUB_INFO "UEFI Secure Boot is enabled.\n");
			return secure_boot_enabled;
		}
	}
	stub_log(STUB_ERR "Could not determine UEFI Secure Boot status.\n");
	return secure_boot_undetermined;
}
