// Early console of the raw boot path: a write-only UART found in the device
// tree (PL011 or 16550 style, transmit register at offset 0), and the fatal
// error routine that ends every unrecoverable failure of the raw path.
#pragma once
#include <stdint.h>

// Register base used when the device tree names no usable UART.
inline constexpr uint64_t console_builtin_base = 0x80300000;

// console_mode values.
inline constexpr uint32_t console_mode_none = 0; // before the probe, or no UART
inline constexpr uint32_t console_mode_8bit = 2;
inline constexpr uint32_t console_mode_32bit = 3;

extern "C" {
extern uint64_t console_base; // code-area word, initialised to the built-in base
// Code-area word, 0 in the file. Not 0: the machine is not known to be the
// board, so the built-in base is no UART; when the tree names none, the
// probe leaves the console without one (characters are only waited for).
// The UEFI stub sets it in the copy it enters.
extern uint64_t console_builtin_off;
extern uint32_t console_mode; // BSS

// Finds the UART in the tree and sets console_base and console_mode.
void console_probe(const void *fdt);
// One character, then the fixed busy wait.
void console_putc(uint8_t c);
// NUL-terminated text, each "\n" sent as "\r\n".
void console_puts(const char *s);
// "\n\n", msg, "\n\n -- System halted", then stops for ever.
[[noreturn]] void fatal_error(const char *msg);
}
