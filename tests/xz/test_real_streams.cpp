// Real streams: from the xz command (made at build time), from liblzma in
// this test, and from the packer (on the arm64 kernel Image at build time,
// and on generated data here). Each decodes to exactly its input.
#include <gtest/gtest.h>
#include <lzma.h>
#include <string.h>

#include "decode_helpers.h"
#include "fake_hwdog.h"
#include "pack_stream.h"

namespace {

TEST(RealStreams, FromTheXzCommand)
{
	// Pairs "original|stream", listed by the build.
	const std::string list = XZ_CMD_STREAMS;
	size_t at = 0;
	int n = 0;
	while (at < list.size()) {
		size_t semi = list.find(';', at);
		if (semi == std::string::npos)
			semi = list.size();
		const std::string item = list.substr(at, semi - at);
		at = semi + 1;
		const std::string orig_path = item.substr(0, item.find('|'));
		const std::string stream_path = item.substr(item.find('|') + 1);
		SCOPED_TRACE(stream_path);
		const bytes orig = read_file(orig_path);
		const bytes s = read_file(stream_path);
		ASSERT_FALSE(orig.empty());
		ASSERT_FALSE(s.empty());
		const decode_result r = decode_stream(s, orig.size());
		EXPECT_EQ(r.status, XZS_STREAM_DONE);
		EXPECT_EQ(r.src_pos, s.size());
		EXPECT_TRUE(r.out == orig);
		n++;
	}
	EXPECT_GE(n, 8);
}

TEST(RealStreams, FromLiblzmaEncoders)
{
	const bytes data = pattern_bytes(600000, 77);
	struct row {
		uint32_t preset, lc, lp, pb;
		lzma_check check;
	};
	const row rows[] = {
	    {0, 3, 0, 2, LZMA_CHECK_CRC32}, {6, 0, 2, 2, LZMA_CHECK_NONE},
	    {9, 4, 0, 0, LZMA_CHECK_CRC32}, {6, 0, 4, 4, LZMA_CHECK_CRC32},
	    {3, 1, 3, 1, LZMA_CHECK_NONE},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message()
		             << r.preset << " lc" << r.lc << " lp" << r.lp << " pb" << r.pb);
		lzma_options_lzma opt;
		ASSERT_FALSE(lzma_lzma_preset(&opt, r.preset));
		opt.lc = r.lc;
		opt.lp = r.lp;
		opt.pb = r.pb;
		lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
		bytes out(data.size() + 100000);
		size_t pos = 0;
		ASSERT_EQ(lzma_stream_buffer_encode(f, r.check, nullptr, data.data(), data.size(),
		                                    out.data(), &pos, out.size()),
		          LZMA_OK);
		out.resize(pos);
		const decode_result d = decode_stream(out, data.size());
		EXPECT_EQ(d.status, XZS_STREAM_DONE);
		EXPECT_TRUE(d.out == data);
	}
}

