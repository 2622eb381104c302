// Copy of the firmware's TPM event log as a configuration table.
#pragma once

#include "efi/uefi.h"

// Crypto-agile size of event ev given the log's first (Spec ID) event, 0 when
// it cannot be worked out.
uint32_t tpm_crypto_agile_event_size(const uint8_t *ev, const uint8_t *spec_id_event);

void install_tpm_event_log();
