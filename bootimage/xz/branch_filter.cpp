// The board branch filter. Before compression the 24 low offset bits of BL
// instructions whose top byte is 0x94 or 0x97 (offsets whose two top bits
// are equal) were offset by the instruction's position in the block, in
// words; decoding takes that position off again. Bits 24 and 25 never
// change, and every other word passes untouched.
#include "xz/branch_filter.h"

#include "xz/lzma2.h"
#include "xz/xz_stream.h"

void branch_filter_begin_block(branch_filter *f)
{
	f->filter_id = BRANCH_FILTER_ID;
	f->last_status = XZS_CONTINUE;
	f->position = 0;
	f->ready = 0;
	f->held = 0;
}

void branch_filter_apply(branch_filter *f, uint8_t *buf, uint64_t *start, uint64_t end)
{
	if (f->filter_id != BRANCH_FILTER_ID || *start >= end)
		return;
	const uint64_t words = (end - *start) / 4;
	uint8_t *p = buf + *start;
	uint32_t at = f->position;
	for (uint64_t w = 0; w < words; w++, p += 4, at += 4) {
		if (p[3] != 0x94 && p[3] != 0x97)
			continue;
		const uint32_t a = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
		const uint32_t v = 4 * a - at;
		p[0] = uint8_t(v >> 2);
		p[1] = uint8_t(v >> 10);
		p[2] = uint8_t(v >> 18);
	}
	*start += words * 4;
	f->position += uint32_t(words * 4);
}

xz_status branch_filter_step(xz_decoder *d, xz_io *io)
{
	branch_filter *f = d->filter;
	// One step decodes the whole block straight into the destination; the
	// words are filtered in place once its LZMA2 data has ended.
	uint64_t s = io->dst_pos;
	f->last_status = lzma2_decode(d->lzma2, io);
	if (f->last_status != XZS_STREAM_DONE)
		return xz_status(f->last_status);
	branch_filter_apply(f, io->dst, &s, io->dst_pos);
	return XZS_STREAM_DONE;
}
