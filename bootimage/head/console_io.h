// What the early console needs from the machine: stores to the UART's
// transmit register, the per-character busy wait and the final halt. The
// image implements them in console_io.cpp; host tests supply their own.
#pragma once
#include <stdint.h>

extern "C" {
void console_store8(uint64_t addr, uint8_t value);
void console_store32(uint64_t addr, uint32_t value);
// The fixed pause after every character.
void console_wait();
// Stops for ever.
[[noreturn]] void console_halt();
}
