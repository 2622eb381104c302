// Copy of the firmware's TPM event log for the kernel, in the record the
// kernel expects: log size, size of the final events already logged, format,
// then the log bytes from its first event through its last.
#include "efi/tpm_event_log.h"

#include "efi/console.h"
#include "efi/stub_state.h"
#include "lib/bytes.h"
#include "lib/string.h"

namespace {

constexpr uint32_t EV_NO_ACTION = 3;
constexpr size_t TCG12_HEADER = 32; // PCRIndex, EventType, SHA-1 digest, EventSize
constexpr size_t RECORD_HEADER = 9; // log_size, final_events_size, log_format
constexpr size_t RECORD_SLACK = 12; // allocation = log_size + 12, zeroed

// Firmware logs are byte streams: fields may sit at any alignment (the
// byte loads of lib/bytes.h).

const uint8_t *at(EFI_PHYSICAL_ADDRESS a) { return reinterpret_cast<const uint8_t *>(a); }

} // namespace

uint32_t tpm_crypto_agile_event_size(const uint8_t *ev, const uint8_t *spec)
{
	static constexpr char signature[16] = "Spec ID Event03";

	// The first event of the log must be a Spec ID event: its algorithm
	// list says how long each digest is.
	if (load_le32(spec) != 0 || load_le32(spec + 4) != EV_NO_ACTION)
		return 0;
	for (size_t i = 0; i < 20; i++)
		if (spec[8 + i] != 0)
			return 0;
	const uint8_t *data = spec + TCG12_HEADER;
	if (memcmp(data, signature, sizeof(signature)) != 0)
		return 0;
	uint32_t algorithms = load_le32(data + 24);
	uint32_t count = load_le32(ev + 8);
	if (algorithms == 0 || algorithms != count)
		return 0;

	const uint8_t *p = ev + 12;
	for (uint32_t d = 0; d < count; d++) {
		uint32_t id = load_le16(p);
		uint32_t j = 0;
		for (; j < algorithms; j++)
			if (load_le16(data + 28 + 4 * j) == id)
				break;
		if (j == algorithms)
			return 0;
		p += 2u + load_le16(data + 28 + 4 * j + 2);
	}
	uint32_t event_size = load_le32(p);
	if (load_le32(ev + 4) == 0 && event_size == 0)
		return 0;
	uint64_t size = static_cast<uint64_t>(p - ev) + 4 + event_size;
	return size > 0xffffffffu ? 0 : static_cast<uint32_t>(size);
}

void install_tpm_event_log()
{
	EFI_BOOT_SERVICES *bs = efi_bs();
	void *iface = nullptr;
	if (bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &iface) != EFI_SUCCESS)
		return;
	EFI_TCG2_PROTOCOL *tcg2 = static_cast<EFI_TCG2_PROTOCOL *>(iface);

	EFI_PHYSICAL_ADDRESS first = 0, last = 0;
	BOOLEAN truncated = 0;
	uint8_t format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
	EFI_STATUS s = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &first, &last,
	                                 &truncated);
	if (s != EFI_SUCCESS || first == 0) {
		first = 0;
		last = 0;
		s = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &first, &last, &truncated);
		if (s != EFI_SUCCESS || first == 0)
			return;
		format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
	}

	uint64_t log_size = 0;
	if (last != 0) {
		// A last event before the first describes no log we could copy.
		if (last < first)
			return;
		if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2)
			log_size = (last - first) + TCG12_HEADER + load_le32(at(last) + 28);
		else
			log_size = (last - first) + tpm_crypto_agile_event_size(at(last), at(first));
	}
	if (log_size > 0xffffffffu - RECORD_SLACK)
		return;

	void *buf = nullptr;
	if (bs->AllocatePool(EfiLoaderData, log_size + RECORD_SLACK, &buf) != EFI_SUCCESS) {
		stub_log(STUB_ERR "Unable to allocate memory for event log\n");
		return;
	}
	uint8_t *record = static_cast<uint8_t *>(buf);

	uint32_t final_events_size = 0;
	if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
		const uint8_t *final = static_cast<const uint8_t *>(
		    find_config_table(LINUX_EFI_TPM_FINAL_LOG_GUID));
		if (final != nullptr && load_le64(final + 8) != 0) {
			int32_t events = static_cast<int32_t>(load_le64(final + 8));
			for (int32_t i = 0; i < events; i++) {
				uint32_t size = tpm_crypto_agile_event_size(final + 16 + final_events_size,
				                                            at(first));
				// A size of 0 leaves the walk on the same event for good.
				if (size == 0)
					break;
				final_events_size += size;
			}
		}
	}

	memset(record, 0, log_size + RECORD_SLACK);
	uint32_t size32 = static_cast<uint32_t>(log_size);
	memcpy(record, &size32, 4);
	memcpy(record + 4, &final_events_size, 4);
	record[8] = format;
	memcpy(record + RECORD_HEADER, at(first), log_size);

	if (bs->InstallConfigurationTable(&LINUX_EFI_TPM_EVENT_LOG_GUID, record) != EFI_SUCCESS)
		bs->FreePool(record);
}
