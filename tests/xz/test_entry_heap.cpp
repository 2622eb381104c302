// The single-call entry (messages, return values, input bounds) and the
// decoder's bump heap.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "decode_helpers.h"
#include "xz/branch_filter.h"
#include "xz/lzma2.h"

namespace {

alignas(16) uint8_t heap_area[128 * 1024];

void set_heap(uint64_t size)
{
	heap_start = reinterpret_cast<uint64_t>(heap_area);
	heap_end = size ? heap_start + size : 0;
	heap_next = 0;
	heap_live = 0;
}

TEST(Heap, RequestsAndRelease)
{
	set_heap(64);
	// -1 bytes: null, nothing changes.
	EXPECT_EQ(heap_alloc(-1), nullptr);
	EXPECT_EQ(heap_next, 0u);
	EXPECT_EQ(heap_live, 0);

	// First block at heap_start; the next one starts on a 4-byte boundary.
	uint8_t *a = static_cast<uint8_t *>(heap_alloc(5));
	EXPECT_EQ(a, heap_area);
	uint8_t *b = static_cast<uint8_t *>(heap_alloc(0)); // current rounded address, counted
	EXPECT_EQ(b, heap_area + 8);
	EXPECT_EQ(heap_live, 2);

	// A block may end one byte before heap_end at most.
	EXPECT_EQ(heap_alloc(64 - 8), nullptr); // would end at heap_end
	EXPECT_EQ(heap_live, 2);
	uint8_t *c = static_cast<uint8_t *>(heap_alloc(64 - 8 - 1)); // smaller one fits
	EXPECT_EQ(c, heap_area + 8);
	EXPECT_EQ(heap_live, 3);
	EXPECT_EQ(heap_alloc(0), nullptr); // the last byte is never handed out

	// The heap empties only when every block is back.
	heap_free(a);
	heap_free(b);
	EXPECT_EQ(heap_next, heap_start + 63);
	heap_free(c);
	EXPECT_EQ(heap_live, 0);
	EXPECT_EQ(heap_next, heap_start);
	EXPECT_EQ(heap_alloc(60), heap_area);
}

TEST(Heap, UnboundedWhenEndIsZero)
{
	set_heap(0);
	EXPECT_NE(heap_alloc(100000), nullptr);
	EXPECT_NE(heap_alloc(0x7FFFFFFF), nullptr);
	EXPECT_EQ(heap_live, 2);
}

TEST(Heap, DecoderNeedsMoreThanItsRecords)
{
	const uint64_t sum = sizeof(xz_decoder) + sizeof(branch_filter) + sizeof(lzma2_state);
	ASSERT_EQ(sum % 4, 0u);
	EXPECT_LT(sum, 30u * 1024);

	set_heap(sum);
	EXPECT_EQ(xz_decoder_create(XZM_SINGLE_CALL, 0), nullptr);
	EXPECT_EQ(heap_live, 0); // what was taken was given back
	EXPECT_EQ(heap_next, heap_start);

	set_heap(sum + 1);
	xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(heap_live, 3);
	xz_decoder_free(d);
	EXPECT_EQ(heap_live, 0);
	EXPECT_EQ(heap_next, heap_start);
	xz_decoder_free(nullptr); // ignored
	EXPECT_EQ(heap_live, 0);
}

// Each failure class of the entry and its one message.
TEST(Entry, MessagesForEveryFailureClass)
{
	crc32_build_table();
	const bytes content = pattern_bytes(3000, 1);
	const bytes good = simple_stream(content, 1);

	bytes bad_magic = good;
	bad_magic[0] = 0xFE;
	bytes crc64 = good;
	crc64.erase(crc64.begin(), crc64.begin() + 12);
	const bytes h4 = stream_header(4);
	crc64.insert(crc64.begin(), h4.begin(), h4.end());
	bytes damaged = good;
	damaged[40] ^= 0x55;

	struct row {
		const char *name;
		bytes input;
		int32_t in_len; // -2: the whole input
		const char *message;
	};
	const row rows[] = {
	    {"valid", good, -2, nullptr},
	    {"wrong magic", bad_magic, -2, kMsgNotXz},
	    {"CRC-64 check", crc64, -2, kMsgUnsupported},
	    {"damaged data", damaged, -2, kMsgCorrupt},
	    {"input cut short", good, int32_t(good.size() - 1), kMsgCorrupt},
	    {"fewer than 12 bytes, wrong magic", bytes(11, 0x41), -2, kMsgCorrupt},
	    {"negative length", good, -1, kMsgCorrupt},
	    {"most negative length", good, INT32_MIN, kMsgCorrupt},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		std::vector<uint8_t> out(content.size() + 64, 0xEE);
		const int32_t len = r.in_len == -2 ? int32_t(r.input.size()) : r.in_len;
		const entry_result e = run_do_decompress(r.input.data(), len, out.data());
		if (r.message == nullptr) {
			EXPECT_EQ(e.ret, 0);
			EXPECT_TRUE(e.messages.empty());
			EXPECT_EQ(0, memcmp(out.data(), content.data(), content.size()));
		} else {
			EXPECT_EQ(e.ret, -1);
			ASSERT_EQ(e.messages.size(), 1u);
			EXPECT_EQ(e.messages[0], r.message);
		}
		EXPECT_EQ(heap_live, 0); // the heap is empty after every call
	}
}

TEST(Entry, OutOfMemoryMessage)
{
	const bytes good = simple_stream(pattern_bytes(100, 2), 1);
	uint8_t out[256];
	use_test_heap();
	heap_end = heap_start + 1024; // far too small for the decoder
	std::vector<std::string> msgs;
	static std::vector<std::string> *sink;
	sink = &msgs;
	const int ret = do_decompress(good.data(), int32_t(good.size()), out,
	                              [](const char *m) { sink->push_back(m); });
	EXPECT_EQ(ret, -1);
	ASSERT_EQ(msgs.size(), 1u);
	EXPECT_EQ(msgs[0], kMsgMemory);
	EXPECT_EQ(heap_live, 0);
}

// The payload as the image carries it: stream, then the 4-byte size word,
// with in_len covering both. The word lies in a page that cannot be read,
// so reading past the footer would crash the test.
TEST(Entry, BytesBehindTheStreamAreNeverRead)
{
	const bytes content = pattern_bytes(20000, 3);
	const bytes stream = simple_stream(content, 1, true);
	const long page = sysconf(_SC_PAGESIZE);
	const size_t span = (stream.size() / page + 2) * page;
	uint8_t *area = static_cast<uint8_t *>(
	    mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(area, MAP_FAILED);
	uint8_t *guard = area + span - page;
	ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
	uint8_t *at = guard - stream.size();
	memcpy(at, stream.data(), stream.size());

	std::vector<uint8_t> out(content.size());
	const entry_result e = run_do_decompress(at, int32_t(stream.size() + 4), out.data());
	EXPECT_EQ(e.ret, 0);
	EXPECT_TRUE(e.messages.empty());
	EXPECT_EQ(out, content);
	munmap(area, span);
}

TEST(Entry, TrailingDataAndSecondStreamIgnored)
{
	const bytes a = pattern_bytes(500, 4);
	bytes two = simple_stream(a, 1);
	append(two, simple_stream(pattern_bytes(700, 5), 1));
	std::vector<uint8_t> out(a.size() + 700);
	const entry_result e = run_do_decompress(two.data(), int32_t(two.size()), out.data());
	EXPECT_EQ(e.ret, 0);
	EXPECT_EQ(0, memcmp(out.data(), a.data(), a.size()));

	const decode_result r = decode_stream(two, out.size());
	EXPECT_EQ(r.status, XZS_STREAM_DONE);
	EXPECT_EQ(r.src_pos, simple_stream(a, 1).size());
	EXPECT_EQ(r.dst_pos, a.size());
}

} // namespace
