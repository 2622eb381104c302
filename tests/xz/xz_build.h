// Builds .xz streams and LZMA2 data for the tests, piece by piece, so that
// each test can damage exactly one field. CRC-32s come from liblzma, not from
// the decoder under test.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

uint32_t ref_crc32(const uint8_t *p, size_t n);
inline uint32_t ref_crc32(const bytes &b) { return ref_crc32(b.data(), b.size()); }

void put_le32(bytes &out, uint32_t v);
void put_varint(bytes &out, uint64_t v);
void append(bytes &out, const bytes &more);

// Raw LZMA2 data (chunks and end marker) from liblzma's encoder.
bytes lzma2_encode(const bytes &data, uint32_t lc = 3, uint32_t lp = 0, uint32_t pb = 2,
                   uint32_t preset = 6);
// LZMA2 data of stored chunks only (first one resets the dictionary).
bytes lzma2_stored(const bytes &data, size_t chunk = 65536);

// 12-byte stream header; check type and first flag byte as given, CRC-32
// made to match (or damaged when bad_crc).
bytes stream_header(uint8_t check, uint8_t flag0 = 0, bool bad_crc = false);

// Block header from its fields: flags byte, optional sizes, filter bytes
// (identifier, property size and properties of each), total length (a
// multiple of 4; 0 picks the smallest), padding fill byte.
struct block_header_spec {
	uint8_t flags = 0x00;
	bool has_compressed = false;
	uint64_t compressed = 0;
	bool has_uncompressed = false;
	uint64_t uncompressed = 0;
	bytes filters = {0x21, 0x01, 20};
	size_t size = 0;
	uint8_t pad = 0;
	bool bad_crc = false;
};
bytes block_header(const block_header_spec &h);
inline block_header_spec lzma2_only(uint8_t dict = 20)
{
	return block_header_spec{0x00, false, 0, false, 0, {0x21, 0x01, dict}};
}
inline block_header_spec with_branch(uint8_t dict = 20)
{
	return block_header_spec{0x01, false, 0, false, 0, {0x0A, 0x00, 0x21, 0x01, dict}};
}

struct block_record {
	uint64_t unpadded;
	uint64_t uncompressed;
};

// A whole block: header, data, padding, check (CRC-32 of content when
// check is 1). Returns its index record.
block_record add_block(bytes &out, const bytes &header, const bytes &lzma2, const bytes &content,
                       uint8_t check);

bytes index_bytes(const std::vector<block_record> &records);
// Stream footer for an index of index_len bytes (CRC-32 included).
bytes stream_footer(uint64_t index_len, uint8_t check);

// A valid single-block stream of content.
bytes simple_stream(const bytes &content, uint8_t check = 1, bool branch = false);

// The board's forward branch transform (what the packer does before
// compression), written from its definition for the tests.
void ref_branch_encode(bytes &b);

bytes pattern_bytes(size_t n, uint32_t seed);
bytes read_file(const std::string &path);
