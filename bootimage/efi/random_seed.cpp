// Random seed for the kernel: 32 fresh bytes, followed by the seed an
// earlier boot component left under the same GUID (at most 512 bytes).
// Seed bytes never stay in memory that goes back to the firmware.
#include "efi/random_seed.h"

#include "efi/console.h"
#include "efi/stub_state.h"
#include "lib/string.h"

namespace {

// Builds a replacement record (a 4-byte length, then the seed bytes) and publishes it as a
// configuration table. The earlier record is released only once the new one is installed; on
// failure the new one is wiped and freed, and the earlier stays in place. Without an RNG protocol
// nothing changes.
constexpr size_t SEED_HEADER = 4; // seed_size

uint32_t seed_size_of(const void *table)
{
	uint32_t n;
	memcpy(&n, table, sizeof(n));
	return n;
}

void warn_retaining(bool earlier)
{
	if (earlier)
		stub_log(STUB_WARN "Retaining bootloader-supplied seed only");
}

} // namespace

void install_random_seed()
{
	EFI_BOOT_SERVICES *bs = efi_bs();
	void *iface = nullptr;
	if (bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &iface) != EFI_SUCCESS)
		return;
	EFI_RNG_PROTOCOL *rng = static_cast<EFI_RNG_PROTOCOL *>(iface);

	uint8_t *earlier = static_cast<uint8_t *>(find_config_table(LINUX_EFI_RANDOM_SEED_TABLE_GUID));
	uint32_t n = 0;
	if (earlier != nullptr) {
		uint32_t size = seed_size_of(earlier);
		// A longer seed is left out whole, not cut: n stays 0.
		if (size <= RANDOM_SEED_MAX_EARLIER)
			n = size;
	}

	// With an earlier seed of 32 bytes this is 4 + 32 + 32 = 68, while the stored seed_size is 64.
	size_t total = SEED_HEADER + RANDOM_SEED_FRESH_BYTES + n;
	void *buf = nullptr;
	// This memory type outlives the boot services, so the kernel can still read the record.
	if (bs->AllocatePool(EfiACPIReclaimMemory, total, &buf) != EFI_SUCCESS) {
		stub_log(STUB_WARN "Failed to allocate memory for RNG seed.\n");
		warn_retaining(earlier != nullptr);
		return;
	}
	uint8_t *record = static_cast<uint8_t *>(buf);

	EFI_STATUS s = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, RANDOM_SEED_FRESH_BYTES,
	                           record + SEED_HEADER);
	// A null algorithm asks for the firmware's default generator.
	if (s == EFI_UNSUPPORTED)
		s = rng->GetRNG(rng, nullptr, RANDOM_SEED_FRESH_BYTES, record + SEED_HEADER);
	if (s == EFI_SUCCESS) {
		uint32_t seed_size = RANDOM_SEED_FRESH_BYTES + n;
		memcpy(record, &seed_size, sizeof(seed_size));
		if (n > 0)
			memcpy(record + SEED_HEADER + RANDOM_SEED_FRESH_BYTES, earlier + SEED_HEADER, n);
		s = bs->InstallConfigurationTable(&LINUX_EFI_RANDOM_SEED_TABLE_GUID, record);
		if (s == EFI_SUCCESS) {
			// Until the install succeeded, the firmware's table still pointed at these bytes.
			if (n > 0) {
				explicit_wipe(earlier + SEED_HEADER, n);
				bs->FreePool(earlier);
			}
			return;
		}
	}

	explicit_wipe(record, total);
	bs->FreePool(record);
	stub_log(STUB_WARN "Failed to obtain seed from EFI_RNG_PROTOCOL\n");
	warn_retaining(earlier != nullptr);
}
