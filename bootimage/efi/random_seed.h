// Random seed configuration table for the kernel.
#pragma once

#include "efi/uefi.h"

constexpr uint32_t RANDOM_SEED_FRESH_BYTES = 32;
constexpr uint32_t RANDOM_SEED_MAX_EARLIER = 512;

// Installs 32 fresh bytes from the RNG protocol, followed by an earlier
// table's seed of at most 512 bytes. Seed bytes freed here are wiped first.
void install_random_seed();
