/*
 * Runs the decoder on test input either step by step, as create, decode and free, or through
 * do_decompress with its error messages collected. Both ways first reset the one static heap, and
 * the message list is reached through a global pointer, so two runs must not overlap.
 */
#include "decode_helpers.h"

#include <string.h>

#include <memory>

const char kMsgMemory[] = "XZ decompressor ran out of memory";
const char kMsgNotXz[] = "Input is not in the XZ format (wrong magic bytes)";
const char kMsgUnsupported[] =
    "Input was encoded with settings that are not supported by this XZ decoder";
const char kMsgCorrupt[] = "XZ-compressed data is corrupt";
const char kMsgBug[] = "Bug in the XZ decompressor";

namespace {
alignas(16) uint8_t g_heap[64 * 1024];
// Points into the result being built by run_do_decompress and is null outside that call.
std::vector<std::string> *g_messages;
void record(const char *msg) { g_messages->push_back(msg); }
} // namespace

void use_test_heap()
{
	heap_start = reinterpret_cast<uint64_t>(g_heap);
	heap_end = heap_start + sizeof g_heap;
	heap_next = 0;
	heap_live = 0;
}

decode_result decode_stream(const bytes &stream, size_t dst_len)
{
	use_test_heap();
	crc32_build_table();
	std::unique_ptr<uint8_t[]> src(new uint8_t[stream.size() ? stream.size() : 1]);
	if (!stream.empty())
		memcpy(src.get(), stream.data(), stream.size());
	std::unique_ptr<uint8_t[]> dst(new uint8_t[dst_len ? dst_len : 1]);
	xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
	xz_io io{src.get(), 0, stream.size(), dst.get(), 0, dst_len};
	// A braced list is evaluated left to right, so the positions are read after the decode has
	// moved them.
	decode_result r{xz_stream_decode(d, &io), io.src_pos, io.dst_pos, {}};
	xz_decoder_free(d);
	r.out.assign(dst.get(), dst.get() + (r.status == XZS_STREAM_DONE ? io.dst_pos : 0));
	return r;
}

entry_result run_do_decompress(const uint8_t *input, int32_t in_len, uint8_t *output)
{
	use_test_heap();
	entry_result r;
	g_messages = &r.messages;
	r.ret = do_decompress(input, in_len, output, record);
	g_messages = nullptr;
	return r;
}
