// Single-call decoding entry and the decoder's bump heap.
//
// The decoder's three records come from a 64 KiB heap that the boot wrapper
// lays above its stack. Blocks are never reused one by one: the heap empties
// as a whole when every block handed out has been released, which is after
// every do_decompress call.
#include "xz/decompress_unxz.h"

#include "xz/branch_filter.h"
#include "xz/lzma2.h"
#include "xz/xz_stream.h"

extern "C" {
uint64_t heap_start;
uint64_t heap_end;
uint64_t heap_next;
int32_t heap_live;
}

namespace {

// No pointers in initialised data (the image does not relocate it), so the
// messages are returned from a switch.
const char *message_for(xz_status r)
{
	switch (r) {
	case XZS_NO_MEMORY:
		return "XZ decompressor ran out of memory";
	case XZS_NOT_XZ:
		return "Input is not in the XZ format (wrong magic bytes)";
	case XZS_UNSUPPORTED:
		return "Input was encoded with settings that are not supported by this XZ decoder";
	case XZS_CORRUPT:
	case XZS_STALLED:
		return "XZ-compressed data is corrupt";
	default:
		return "Bug in the XZ decompressor";
	}
}

} // namespace

void *heap_alloc(int32_t size)
{
	if (size < 0)
		return nullptr;
	if (heap_next == 0)
		heap_next = heap_start;
	const uint64_t p = (heap_next + 3) & ~uint64_t(3);
	const uint64_t e = p + uint64_t(size);
	if (heap_end != 0 && e >= heap_end)
		return nullptr;
	heap_next = e;
	heap_live++;
	return reinterpret_cast<void *>(p);
}

void heap_free(void *)
{
	heap_live--;
	if (heap_live == 0)
		heap_next = heap_start;
}

xz_decoder *xz_decoder_create(xz_call_mode mode, uint32_t dict_limit)
{
	// Only the single-call mode is built (the output buffer is the window);
	// a multi-call decoder cannot be had rather than misbehave later.
	if (mode != XZM_SINGLE_CALL)
		return nullptr;

	xz_decoder *d = static_cast<xz_decoder *>(heap_alloc(sizeof(xz_decoder)));
	if (d == nullptr)
		return nullptr;
	d->mode = mode;

	branch_filter *f = static_cast<branch_filter *>(heap_alloc(sizeof(branch_filter)));
	if (f == nullptr) {
		heap_free(d);
		return nullptr;
	}
	f->single_call = mode == XZM_SINGLE_CALL;

	lzma2_state *s = static_cast<lzma2_state *>(heap_alloc(sizeof(lzma2_state)));
	if (s == nullptr) {
		heap_free(f);
		heap_free(d);
		return nullptr;
	}
	s->dict.size_cap = dict_limit;
	s->dict.call_mode = mode;

	d->lzma2 = s;
	d->filter = f;
	xz_decoder_reset(d);
	return d;
}

void xz_decoder_free(xz_decoder *d)
{
	if (d == nullptr)
		return;
	if (d->lzma2->dict.call_mode != XZM_SINGLE_CALL && d->lzma2->dict.base != nullptr)
		heap_free(d->lzma2->dict.base);
	heap_free(d->lzma2);
	heap_free(d->filter);
	heap_free(d);
}

extern "C" int do_decompress(const uint8_t *input, int32_t in_len, uint8_t *output,
                             void (*error_callback)(const char *msg))
{
	crc32_build_table();

	xz_status r;
	if (input == nullptr || in_len < 0) {
		// A negative count would sign-extend to an input reaching to the
		// end of the address space; refuse it before anything is read.
		r = XZS_CORRUPT;
	} else {
		xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
		if (d == nullptr) {
			r = XZS_NO_MEMORY;
		} else {
			xz_io io;
			io.src = input;
			io.src_pos = 0;
			io.src_len = uint64_t(int64_t(in_len));
			io.dst = output;
			io.dst_pos = 0;
			io.dst_len = ~uint64_t(0);
			r = xz_stream_decode(d, &io);
			xz_decoder_free(d);
		}
	}

	if (r == XZS_STREAM_DONE)
		return 0;
	error_callback(message_for(r));
	return -1;
}
