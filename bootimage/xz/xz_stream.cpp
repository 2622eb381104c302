// The .xz stream decoder: a resumable state machine over the container.
// Headers and the footer are gathered into gather_buf only as far as needed;
// block data and the index are read straight from the input. Every header's
// CRC-32 is tested before its contents, so a damaged header reads as corrupt
// even where its values would also be unsupported.
#include "xz/xz_stream.h"

#include "lib/string.h"
#include "xz/branch_filter.h"
#include "xz/lzma2.h"

namespace {

// Decodes one .xz stream in a loop over stream_state: the steps take input, check it and choose
// the next state, until one yields a result or cannot go on. Blocks repeat until a zero byte
// announces the index, whose records must agree with totals kept while the blocks were decoded.
// Steps share fields: varint_shift serves both integers and CRC comparison, and run_crc serves
// both block checks and the index, so whoever finishes with them must leave them zero. in_start
// marks the first input byte not yet counted.
constexpr uint8_t kStreamMagic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
// Larger than any 63-bit value xz_read_varint can return, so it marks a missing header field and
// also never trips the upper-limit test in block_data.
constexpr uint64_t kAbsent = ~uint64_t(0);

inline uint32_t get_le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Copies the smaller of what the input holds and what gather_len still needs. False means the
// input ran out, with the partial header kept; on true gather_pos is back at 0, ready for parsing
// or for the next header.
bool gather_bytes(xz_decoder *d, xz_io *io)
{
	uint64_t n = io->src_len - io->src_pos;
	if (n > d->gather_len - d->gather_pos)
		n = d->gather_len - d->gather_pos;
	memcpy(d->gather_buf + d->gather_pos, io->src + io->src_pos, n);
	io->src_pos += n;
	d->gather_pos += n;
	if (d->gather_pos == d->gather_len) {
		d->gather_pos = 0;
		return true;
	}
	return false;
}

// Compares the next input bytes with run_crc, least significant byte first.
xz_status crc32_check(xz_decoder *d, xz_io *io)
{
	while (io->src_pos < io->src_len) {
		if (io->src[io->src_pos++] != ((d->run_crc >> d->varint_shift) & 0xFF))
			return XZS_CORRUPT;
		d->varint_shift += 8;
		if (d->varint_shift > 31) {
			d->varint_shift = 0;
			d->run_crc = 0;
			return XZS_STREAM_DONE;
		}
	}
	return XZS_CONTINUE;
}

// Counts and hashes the input since in_start. It does not move in_start, so calling it twice for
// the same bytes would count them twice.
void index_account(xz_decoder *d, const xz_io *io)
{
	d->index_size += io->src_pos - d->in_start;
	d->run_crc = crc32_update(io->src + d->in_start, io->src_pos - d->in_start, d->run_crc);
}

void digest_update(xz_size_digest *g)
{
	// The hash covers the new sums and the previous digest_crc, so it depends on every record in
	// order. Sums alone would accept an index that lists the right sizes in the wrong order.
	g->digest_crc = crc32_update(reinterpret_cast<const uint8_t *>(g), sizeof *g, g->digest_crc);
}

xz_status stream_header(xz_decoder *d)
{
	const uint8_t *h = d->gather_buf;
	d->stream_state = XZST_BLOCK_START;
	if (memcmp(h, kStreamMagic, sizeof kStreamMagic) != 0)
		return XZS_NOT_XZ;
	if (crc32_update(h + 6, 2, 0) != get_le32(h + 8))
		return XZS_CORRUPT;
	if (h[6] != 0 || h[7] > XZ_CHECK_CRC32)
		return XZS_UNSUPPORTED;
	d->check_type = h[7];
	return XZS_CONTINUE;
}

xz_status block_header(xz_decoder *d)
{
	const uint8_t *h = d->gather_buf;
	// From here gather_len is the end of the checked bytes, without the CRC. The smallest size
	// byte, 1, gives 8 header bytes and so leaves 4.
	d->gather_len -= 4;
	if (crc32_update(h, d->gather_len, 0) != get_le32(h + d->gather_len))
		return XZS_CORRUPT;

	// gather_pos now becomes the parse cursor, starting after the size byte and the flags.
	d->gather_pos = 2;
	const uint8_t flags = h[1];
	// Bits 2 to 5 are reserved, and bit 1 would mean three or four filters.
	if (flags & 0x3E)
		return XZS_UNSUPPORTED;

	d->hdr_compressed = kAbsent;
	if (flags & 0x40) {
		// The whole header is already in memory, so an integer that runs into its end is damage,
		// not a wait for input.
		if (xz_read_varint(d, h, &d->gather_pos, d->gather_len) != XZS_STREAM_DONE)
			return XZS_CORRUPT;
		d->hdr_compressed = d->varint_value;
	}
	d->hdr_uncompressed = kAbsent;
	if (flags & 0x80) {
		if (xz_read_varint(d, h, &d->gather_pos, d->gather_len) != XZS_STREAM_DONE)
			return XZS_CORRUPT;
		d->hdr_uncompressed = d->varint_value;
	}

	d->filter_active = (flags & 0x01) != 0;
	if (d->filter_active) {
		if (d->gather_len - d->gather_pos < 2)
			return XZS_UNSUPPORTED;
		if (h[d->gather_pos++] != BRANCH_FILTER_ID)
			return XZS_UNSUPPORTED;
		branch_filter_begin_block(d->filter);
		if (h[d->gather_pos++] != 0)
			return XZS_UNSUPPORTED;
	}

	if (d->gather_len - d->gather_pos < 2)
		return XZS_CORRUPT;
	if (h[d->gather_pos++] != XZ_FILTER_LZMA2)
		return XZS_UNSUPPORTED;
	if (h[d->gather_pos++] != 1)
		return XZS_UNSUPPORTED;
	if (d->gather_len == d->gather_pos)
		return XZS_CORRUPT;
	const xz_status r = lzma2_begin_block(d->lzma2, h[d->gather_pos++]);
	if (r != XZS_CONTINUE)
		return r;

	while (d->gather_pos < d->gather_len)
		if (h[d->gather_pos++] != 0)
			return XZS_UNSUPPORTED;

	d->blk_compressed = 0;
	d->blk_uncompressed = 0;
	// The footer's gather sets only gather_len, so the cursor has to be put back to 0 here.
	d->gather_pos = 0;
	d->stream_state = XZST_BLOCK_DATA;
	return XZS_CONTINUE;
}

xz_status block_data(xz_decoder *d, xz_io *io)
{
	d->in_start = io->src_pos;
	d->out_start = io->dst_pos;
	const xz_status r = d->filter_active ? branch_filter_step(d, io) : lzma2_decode(d->lzma2, io);

	d->blk_compressed += io->src_pos - d->in_start;
	d->blk_uncompressed += io->dst_pos - d->out_start;
	// Tested after every step, so a block that exceeds its declared size is stopped before its end
	// is reached. Exact equality can be asked only once the data is complete, below.
	if (d->blk_compressed > d->hdr_compressed || d->blk_uncompressed > d->hdr_uncompressed)
		return XZS_CORRUPT;
	if (d->check_type == XZ_CHECK_CRC32)
		d->run_crc = crc32_update(io->dst + d->out_start, io->dst_pos - d->out_start, d->run_crc);
	if (r != XZS_STREAM_DONE)
		return r;

	if ((d->hdr_compressed != kAbsent && d->hdr_compressed != d->blk_compressed) ||
	    (d->hdr_uncompressed != kAbsent && d->hdr_uncompressed != d->blk_uncompressed))
		return XZS_CORRUPT;

	// The unpadded size is header, data and check without the padding: a 12-byte header, 100 data
	// bytes and a CRC-32 give 116. It must be taken before the padding step, which adds to
	// blk_compressed.
	d->blocks_digest.unpadded_sum += d->hdr_size + d->blk_compressed +
	                                 (d->check_type == XZ_CHECK_CRC32 ? 4 : 0);
	d->blocks_digest.uncompressed_sum += d->blk_uncompressed;
	digest_update(&d->blocks_digest);
	d->blk_count++;
	d->stream_state = XZST_BLOCK_PADDING;
	return XZS_CONTINUE;
}

xz_status index_records(xz_decoder *d, xz_io *io)
{
	for (;;) {
		const xz_status r = xz_read_varint(d, io->src, &io->src_pos, io->src_len);
		if (r != XZS_STREAM_DONE) {
			index_account(d, io);
			return r;
		}
		switch (d->index_state) {
		case XZIX_RECORD_COUNT:
			d->index_remaining = d->varint_value;
			// Matching the count first also bounds the loop by the number of blocks really
			// decoded.
			if (d->varint_value != d->blk_count)
				return XZS_CORRUPT;
			d->index_state = XZIX_UNPADDED_SIZE;
			break;
		case XZIX_UNPADDED_SIZE:
			d->index_digest.unpadded_sum += d->varint_value;
			d->index_state = XZIX_UNCOMPRESSED_SIZE;
			break;
		default:
			d->index_digest.uncompressed_sum += d->varint_value;
			digest_update(&d->index_digest);
			d->index_remaining--;
			d->index_state = XZIX_UNPADDED_SIZE;
			break;
		}
		// Also true right after a record count of 0, so an empty stream goes straight to the
		// padding. The bytes are not accounted here; the padding step does that for indicator,
		// records and padding together.
		if (d->index_remaining == 0) {
			d->stream_state = XZST_INDEX_PADDING;
			return XZS_CONTINUE;
		}
	}
}

xz_status stream_footer(xz_decoder *d)
{
	const uint8_t *f = d->gather_buf;
	if (f[10] != 0x59 || f[11] != 0x5A)
		return XZS_CORRUPT;
	if (crc32_update(f + 4, 6, 0) != get_le32(f))
		return XZS_CORRUPT;
	// The footer stores the index length divided by 4, minus 1. index_size leaves out the 4-byte
	// index CRC, which cancels the minus 1: 8 bytes plus the CRC are 12, stored as 2, and 8 / 4 is
	// 2.
	if (get_le32(f + 4) != d->index_size / 4)
		return XZS_CORRUPT;
	if (f[8] != 0 || f[9] != d->check_type)
		return XZS_CORRUPT;
	return XZS_STREAM_DONE;
}

// Runs the state machine until it stops with a result.
xz_status run(xz_decoder *d, xz_io *io)
{
	for (;;) {
		xz_status r = XZS_CONTINUE;
		switch (d->stream_state) {
		case XZST_STREAM_HEADER:
			if (!gather_bytes(d, io))
				return XZS_CONTINUE;
			r = stream_header(d);
			break;
		case XZST_BLOCK_START:
			if (io->src_pos == io->src_len)
				return XZS_CONTINUE;
			// The byte is only looked at for a block, because it belongs to the header that is
			// gathered and hashed next. A value of 2 means 12 bytes, and 255 means 1024, which
			// just fills gather_buf.
			if (io->src[io->src_pos] == 0x00) {
				d->in_start = io->src_pos;
				io->src_pos++;
				d->stream_state = XZST_INDEX;
			} else {
				d->hdr_size = (uint32_t(io->src[io->src_pos]) + 1) * 4;
				d->gather_pos = 0;
				d->gather_len = d->hdr_size;
				d->stream_state = XZST_BLOCK_HEADER;
			}
			break;
		case XZST_BLOCK_HEADER:
			if (!gather_bytes(d, io))
				return XZS_CONTINUE;
			r = block_header(d);
			break;
		case XZST_BLOCK_DATA:
			// Stops unless the block's data is complete (state moved on).
			r = block_data(d, io);
			if (d->stream_state == XZST_BLOCK_DATA)
				return r;
			break;
		case XZST_BLOCK_PADDING:
			// Block headers are multiples of 4, so only the data length matters: 101 bytes need
			// three zeros.
			while (d->blk_compressed & 3) {
				if (io->src_pos == io->src_len)
					return XZS_CONTINUE;
				if (io->src[io->src_pos++] != 0)
					return XZS_CORRUPT;
				d->blk_compressed++;
			}
			d->stream_state = XZST_BLOCK_CHECK;
			break;
		case XZST_BLOCK_CHECK:
			if (d->check_type == XZ_CHECK_CRC32) {
				r = crc32_check(d, io);
				if (r != XZS_STREAM_DONE)
					return r;
				r = XZS_CONTINUE;
			}
			d->stream_state = XZST_BLOCK_START;
			break;
		case XZST_INDEX:
			r = index_records(d, io);
			if (d->stream_state == XZST_INDEX)
				return r;
			break;
		case XZST_INDEX_PADDING:
			while ((d->index_size + io->src_pos - d->in_start) & 3) {
				if (io->src_pos == io->src_len) {
					index_account(d, io);
					return XZS_CONTINUE;
				}
				if (io->src[io->src_pos++] != 0)
					return XZS_CORRUPT;
			}
			index_account(d, io);
			// A bytewise comparison works because both digests were cleared whole and updated by
			// the same steps.
			if (memcmp(&d->blocks_digest, &d->index_digest, sizeof d->blocks_digest) != 0)
				return XZS_CORRUPT;
			d->stream_state = XZST_INDEX_CHECK;
			break;
		case XZST_INDEX_CHECK:
			r = crc32_check(d, io);
			if (r != XZS_STREAM_DONE)
				return r;
			r = XZS_CONTINUE;
			d->gather_len = XZ_HEADER_SIZE;
			d->stream_state = XZST_STREAM_FOOTER;
			break;
		case XZST_STREAM_FOOTER:
			if (!gather_bytes(d, io))
				return XZS_CONTINUE;
			return stream_footer(d);
		default:
			return XZS_CORRUPT;
		}
		if (r != XZS_CONTINUE)
			return r;
	}
}

} // namespace

