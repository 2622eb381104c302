// Stops PCI DMA before the kernel owns memory: drivers of devices behind
// bridges are disconnected first, then every bridge loses bus mastering,
// which blocks DMA from everything behind it.
#include "efi/pci.h"

#include "efi/console.h"
#include "efi/stub_state.h"

namespace {

// Works from one list of PCI I/O handles, fetched once and walked twice by the same function. The
// first pass uses location and class to pick controllers to disconnect; the second edits the
// command register of bridges. A device that cannot be queried is skipped, so one failure does not
// stop the rest.
constexpr uint32_t PCI_COMMAND = 0x04;
// Read as one 16-bit value, the base class lands in the high byte: base 0x06 with sub-class 0x04
// gives 0x0604.
constexpr uint32_t PCI_CLASS_WORD = 0x0a; // sub-class, base class
constexpr uint16_t PCI_COMMAND_BUS_MASTER = 0x4;
constexpr uint16_t PCI_CLASS_DISPLAY_VGA = 0x0300;
constexpr uint16_t PCI_CLASS_BRIDGE_PCI = 0x0604;

EFI_PCI_IO_PROTOCOL *pci_io(EFI_HANDLE h)
{
	void *iface = nullptr;
	if (efi_bs()->HandleProtocol(h, &EFI_PCI_IO_PROTOCOL_GUID, &iface) != EFI_SUCCESS)
		return nullptr;
	return static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
}

bool read16(EFI_PCI_IO_PROTOCOL *pci, uint32_t offset, uint16_t *out)
{
	return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, out) == EFI_SUCCESS;
}

} // namespace

void disable_bridge_bus_mastering()
{
	EFI_BOOT_SERVICES *bs = efi_bs();
	UINTN size = 0;
	// With no buffer, "too small" is the useful answer: it leaves the needed byte count in size.
	// Finding no handles is not an error, hence the silent return.
	EFI_STATUS s = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr);
	if (s == EFI_SUCCESS || s == EFI_NOT_FOUND)
		return;
	if (s != EFI_BUFFER_TOO_SMALL) {
		stub_log(STUB_ERR "Failed to locate PCI I/O handles'\n");
		return;
	}

	void *buf = nullptr;
	if (bs->AllocatePool(EfiLoaderData, size, &buf) != EFI_SUCCESS) {
		stub_log(STUB_ERR "Failed to allocate memory for 'pci_handle'\n");
		return;
	}
	EFI_HANDLE *pci_handle = static_cast<EFI_HANDLE *>(buf);
	UINTN got = size;
	if (bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &got, pci_handle) !=
	    EFI_SUCCESS) {
		stub_log(STUB_ERR "Failed to locate PCI I/O handles'\n");
		bs->FreePool(buf);
		return;
	}
	// Keeps the count within the buffer allocated from the first answer.
	if (got > size)
		got = size;
	UINTN count = got / sizeof(EFI_HANDLE);

	for (UINTN i = 0; i < count; i++) {
		EFI_PCI_IO_PROTOCOL *pci = pci_io(pci_handle[i]);
		if (pci == nullptr)
			continue;
		UINTN segment, bus, device, function;
		// Bus 0 is the root bus, so its devices are not behind a bridge and keep their drivers.
		if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0)
			continue;
		uint16_t class_word;
		if (!read16(pci, PCI_CLASS_WORD, &class_word) || class_word == PCI_CLASS_DISPLAY_VGA)
			continue;
		bs->DisconnectController(pci_handle[i], nullptr, nullptr);
	}

	for (UINTN i = 0; i < count; i++) {
		// Looked up afresh, because disconnecting drivers can remove interfaces seen in the first
		// pass.
		EFI_PCI_IO_PROTOCOL *pci = pci_io(pci_handle[i]);
		if (pci == nullptr)
			continue;
		uint16_t class_word;
		if (!read16(pci, PCI_CLASS_WORD, &class_word) || class_word != PCI_CLASS_BRIDGE_PCI)
			continue;
		uint16_t command;
		if (!read16(pci, PCI_COMMAND, &command) || !(command & PCI_COMMAND_BUS_MASTER))
			continue;
		// Clears bit 2 only: 0x0007 becomes 0x0003, so I/O and memory decoding stay on.
		command &= static_cast<uint16_t>(~PCI_COMMAND_BUS_MASTER);
		if (pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND, 1, &command) != EFI_SUCCESS)
			stub_log(STUB_ERR "Failed to disable PCI busmastering\n");
	}

	bs->FreePool(buf);
}
