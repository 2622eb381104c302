// Checks of the decoder's match copies and output limit at the window's
// edges, shared by the host's unit tests and the arm64 program that runs the
// image's decoder objects under qemu-user. Each returns the number of
// failing cases and describes the first one in msg.
#pragma once

#include <stddef.h>
#include <stdint.h>

// lz_copy_match against a byte-at-a-time reference for distance codes 0 to
// 40 and a few far ones, lengths 2 to 273, and window limits from 32 bytes
// short of the match's end to 32 bytes past it: the copied bytes are exact,
// nothing before the position and nothing at or past the limit is written.
uint32_t copy_edge_sweep(char *msg, size_t msg_len);

// xz_stream_decode of stream with the output bounded at every length up to
// 2000 bytes, every 13th length beyond, and every length within 40 bytes of
// the full size: a bound below the full size stalls with the output filled
// with the original's first bytes, any larger bound gives the original, and
// nothing is written past the bound.
uint32_t cut_output_sweep(const uint8_t *stream, size_t stream_len, const uint8_t *orig,
                          size_t orig_len, char *msg, size_t msg_len);
