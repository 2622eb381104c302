// Building the compressed payload of the boot image: the board branch
// transform, LZMA2 through liblzma's raw encoder, and the .xz container in
// the one profile the image's decoder is built for (CRC-32 check, one block
// with a 12-byte header naming the branch filter and LZMA2, one index
// record), followed by the 4-byte little-endian payload size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct pack_settings {
	uint32_t lc = 2;
	uint32_t lp = 2;
	uint32_t pb = 2;
	uint32_t nice_len = 273;
	uint32_t depth = 0; // 0: the encoder's default for the match finder
	bool extreme = true;
	bool branch = true; // false: plain LZMA2 (test streams only)
};

// The forward transform that decoding undoes: for every whole 4-byte word
// whose top byte is 0x94 or 0x97, the low 24 bits become their value plus the
// word's index in the buffer, modulo 2^24.
void branch_encode(uint8_t *buf, size_t len);

// Raw LZMA2 data for buf (dictionary 32 MiB). False with a message in err.
bool lzma2_compress(const uint8_t *buf, size_t len, const pack_settings &s,
                    std::vector<uint8_t> &out, std::string &err);

// The whole payload: stream, then the size word. in_len must be below 2^31.
bool pack_payload(const uint8_t *in, size_t in_len, const pack_settings &s,
                  std::vector<uint8_t> &out, std::string &err);

// Decodes payload (stream and size word) with the image's own decoder and
// compares the result with the original. False with a message in err.
bool verify_payload(const std::vector<uint8_t> &payload, const uint8_t *orig, size_t orig_len,
                    std::string &err);
