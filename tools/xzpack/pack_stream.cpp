// Packing and self-check of the boot image's compressed payload.
#include "pack_stream.h"

#include <lzma.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "xz/decompress_unxz.h"
#include "xz/xz_stream.h"

namespace {

// In .xz an even dictionary byte b stands for 2 << (b / 2 + 11) bytes, so 26 gives 2 << 24, or 32
// MiB. The two constants must change together.
constexpr uint32_t kDictSize = 32u << 20; // dictionary byte 26
constexpr uint8_t kDictByte = 26;

void put_le32(std::vector<uint8_t> &v, uint32_t x)
{
	for (int i = 0; i < 4; i++)
		v.push_back(uint8_t(x >> (8 * i)));
}

// Seven bits per byte, lowest first, with 0x80 set on all but the last: 300 becomes 0xAC 0x02.
// Zero still takes one byte.
void put_varint(std::vector<uint8_t> &v, uint64_t x)
{
	while (x >= 0x80) {
		v.push_back(uint8_t(x) | 0x80);
		x >>= 7;
	}
	v.push_back(uint8_t(x));
}

// Needs crc32_build_table() to have run first.
uint32_t crc_of(const uint8_t *p, size_t n) { return crc32_update(p, n, 0); }

// Alignment counts from the offset given, not from the start of the vector.
void pad4(std::vector<uint8_t> &v, size_t from)
{
	while ((v.size() - from) % 4)
		v.push_back(0);
}

} // namespace

void branch_encode(uint8_t *buf, size_t len)
{
	// One to three bytes left over at the end stay as they are.
	for (size_t i = 0; i + 4 <= len; i += 4) {
		uint8_t *p = buf + i;
		if (p[3] != 0x94 && p[3] != 0x97)
			continue;
		const uint32_t a = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
		// The mask drops the carry, so the top byte that marks the word is never touched and
		// decoding finds the same words. At index 3, 0xFFFFFE becomes 0x000001.
		const uint32_t v = (a + uint32_t(i / 4)) & 0xFFFFFF;
		p[0] = uint8_t(v);
		p[1] = uint8_t(v >> 8);
		p[2] = uint8_t(v >> 16);
	}
}

bool lzma2_compress(const uint8_t *buf, size_t len, const pack_settings &s,
                    std::vector<uint8_t> &out, std::string &err)
{
	lzma_options_lzma opt;
	// lzma_lzma_preset returns true on failure.
	if (lzma_lzma_preset(&opt, 9 | (s.extreme ? LZMA_PRESET_EXTREME : 0))) {
		err = "liblzma refused the preset";
		return false;
	}
	// Replaces the preset's own dictionary size, so that no match reaches further back than the
	// block header declares.
	opt.dict_size = kDictSize;
	opt.lc = s.lc;
	opt.lp = s.lp;
	opt.pb = s.pb;
	opt.nice_len = s.nice_len;
	if (s.depth != 0)
		opt.depth = s.depth;
	lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

	// Room for the worst case: stored chunks add 3 bytes per 64 KiB.
	out.resize(len + len / 16 + 4096);
	size_t out_pos = 0;
	const lzma_ret r = lzma_raw_buffer_encode(filters, nullptr, buf, len, out.data(), &out_pos,
	                                          out.size());
	if (r != LZMA_OK) {
		err = "LZMA2 encoding failed: ";
		err += r == LZMA_OPTIONS_ERROR ? "liblzma does not take these encoder settings"
		       : r == LZMA_MEM_ERROR   ? "out of memory"
		       : r == LZMA_BUF_ERROR   ? "the output does not fit its buffer"
		                               : "liblzma error";
		err += " (liblzma error " + std::to_string(int(r)) + ")";
		return false;
	}
	out.resize(out_pos);
	return true;
}

