// Decompression driver of the raw boot path.
#pragma once
#include <stdint.h>

extern "C" {
// kernel_dest, the output address handed to the decoder (BSS).
extern uint64_t unpack_output;

// Starts the watchdog, decodes the embedded kernel into output with the
// decoder heap [heap_lo, heap_hi) and returns when it is complete. Every
// failure ends in fatal_error.
void unpack_kernel(uint64_t output, uint64_t heap_lo, uint64_t heap_hi);
}