TEST(RealStreams, PackerOnTheKernelImage)
{
	const bytes image = read_file(XZ_KERNEL_IMAGE);
	const bytes payload = read_file(XZ_KERNEL_PAYLOAD);
	ASSERT_GT(image.size(), 1000000u);
	ASSERT_GT(payload.size(), 100u);

	// The profile the image's decoder is built for.
	const uint8_t head[24] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00, 0x01, 0, 0, 0, 0,
	                          0x02, 0x01, 0x0A, 0x00, 0x21, 0x01, 26,   0x00, 0, 0, 0, 0};
	EXPECT_EQ(0, memcmp(payload.data(), head, 8));
	EXPECT_EQ(0, memcmp(payload.data() + 12, head + 12, 8));
	EXPECT_EQ(
	    ref_crc32(payload.data() + 12, 8),
	    uint32_t(payload[20] | payload[21] << 8 | payload[22] << 16 | uint32_t(payload[23]) << 24));
	const size_t n = payload.size();
	EXPECT_EQ(uint32_t(payload[n - 4] | payload[n - 3] << 8 | payload[n - 2] << 16 |
	                   uint32_t(payload[n - 1]) << 24),
	          image.size());
	EXPECT_EQ(payload[n - 6], 0x59);
	EXPECT_EQ(payload[n - 5], 0x5A);

	// Through the entry, as the boot wrapper calls it. The watchdog hook runs
	// six times per LZMA chunk, four times per stored chunk and once for
	// the end marker; the chunks are counted from their headers.
	int64_t want_calls = 0;
	for (size_t at = 24;;) {
		const uint8_t c = payload[at];
		want_calls += c == 0 ? 1 : c >= 0x80 ? 6 : 4;
		if (c == 0)
			break;
		if (c >= 0x80)
			at += 5 + (c >= 0xC0) + ((size_t(payload[at + 3]) << 8 | payload[at + 4]) + 1);
		else
			at += 3 + ((size_t(payload[at + 1]) << 8 | payload[at + 2]) + 1);
		ASSERT_LT(at, n);
	}
	std::vector<uint8_t> out(image.size());
	g_fake_hwdog = {};
	const entry_result e = run_do_decompress(payload.data(), int32_t(n), out.data());
	EXPECT_EQ(e.ret, 0);
	EXPECT_TRUE(e.messages.empty());
	EXPECT_TRUE(out == image);
	EXPECT_EQ(g_fake_hwdog.calls, want_calls);
	EXPECT_GT(want_calls, 6 * 100);

	// liblzma agrees that the container is sound (it cannot undo the
	// board's transform, so only the check and sizes are compared).
	uint64_t memlimit = UINT64_MAX;
	lzma_stream strm = LZMA_STREAM_INIT;
	lzma_index *idx = nullptr;
	size_t in_pos = n - 4 - 12;
	lzma_stream_flags flags;
	ASSERT_EQ(lzma_stream_footer_decode(&flags, payload.data() + n - 4 - 12), LZMA_OK);
	EXPECT_EQ(flags.check, LZMA_CHECK_CRC32);
	in_pos = n - 4 - 12 - flags.backward_size;
	ASSERT_EQ(
	    lzma_index_buffer_decode(&idx, &memlimit, nullptr, payload.data(), &in_pos, n - 4 - 12),
	    LZMA_OK);
	EXPECT_EQ(lzma_index_uncompressed_size(idx), image.size());
	EXPECT_EQ(lzma_index_block_count(idx), 1u);
	lzma_index_end(idx, nullptr);
	lzma_end(&strm);

	// Without the inverse transform the block check fails: taking the
	// filter out of the header leaves the transformed bytes.
	bytes plain = payload;
	plain.resize(n - 4);
	const uint8_t hdr[8] = {0x02, 0x00, 0x21, 0x01, 26, 0x00, 0x00, 0x00};
	memcpy(plain.data() + 12, hdr, 8);
	const uint32_t c = ref_crc32(hdr, 8);
	memcpy(plain.data() + 20, &c, 4);
	EXPECT_EQ(decode_stream(plain, image.size()).status, XZS_CORRUPT);
}

TEST(RealStreams, PackerOnGeneratedData)
{
	struct row {
		const char *name;
		bytes data;
	};
	bytes bl_words(70003);
	for (size_t i = 0; i < bl_words.size(); i++)
		bl_words[i] = uint8_t(i * 7);
	for (size_t i = 3; i < bl_words.size(); i += 4)
		bl_words[i] = (i / 4) % 3 == 0 ? 0x94 : (i / 4) % 3 == 1 ? 0x97 : 0x95;
	const row rows[] = {
	    {"one byte", {0x42}},
	    {"three bytes ending in 0x94", {1, 2, 0x94}},
	    {"one BL word", {16, 0, 0, 0x94}},
	    {"BL words and a tail", bl_words},
	    {"patterned", pattern_bytes(1u << 20, 5)},
	    {"zeros", bytes(3u << 20, 0)},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		bytes payload;
		std::string err;
		ASSERT_TRUE(pack_payload(r.data.data(), r.data.size(), pack_settings{}, payload, err))
		    << err;
		EXPECT_TRUE(verify_payload(payload, r.data.data(), r.data.size(), err)) << err;
		std::vector<uint8_t> out(r.data.size());
		const entry_result e = run_do_decompress(payload.data(), int32_t(payload.size()),
		                                         out.data());
		EXPECT_EQ(e.ret, 0);
		EXPECT_TRUE(out == r.data);
		// The transform is the board's: the reference forward transform
		// gives the same bytes the packer compressed.
		bytes a = r.data, b = r.data;
		branch_encode(a.data(), a.size());
		ref_branch_encode(b);
		EXPECT_TRUE(a == b);
	}
}

} // namespace
