// Running the decoder under test on byte vectors.
#pragma once

#include <string>
#include <vector>

#include "xz/decompress_unxz.h"
#include "xz/xz_stream.h"
#include "xz_build.h"

// A 64 KiB decoder heap, as the boot wrapper gives it.
void use_test_heap();

struct decode_result {
	xz_status status;
	uint64_t src_pos;
	uint64_t dst_pos;
	bytes out; // the first dst_pos bytes of the output
};

// xz_stream_decode on a copy of stream in an exact-size buffer, output
// bounded by dst_len (an exact-size buffer too, so ASan sees overruns).
decode_result decode_stream(const bytes &stream, size_t dst_len);

// do_decompress with a recording error routine.
struct entry_result {
	int ret;
	std::vector<std::string> messages;
};
entry_result run_do_decompress(const uint8_t *input, int32_t in_len, uint8_t *output);

extern const char kMsgMemory[];
extern const char kMsgNotXz[];
extern const char kMsgUnsupported[];
extern const char kMsgCorrupt[];
extern const char kMsgBug[];
