// Messages of the UEFI stub on the firmware console.
//
// A levelled message starts with the byte 0x01 and a level digit; the
// prefixes below build them by string concatenation:
//     stub_log(STUB_ERR "Failed to parse options\n");
// prints "EFI stub: ERROR: Failed to parse options" when the level is below
// log_threshold. Text without a level prefix is always printed, without
// "EFI stub: ".
#pragma once

#include "efi/uefi.h"

#define STUB_LEVEL_ERR "\0013"
#define STUB_LEVEL_WARN "\0014"
#define STUB_LEVEL_INFO "\0016"
#define STUB_LEVEL_NONE "\001c" // removed like a level, but prints unlevelled

#define STUB_ERR STUB_LEVEL_ERR "ERROR: "
#define STUB_WARN STUB_LEVEL_WARN "WARNING: "
#define STUB_INFO STUB_LEVEL_INFO

constexpr size_t STUB_LOG_BUFFER = 256;     // bytes, NUL included
constexpr size_t CONOUT_BUFFER_UNITS = 128; // UTF-16 units, NUL included

// Format and print one message (conversions of vsnprintf in lib/format.h;
// "%ls" takes UTF-16 text). Allocates nothing.
void stub_log(const char *fmt, ...);

// UTF-8 text to ConOut, "\n" as CR LF, no level, prefix or threshold.
void conout_write(const char *utf8);

// ConOut->OutputString of a NUL-terminated UTF-16 text; status ignored.
void conout_write_utf16(const CHAR16 *text);
