// Initial RAM disk handed over by a boot loader through a load-file-2
// provider on the initrd vendor-media device path.
#include "efi/initrd.h"

#include "efi/console.h"
#include "efi/memory.h"
#include "efi/stub_state.h"

namespace {

// A missing provider, path or free pages mean "no RAM disk", not a failure.
EFI_STATUS not_found_is_none(EFI_STATUS s, EFI_PHYSICAL_ADDRESS *addr, uint64_t *size)
{
	if (s == EFI_NOT_FOUND) {
		*addr = 0;
		*size = 0;
		return EFI_SUCCESS;
	}
	return s;
}

} // namespace

EFI_STATUS load_initrd_from_media_path(EFI_PHYSICAL_ADDRESS *addr, uint64_t *size, uint64_t max,
                                       uint64_t *held)
{
	if (addr == nullptr || size == nullptr)
		return EFI_INVALID_PARAMETER;

	// Built at run time (on the stack): the image may not hold initialised
	// data that needs relocating, and this record is plain bytes anyway.
	efi_vendor_media_path path;
	path.vendor.Type = MEDIA_DEVICE_PATH;
	path.vendor.SubType = MEDIA_VENDOR_DP;
	path.vendor.Length[0] = sizeof(path.vendor) + sizeof(path.vendor_guid);
	path.vendor.Length[1] = 0;
	path.vendor_guid = LINUX_EFI_INITRD_MEDIA_GUID;
	path.end.Type = END_DEVICE_PATH_TYPE;
	path.end.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
	path.end.Length[0] = sizeof(path.end);
	path.end.Length[1] = 0;

	EFI_BOOT_SERVICES *bs = efi_bs();
	EFI_DEVICE_PATH_PROTOCOL *cursor = &path.vendor;
	EFI_HANDLE handle = nullptr;
	EFI_STATUS s = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &cursor, &handle);
	if (s != EFI_SUCCESS)
		return not_found_is_none(s, addr, size);

	void *iface = nullptr;
	s = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &iface);
	if (s != EFI_SUCCESS)
		return not_found_is_none(s, addr, size);
	EFI_LOAD_FILE2_PROTOCOL *lf2 = static_cast<EFI_LOAD_FILE2_PROTOCOL *>(iface);

	UINTN bytes = 0;
	if (lf2->LoadFile(lf2, cursor, 0, &bytes, nullptr) != EFI_BUFFER_TOO_SMALL)
		return EFI_LOAD_ERROR;
	uint64_t allocated = bytes;

	// A claimed size that cannot be rounded to whole pages is refused by the
	// allocation, so the load below is only ever offered pages we hold.
	EFI_PHYSICAL_ADDRESS pages = 0;
	s = allocate_pages_below(allocated, &pages, max);
	if (s != EFI_SUCCESS)
		return not_found_is_none(s, addr, size);

	s = lf2->LoadFile(lf2, cursor, 0, &bytes, reinterpret_cast<void *>(pages));
	// A provider claiming more than the pages hold would send the kernel
	// reading past the RAM disk: a failed load like any other.
	if (s != EFI_SUCCESS || bytes > allocated) {
		free_pages_sized(allocated, pages);
		return EFI_LOAD_ERROR;
	}

	*addr = pages;
	*size = bytes;
	if (held != nullptr)
		*held = allocated;
	stub_log(STUB_INFO "Loaded initrd from LINUX_EFI_INITRD_MEDIA_GUID device path\n");
	return EFI_SUCCESS;
}
