// Single-call entry of the XZ decompressor and its bump heap.
//
// The boot wrapper hands over the whole compressed kernel (the stream and the
// 4-byte size word behind it), the kernel's destination and its fatal-error
// routine. The decoder takes its three records from a 64 KiB bump heap that
// the wrapper describes through heap_start and heap_end before the call.
#pragma once

#include <stdint.h>

#include "xz/xz_types.h"

struct xz_decoder;

extern "C" {
// Decoder heap. All in BSS: zero until the boot wrapper writes heap_start and
// heap_end. heap_end 0 means "no upper bound".
extern uint64_t heap_start;
extern uint64_t heap_end;
extern uint64_t heap_next;
extern int32_t heap_live;

// Decodes the .xz stream at input (in_len bytes available, never negative;
// bytes behind the stream's footer are never read) into output, which must
// have room for the whole decoded stream. Returns 0 on success; otherwise
// calls error_callback once with a fixed message and returns -1 (when the
// callback returns).
int do_decompress(const uint8_t *input, int32_t in_len, uint8_t *output,
                  void (*error_callback)(const char *msg));
}

// A block of size bytes, 4-byte aligned, or null (negative size, heap full).
void *heap_alloc(int32_t size);
// Releases one block; the heap empties as a whole once every block is back.
void heap_free(void *block);

// Creates a decoder from the heap (null when it does not fit). dict_limit is
// the multi-call dictionary limit; the system passes XZM_SINGLE_CALL and 0.
xz_decoder *xz_decoder_create(xz_call_mode mode, uint32_t dict_limit);
void xz_decoder_free(xz_decoder *d);
