/*
 * Assembles .xz streams from small pieces that append to, or return, a byte vector. A whole stream
 * goes header, block, index, footer, as simple_stream does it. add_block returns the sizes that
 * index_bytes records, and the length of the finished index goes into the footer, so that order is
 * fixed. A refusal by liblzma's encoder ends in an exception.
 */
#include "xz_build.h"

#include <lzma.h>
#include <stdio.h>

#include <stdexcept>

uint32_t ref_crc32(const uint8_t *p, size_t n) { return lzma_crc32(p, n, 0); }

void put_le32(bytes &out, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		out.push_back(uint8_t(v >> (8 * i)));
}

// Seven bits per byte, lowest first, with the top bit set on all but the last byte: 300 becomes
// 0xAC 0x02.
void put_varint(bytes &out, uint64_t v)
{
	while (v >= 0x80) {
		out.push_back(uint8_t(v | 0x80));
		v >>= 7;
	}
	out.push_back(uint8_t(v));
}

void append(bytes &out, const bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

bytes lzma2_encode(const bytes &data, uint32_t lc, uint32_t lp, uint32_t pb, uint32_t preset)
{
	lzma_options_lzma opt;
	if (lzma_lzma_preset(&opt, preset))
		throw std::runtime_error("preset");
	// The preset fills the whole structure, so these overrides have to come after it.
	opt.lc = lc;
	opt.lp = lp;
	opt.pb = pb;
	opt.dict_size = 1u << 20;
	lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	bytes out(data.size() + data.size() / 16 + 1024);
	size_t pos = 0;
	if (lzma_raw_buffer_encode(f, nullptr, data.data(), data.size(), out.data(), &pos,
	                           out.size()) != LZMA_OK)
		throw std::runtime_error("raw encode");
	out.resize(pos);
	return out;
}

// chunk must be 1 to 65536: the header holds the length minus one in 16 bits, and 0 would never
// advance. Empty data gives just the end marker.
bytes lzma2_stored(const bytes &data, size_t chunk)
{
	bytes out;
	for (size_t at = 0; at < data.size(); at += chunk) {
		const size_t n = std::min(chunk, data.size() - at);
		out.push_back(at == 0 ? 0x01 : 0x02);
		out.push_back(uint8_t((n - 1) >> 8));
		out.push_back(uint8_t(n - 1));
		out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
	}
	out.push_back(0x00);
	return out;
}

bytes stream_header(uint8_t check, uint8_t flag0, bool bad_crc)
{
	bytes h = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, flag0, check};
	// The CRC covers the two flag bytes, not the magic. Flipping its lowest bit is enough to make
	// it wrong.
	put_le32(h, ref_crc32(h.data() + 6, 2) ^ (bad_crc ? 1u : 0u));
	return h;
}

bytes block_header(const block_header_spec &s)
{
	bytes h = {0x00, s.flags};
	if (s.has_compressed)
		put_varint(h, s.compressed);
	if (s.has_uncompressed)
		put_varint(h, s.uncompressed);
	append(h, s.filters);
	// The total includes the 4 CRC bytes: 5 bytes of fields give (5 + 7) / 4 * 4 = 12, so padding
	// runs up to byte 8.
	size_t total = s.size ? s.size : (h.size() + 4 + 3) / 4 * 4;
	while (h.size() < total - 4)
		h.push_back(s.pad);
	// Set before the CRC is taken, which covers this byte too; 12 bytes are stored as 2.
	h[0] = uint8_t(total / 4 - 1);
	put_le32(h, ref_crc32(h) ^ (s.bad_crc ? 1u : 0u));
	return h;
}

block_record add_block(bytes &out, const bytes &header, const bytes &lzma2, const bytes &content,
                       uint8_t check)
{
	append(out, header);
	append(out, lzma2);
	size_t n = lzma2.size();
	while (n % 4) {
		out.push_back(0);
		n++;
	}
	if (check == 1)
		put_le32(out, ref_crc32(content));
	// The unpadded size counts the check but not the padding added above.
	return {header.size() + lzma2.size() + (check == 1 ? 4 : 0), content.size()};
}

bytes index_bytes(const std::vector<block_record> &records)
{
	bytes x = {0x00};
	put_varint(x, records.size());
	for (const block_record &r : records) {
		put_varint(x, r.unpadded);
		put_varint(x, r.uncompressed);
	}
	while (x.size() % 4)
		x.push_back(0);
	put_le32(x, ref_crc32(x));
	return x;
}

bytes stream_footer(uint64_t index_len, uint8_t check)
{
	bytes t;
	// index_len must be a nonzero multiple of 4.
	put_le32(t, uint32_t(index_len / 4 - 1));
	t.push_back(0);
	t.push_back(check);
	bytes f;
	put_le32(f, ref_crc32(t));
	append(f, t);
	f.push_back(0x59);
	f.push_back(0x5A);
	return f;
}

bytes simple_stream(const bytes &content, uint8_t check, bool branch)
{
	bytes s = stream_header(check);
	bytes filtered = content;
	if (branch)
		ref_branch_encode(filtered);
	// The check and the recorded size belong to the original content, while the compressed bytes
	// are the transformed ones.
	const block_record r = add_block(s, block_header(branch ? with_branch() : lzma2_only()),
	                                 lzma2_encode(filtered), content, check);
	const bytes idx = index_bytes({r});
	append(s, idx);
	append(s, stream_footer(idx.size(), check));
	return s;
}

void ref_branch_encode(bytes &b)
{
	for (size_t i = 0; i + 4 <= b.size(); i += 4) {
		if (b[i + 3] != 0x94 && b[i + 3] != 0x97)
			continue;
		uint32_t a = b[i] | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16;
		// A word at offset 8 with low bits 16 becomes 18; the mask wraps the sum within 24 bits.
		a = (a + uint32_t(i / 4)) & 0xFFFFFF;
		b[i] = uint8_t(a);
		b[i + 1] = uint8_t(a >> 8);
		b[i + 2] = uint8_t(a >> 16);
	}
}

bytes pattern_bytes(size_t n, uint32_t seed)
{
	// Text-like with repeats and some noise, plus BL-looking words.
	bytes b(n);
	uint32_t x = seed * 2654435761u + 1;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		const uint32_t r = x >> 16;
		// Copies from 1 to 60 bytes back, so the i >= 64 guard keeps the index in range.
		if (i >= 64 && (r & 7) < 5)
			b[i] = b[i - 1 - (r >> 3) % 60];
		else
			b[i] = uint8_t(r);
		if (i % 4 == 3 && (r & 31) == 0)
			b[i] = (r & 32) ? 0x94 : 0x97;
	}
	return b;
}

bytes read_file(const std::string &path)
{
	// A file that cannot be opened looks the same as an empty one, so callers check for empty.
	bytes v;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return v;
	uint8_t buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		v.insert(v.end(), buf, buf + n);
	fclose(f);
	return v;
}