bool pack_payload(const uint8_t *in, size_t in_len, const pack_settings &s,
                  std::vector<uint8_t> &out, std::string &err)
{
	if (in_len >= (size_t(1) << 31)) {
		err = "input is 2 GiB or larger";
		return false;
	}
	crc32_build_table();

	// Works on a copy, because the block check further down needs the untransformed input.
	std::vector<uint8_t> work(in, in + in_len);
	if (s.branch)
		branch_encode(work.data(), work.size());
	std::vector<uint8_t> packed;
	if (!lzma2_compress(work.data(), work.size(), s, packed, err))
		return false;
	// Frees the transformed copy before the output buffer is allocated.
	work.clear();
	work.shrink_to_fit();

	out.clear();
	out.reserve(packed.size() + 64);
	// Stream header: magic, flags (check type CRC-32), CRC-32 of the flags.
	const uint8_t magic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
	const uint8_t flags[2] = {0x00, XZ_CHECK_CRC32};
	out.insert(out.end(), magic, magic + 6);
	out.insert(out.end(), flags, flags + 2);
	put_le32(out, crc_of(flags, 2));

	// Block header, 12 bytes: size byte, flags, the filters, padding, CRC-32.
	const size_t hdr_at = out.size();
	// Size byte 0x02 means (2 + 1) * 4 = 12 bytes, CRC included. The low bits of the next byte
	// hold the filter count minus one.
	if (s.branch) {
		const uint8_t hdr[8] = {0x02, 0x01, 0x0A, 0x00, XZ_FILTER_LZMA2, 0x01, kDictByte, 0x00};
		out.insert(out.end(), hdr, hdr + 8);
	} else {
		const uint8_t hdr[8] = {0x02, 0x00, XZ_FILTER_LZMA2, 0x01, kDictByte, 0x00, 0x00, 0x00};
		out.insert(out.end(), hdr, hdr + 8);
	}
	put_le32(out, crc_of(out.data() + hdr_at, 8));

	const size_t data_at = out.size();
	out.insert(out.end(), packed.begin(), packed.end());
	pad4(out, data_at);
	// Taken over the original input, since the decoder checks its output after undoing the
	// transform.
	put_le32(out, crc_of(in, in_len));

	// Index: one record, padding, CRC-32.
	const size_t index_at = out.size();
	out.push_back(0x00);
	put_varint(out, 1);
	// The unpadded size: header, data and the 4-byte check, without the zeros pad4 added.
	put_varint(out, 12 + packed.size() + 4);
	put_varint(out, in_len);
	pad4(out, index_at);
	const size_t index_len = out.size() - index_at;
	put_le32(out, crc_of(out.data() + index_at, index_len));

	// Stream footer: CRC-32, backward size, flags, magic.
	std::vector<uint8_t> tail;
	// Stored in 4-byte units minus one, with the index CRC counted: an index_len of 12 gives 16 /
	// 4 - 1 = 3.
	put_le32(tail, uint32_t((index_len + 4) / 4 - 1));
	tail.insert(tail.end(), flags, flags + 2);
	// The footer's CRC comes before the fields it covers, so they are built apart in tail.
	put_le32(out, crc_of(tail.data(), tail.size()));
	out.insert(out.end(), tail.begin(), tail.end());
	out.push_back(0x59);
	out.push_back(0x5A);

	put_le32(out, uint32_t(in_len));
	return true;
}

bool verify_payload(const std::vector<uint8_t> &payload, const uint8_t *orig, size_t orig_len,
                    std::string &err)
{
	if (payload.size() < 4 || payload.size() >= (size_t(1) << 31)) {
		err = "self-check: payload has an impossible size";
		return false;
	}
	// The decoder's records come from its bump heap, here a host buffer of
	// the image's 64 KiB.
	constexpr size_t kHeap = 64 * 1024;
	std::unique_ptr<uint8_t[]> heap(new uint8_t[kHeap]);
	// The heap is handed over through globals, so calls must not overlap.
	heap_start = reinterpret_cast<uint64_t>(heap.get());
	heap_end = heap_start + kHeap;
	heap_next = 0;
	heap_live = 0;
	crc32_build_table();

	xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
	if (d == nullptr) {
		err = "self-check: decoder does not fit its heap";
		return false;
	}
	// One byte more than expected, so that a longer result shows up.
	std::unique_ptr<uint8_t[]> dst(new uint8_t[orig_len + 1]);
	// The source includes the size word, which lets the position check below prove that the
	// decoder stopped right before it.
	xz_io io{payload.data(), 0, payload.size(), dst.get(), 0, orig_len + 1};
	const xz_status r = xz_stream_decode(d, &io);
	xz_decoder_free(d);
	// The buffer dies with this call, so the globals must not keep pointing at it.
	heap_start = heap_end = heap_next = 0;

	if (r != XZS_STREAM_DONE) {
		err = "self-check: decoder returned status " + std::to_string(unsigned(r));
		return false;
	}
	if (io.src_pos != payload.size() - 4) {
		err = "self-check: stream does not end right before the size word";
		return false;
	}
	// The length is compared first, so memcmp only sees bytes the decoder produced.
	if (io.dst_pos != orig_len || memcmp(dst.get(), orig, orig_len) != 0) {
		err = "self-check: decoded data differs from the input";
		return false;
	}
	uint32_t size_word = 0;
	memcpy(&size_word, payload.data() + payload.size() - 4, 4);
	if (size_word != orig_len) {
		err = "self-check: size word differs from the input size";
		return false;
	}
	return true;
}