// Reads 7 bits per byte, lowest first, while the top bit is set: E5 8E 26 gives 101 + 1792 +
// 622592 = 624485. A nonzero varint_shift on entry means an integer is being resumed.
xz_status xz_read_varint(xz_decoder *d, const uint8_t *buf, uint64_t *pos, uint64_t limit)
{
	if (d->varint_shift == 0)
		d->varint_value = 0;
	while (*pos < limit) {
		const uint8_t b = buf[(*pos)++];
		d->varint_value |= uint64_t(b & 0x7F) << d->varint_shift;
		if ((b & 0x80) == 0) {
			// A last byte of zero adds nothing, so 80 00 is a needlessly long zero and is refused.
			if (b == 0 && d->varint_shift != 0)
				return XZS_CORRUPT;
			d->varint_shift = 0;
			return XZS_STREAM_DONE;
		}
		d->varint_shift += 7;
		// Nine bytes carry 63 bits; a ninth byte that asks for a tenth is refused.
		if (d->varint_shift == 63)
			return XZS_CORRUPT;
	}
	return XZS_CONTINUE;
}

// Leaves the lzma2 and filter pointers alone; they must be set before decoding, since block_header
// hands them on.
void xz_decoder_reset(xz_decoder *d)
{
	d->stream_state = XZST_STREAM_HEADER;
	d->varint_shift = 0;
	d->run_crc = 0;
	d->stalled_once = false;
	d->blk_compressed = 0;
	d->blk_uncompressed = 0;
	d->blk_count = 0;
	memset(&d->blocks_digest, 0, sizeof d->blocks_digest);
	d->index_state = XZIX_RECORD_COUNT;
	d->index_size = 0;
	d->index_remaining = 0;
	memset(&d->index_digest, 0, sizeof d->index_digest);
	d->gather_pos = 0;
	d->gather_len = XZ_HEADER_SIZE;
}

xz_status xz_stream_decode(xz_decoder *d, xz_io *io)
{
	// Only the single-call mode is built: every call starts afresh with the
	// whole stream in its input.
	xz_decoder_reset(d);
	const uint64_t call_in = io->src_pos;
	const uint64_t call_out = io->dst_pos;
	d->in_start = io->src_pos;

	xz_status r = run(d, io);
	// No further input can come, so a stop with all input used means a truncated stream. Input
	// left over means the output was full.
	if (r == XZS_CONTINUE)
		r = io->src_pos == io->src_len ? XZS_CORRUPT : XZS_STALLED;
	if (r != XZS_STREAM_DONE) {
		io->src_pos = call_in;
		io->dst_pos = call_out;
	}
	return r;
}
