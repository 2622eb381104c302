// The .xz container: headers, block header fields, sizes, padding, index,
// footer, variable-length integers and CRC-32.
#include <gtest/gtest.h>
#include <string.h>

#include "decode_helpers.h"
#include "xz/branch_filter.h"

namespace {

const bytes kContent = pattern_bytes(5000, 11);

// Pieces of a one-block stream that the tests put together, damaged or not.
struct parts {
	bytes header = stream_header(1);
	bytes block; // block header through the check
	// Holds the block's true sizes, so that a test can rebuild the index with one value changed
	// and the rest correct.
	block_record rec{};
	bytes index;
	bytes footer;
	bytes join() const
	{
		bytes s = header;
		append(s, block);
		append(s, index);
		append(s, footer);
		return s;
	}
};

// Builds the pieces in the order they depend on each other: the block yields its record, the
// record the index, and the index's size the footer. Changing one piece later does not update
// those after it. The lzma2 argument must decode to kContent, because the record and the check are
// made from kContent.
parts make_parts(const block_header_spec &h, uint8_t check = 1,
                 const bytes &lzma2 = lzma2_encode(kContent))
{
	parts p;
	p.header = stream_header(check);
	p.rec = add_block(p.block, block_header(h), lzma2, kContent, check);
	p.index = index_bytes({p.rec});
	p.footer = stream_footer(p.index.size(), check);
	return p;
}

// The 100 spare output bytes keep a lack of room from hiding the status under test, for instance
// when a block yields more than its header states.
xz_status status_of(const bytes &s) { return decode_stream(s, kContent.size() + 100).status; }

TEST(Crc32, StandardCheckValueAndContinuation)
{
	// The table must be built first, since its entries are read directly below.
	crc32_build_table();
	const uint8_t text[] = "123456789";
	EXPECT_EQ(crc32_update(text, 9, 0), 0xCBF43926u);
	// The finished CRC of the first four bytes is the start value for the other five, so the
	// caller does no inverting between pieces.
	EXPECT_EQ(crc32_update(text + 4, 5, crc32_update(text, 4, 0)), 0xCBF43926u);
	EXPECT_EQ(crc32_update(text, 0, 0), 0u);
	EXPECT_EQ(crc32_lut[1], 0x77073096u);
	EXPECT_EQ(crc32_lut[255], 0x2D02EF8Du);
	const bytes big = pattern_bytes(10007, 3); // odd length, all step widths
	// Cut 0 makes the inner call cover an empty range, which must hand back its start value 0.
	for (size_t cut : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(5003)})
		EXPECT_EQ(
		    crc32_update(big.data() + cut, big.size() - cut, crc32_update(big.data(), cut, 0)),
		    ref_crc32(big));
}

TEST(Container, ValidStreamsOfEachAcceptedProfile)
{
	struct row {
		const char *name;
		block_header_spec h;
		uint8_t check;
	};
	block_header_spec sizes = lzma2_only();
	const bytes l2 = lzma2_encode(kContent);
	// Bit 6 announces a compressed size and bit 7 an uncompressed one; the low two bits stay 0 for
	// a single filter.
	sizes.flags = 0xC0;
	sizes.has_compressed = sizes.has_uncompressed = true;
	sizes.compressed = l2.size();
	sizes.uncompressed = kContent.size();
	block_header_spec big_header = lzma2_only();
	// The size byte counts four-byte units less one, so 255 gives (255 + 1) * 4 = 1024.
	big_header.size = 1024; // the largest size byte announces
	// Byte 39 states a dictionary of 3 GiB. It must be accepted although the test heap has only 64
	// KiB, so the stated size must not be allocated.
	block_header_spec dict39 = lzma2_only(39);
	const row rows[] = {
	    {"crc32", lzma2_only(), 1},        {"no check", lzma2_only(), 0},
	    {"both sizes stated", sizes, 1},   {"1024-byte header", big_header, 1},
	    {"dictionary byte 39", dict39, 1},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		const bytes s = make_parts(r.h, r.check, l2).join();
		// The output buffer has exactly the content's size: success must not depend on spare room,
		// and the whole stream must be consumed.
		const decode_result d = decode_stream(s, kContent.size());
		EXPECT_EQ(d.status, XZS_STREAM_DONE);
		EXPECT_EQ(d.src_pos, s.size());
		EXPECT_EQ(d.out, kContent);
	}
}

TEST(Container, StreamHeader)
{
	// The rest of a valid stream without its 12-byte header, so that the rows differ in the header
	// alone.
	const bytes body = [] {
		bytes s = make_parts(lzma2_only()).join();
		return bytes(s.begin() + 12, s.end());
	}();
	struct row {
		const char *name;
		bytes header;
		xz_status want;
	};
	bytes magic = stream_header(1);
	// This is the last of the six magic bytes, so a comparison that stops early would miss it.
	magic[5] = 0x01;
	const row rows[] = {
	    {"wrong magic", magic, XZS_NOT_XZ},
	    {"flag CRC damaged", stream_header(1, 0, true), XZS_CORRUPT},
	    // CRC first: unsupported values behind a damaged CRC read as corrupt.
	    {"CRC-64 with damaged CRC", stream_header(4, 0, true), XZS_CORRUPT},
	    {"CRC-64", stream_header(4), XZS_UNSUPPORTED},
	    {"SHA-256", stream_header(10), XZS_UNSUPPORTED},
	    {"reserved check type 2", stream_header(2), XZS_UNSUPPORTED},
	    {"first flag byte not 0", stream_header(1, 0x01), XZS_UNSUPPORTED},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		bytes s = r.header;
		append(s, body);
		EXPECT_EQ(status_of(s), r.want);
	}
	// Fewer than 12 bytes: never complete, so corrupt even with a wrong magic.
	EXPECT_EQ(status_of(bytes(11, 0)), XZS_CORRUPT);
	EXPECT_EQ(status_of(bytes()), XZS_CORRUPT);
	const bytes h = stream_header(1);
	EXPECT_EQ(status_of(bytes(h.begin(), h.begin() + 11)), XZS_CORRUPT);
}

TEST(Container, BlockHeaderFields)
{
	struct row {
		const char *name;
		block_header_spec h;
		xz_status want;
	};
	// Takes the filter records as raw bytes: an ID, the number of property bytes, then the
	// properties. {0x21, 0x01, 20} is LZMA2 with the one dictionary byte 20, and {0x0A, 0x00} is
	// the branch filter without properties.
	auto with = [](uint8_t flags, bytes filters) {
		block_header_spec h;
		h.flags = flags;
		h.filters = std::move(filters);
		return h;
	};
	// The filter ID 0x04 alone would read as unsupported; the damaged CRC must win, because header
	// fields mean nothing until the CRC has matched.
	block_header_spec bad_crc_unsupported = with(0x00, {0x04, 0x00, 0x21, 0x01, 20});
	bad_crc_unsupported.bad_crc = true;
	block_header_spec pad = lzma2_only();
	// Sixteen bytes less four of CRC and five for size, flags and the LZMA2 record leave seven
	// bytes of padding.
	pad.size = 16;
	pad.pad = 0x01;
	// The record claims one property byte, but size, flags, ID and count already fill the four
	// bytes, so the dictionary byte would come out of the CRC.
	block_header_spec short_header = with(0x00, {0x21, 0x01});
	short_header.size = 8; // size byte 1: four bytes before the CRC
	block_header_spec one_left = with(0x40, {});
	one_left.has_compressed = true;
	one_left.compressed = 5;
	one_left.size = 8; // after the size, one byte for the LZMA2 record
	// Flag 0x41 keeps the compressed size and asks for two filters. The same lack of room is now
	// met at the branch filter's record, where the expected result is unsupported instead of
	// corrupt.
	block_header_spec one_left_branch = one_left;
	one_left_branch.flags = 0x41;
	const row rows[] = {
	    {"LZMA2 alone", lzma2_only(), XZS_STREAM_DONE},
	    {"header CRC damaged",
	     [] {
		     auto h = lzma2_only();
		     h.bad_crc = true;
		     return h;
	     }(),
	     XZS_CORRUPT},
	    {"unsupported filter behind a damaged CRC", bad_crc_unsupported, XZS_CORRUPT},
	    {"three filters", with(0x02, {0x0A, 0x00, 0x0A, 0x00, 0x21, 0x01, 20}), XZS_UNSUPPORTED},
	    {"four filters", with(0x03, {0x0A, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x21, 0x01, 20}),
	     XZS_UNSUPPORTED},
	    {"reserved flag bit 5", with(0x20, {0x21, 0x01, 20}), XZS_UNSUPPORTED},
	    {"reserved flag bit 1", with(0x02, {0x21, 0x01, 20}), XZS_UNSUPPORTED},
	    {"branch filter with properties", with(0x01, {0x0A, 0x01, 0x00, 0x21, 0x01, 20}),
	     XZS_UNSUPPORTED},
	    {"other first filter", with(0x01, {0x04, 0x00, 0x21, 0x01, 20}), XZS_UNSUPPORTED},
	    {"LZMA2 not last", with(0x01, {0x21, 0x01, 20, 0x0A, 0x00}), XZS_UNSUPPORTED},
	    {"other filter alone", with(0x00, {0x03, 0x01, 20}), XZS_UNSUPPORTED},
	    {"LZMA2 with two property bytes", with(0x00, {0x21, 0x02, 20, 0}), XZS_UNSUPPORTED},
	    {"dictionary byte 40", lzma2_only(40), XZS_UNSUPPORTED},
	    {"non-zero header padding", pad, XZS_UNSUPPORTED},
	    {"no room for the dictionary byte", short_header, XZS_CORRUPT},
	    {"no room for the LZMA2 record", one_left, XZS_CORRUPT},
	    {"no room for the branch filter record", one_left_branch, XZS_UNSUPPORTED},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		// The block, index and footer around the tested header are built to agree with each other,
		// so a failure comes from the header fields.
		bytes s = stream_header(1);
		const block_record rec = add_block(s, block_header(r.h), lzma2_encode(kContent), kContent,
		                                   1);
		const bytes idx = index_bytes({rec});
		append(s, idx);
		append(s, stream_footer(idx.size(), 1));
		EXPECT_EQ(status_of(s), r.want);
	}
}

TEST(Container, StatedSizesAreEnforced)
{
	const bytes l2 = lzma2_encode(kContent);
	struct row {
		const char *name;
		uint8_t flags;
		uint64_t compressed, uncompressed;
		xz_status want;
	};
	// The index still carries the true sizes, since make_parts takes them from the data. Only the
	// header's claim is off, by one byte either way: 4999 or 5001 for content of 5000.
	const row rows[] = {
	    {"exact sizes", 0xC0, l2.size(), kContent.size(), XZS_STREAM_DONE},
	    {"uncompressed smaller", 0x80, 0, kContent.size() - 1, XZS_CORRUPT},
	    {"uncompressed larger", 0x80, 0, kContent.size() + 1, XZS_CORRUPT},
	    {"compressed smaller", 0x40, l2.size() - 1, 0, XZS_CORRUPT},
	    {"compressed larger", 0x40, l2.size() + 1, 0, XZS_CORRUPT},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		block_header_spec h = lzma2_only();
		h.flags = r.flags;
		// A size of 0 in a row is a placeholder; the flag bits decide whether the header states
		// that size at all.
		h.has_compressed = r.flags & 0x40;
		h.compressed = r.compressed;
		h.has_uncompressed = r.flags & 0x80;
		h.uncompressed = r.uncompressed;
		EXPECT_EQ(status_of(make_parts(h, 1, l2).join()), r.want);
	}
}

TEST(Container, PaddingCheckIndexAndFooter)
{
	struct row {
		const char *name;
		// Gets a complete valid stream and spoils one thing in it. Where a row replaces the index
		// it keeps the checksums right, so that the intended rule rejects the stream and not a CRC
		// before it.
		void (*damage)(parts &);
		xz_status want;
	};
	const row rows[] = {
	    {"untouched", [](parts &) {}, XZS_STREAM_DONE},
	    {"block check wrong", [](parts &p) { p.block[p.block.size() - 2] ^= 1; }, XZS_CORRUPT},
	    {"record count 2",
	     [](parts &p) {
		     p.index = index_bytes({p.rec, p.rec});
		     // The longer index needs a new footer; otherwise the backward size would be wrong too
		     // and could hide a missing count check.
		     p.footer = stream_footer(p.index.size(), 1);
	     },
	     XZS_CORRUPT},
	    {"record count 0",
	     [](parts &p) {
		     p.index = index_bytes({});
		     p.footer = stream_footer(p.index.size(), 1);
	     },
	     XZS_CORRUPT},
	    {"unpadded size off by one",
	     [](parts &p) {
		     p.index = index_bytes({{p.rec.unpadded + 1, p.rec.uncompressed}});
		     p.footer = stream_footer(p.index.size(), 1);
	     },
	     XZS_CORRUPT},
	    {"uncompressed size off by one",
	     [](parts &p) {
		     p.index = index_bytes({{p.rec.unpadded, p.rec.uncompressed - 1}});
		     p.footer = stream_footer(p.index.size(), 1);
	     },
	     XZS_CORRUPT},
	    {"index CRC wrong", [](parts &p) { p.index.back() ^= 0x80; }, XZS_CORRUPT},
	    {"index padding not zero",
	     [](parts &p) {
		     // Records 1 + varints; padding sits before the 4 CRC bytes.
		     bytes x = {0x00};
		     put_varint(x, 1);
		     put_varint(x, p.rec.unpadded);
		     put_varint(x, p.rec.uncompressed);
		     // Without this the padding loop might add nothing, and the row would test a valid
		     // index.
		     ASSERT_NE(x.size() % 4, 0u);
		     while (x.size() % 4)
			     x.push_back(0x01);
		     // The CRC covers the bad padding, so only the rule that padding is zero can reject
		     // this index.
		     put_le32(x, ref_crc32(x));
		     p.index = x;
	     },
	     XZS_CORRUPT},
	    {"backward size off by one",
	     [](parts &p) { p.footer = stream_footer(p.index.size() + 4, 1); }, XZS_CORRUPT},
	    {"footer flags differ from the header",
	     [](parts &p) { p.footer = stream_footer(p.index.size(), 0); }, XZS_CORRUPT},
	    {"footer CRC wrong", [](parts &p) { p.footer[0] ^= 1; }, XZS_CORRUPT},
	    {"footer magic wrong", [](parts &p) { p.footer[11] = 0x5B; }, XZS_CORRUPT},
	    {"footer reserved flag byte",
	     [](parts &p) {
		     bytes t;
		     // The backward size is stored as four-byte units less one: an index of 20 bytes is
		     // written as 4.
		     put_le32(t, uint32_t(p.index.size() / 4 - 1));
		     // The first flag byte must be 0 and is 1 here; the second, check type 1, matches the
		     // header. The CRC below is computed over both.
		     t.push_back(1);
		     t.push_back(1);
		     bytes f;
		     put_le32(f, ref_crc32(t));
		     append(f, t);
		     f.push_back(0x59);
		     f.push_back(0x5A);
		     p.footer = f;
	     },
	     XZS_CORRUPT},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		// Each row damages a fresh stream, so damage does not add up from row to row.
		parts p = make_parts(lzma2_only());
		r.damage(p);
		EXPECT_EQ(status_of(p.join()), r.want);
	}
}

TEST(Container, BlockPaddingMustBeZero)
{
	// LZMA2 data of stored chunks whose length is not a multiple of 4.
	const bytes l2 = lzma2_stored(kContent, 4999); // 3 + 4999 + 3 + 1 + 1 bytes
	ASSERT_NE(l2.size() % 4, 0u);
	parts p = make_parts(lzma2_only(), 1, l2);
	EXPECT_EQ(status_of(p.join()), XZS_STREAM_DONE);
	// The 5007 bytes of LZMA2 data leave a remainder of 3, so a single padding byte follows them.
	// It sits right behind the header and the data, and the unchanged stream is decoded first to
	// show that the later failure comes from this byte.
	const size_t pad_at = block_header(lzma2_only()).size() + l2.size();
	p.block[pad_at] = 0x01;
	EXPECT_EQ(status_of(p.join()), XZS_CORRUPT);
}

TEST(Container, NoBlocksAndSeveralBlocks)
{
	// A stream header, an index with no records and a footer form a valid stream that decodes to
	// nothing.
	bytes empty = stream_header(1);
	const bytes idx0 = index_bytes({});
	append(empty, idx0);
	append(empty, stream_footer(idx0.size(), 1));
	const decode_result e = decode_stream(empty, 16);
	EXPECT_EQ(e.status, XZS_STREAM_DONE);
	EXPECT_EQ(e.dst_pos, 0u);

	// Three blocks, the second with the branch filter and no check type.
	for (uint8_t check : {uint8_t(0), uint8_t(1)}) {
		SCOPED_TRACE(int(check));
		bytes s = stream_header(check);
		bytes all;
		std::vector<block_record> recs;
		for (int b = 0; b < 3; b++) {
			// The lengths 3001, 4001 and 5001 make the later blocks start at unaligned output
			// offsets. The second lands at 3001, while its filter was applied with the block's own
			// start as position 0.
			const bytes c = pattern_bytes(3001 + b * 1000, 20 + b);
			bytes f = c;
			if (b == 1)
				ref_branch_encode(f);
			// The data is filtered before LZMA2, but the record and the check are made from the
			// unfiltered content, which is what the decoder must put out.
			recs.push_back(add_block(s, block_header(b == 1 ? with_branch() : lzma2_only()),
			                         lzma2_encode(f), c, check));
			append(all, c);
		}
		const bytes idx = index_bytes(recs);
		append(s, idx);
		append(s, stream_footer(idx.size(), check));
		const decode_result d = decode_stream(s, all.size());
		EXPECT_EQ(d.status, XZS_STREAM_DONE);
		EXPECT_EQ(d.out, all);
	}
}

TEST(Container, ShortInputAndShortOutput)
{
	const bytes s = make_parts(lzma2_only()).join();
	// Cut anywhere: corrupt, positions put back.
	for (size_t cut : {size_t(12), size_t(13), size_t(24), size_t(30), s.size() / 2, s.size() - 13,
	                   s.size() - 1}) {
		SCOPED_TRACE(cut);
		// The output has full room, so only the missing input can fail. A cut at 12 leaves just
		// the stream header, and s.size() - 13 drops the 12-byte footer and the index's last byte.
		const decode_result d = decode_stream(bytes(s.begin(), s.begin() + long(cut)),
		                                      kContent.size());
		EXPECT_EQ(d.status, XZS_CORRUPT);
		EXPECT_EQ(d.src_pos, 0u);
		EXPECT_EQ(d.dst_pos, 0u);
	}
	// Output one byte short: stalled, positions put back.
	const decode_result d = decode_stream(s, kContent.size() - 1);
	// Lack of output room has a status of its own, so a caller can tell it from damaged input.
	EXPECT_EQ(d.status, XZS_STALLED);
	EXPECT_EQ(d.src_pos, 0u);
	EXPECT_EQ(d.dst_pos, 0u);
}

TEST(Varint, Limits)
{
	struct row {
		const char *name;
		bytes in;
		xz_status want;
		uint64_t value;
		uint64_t consumed;
	};
	// Each byte carries seven bits, lowest group first, and bit 7 says that more follow: 0x2C + 2
	// * 128 = 300. Nine bytes hold 63 bits, the longest form allowed, so a ninth byte with bit 7
	// set is refused without reading the tenth.
	const row rows[] = {
	    {"one byte", {0x05}, XZS_STREAM_DONE, 5, 1},
	    {"single zero", {0x00}, XZS_STREAM_DONE, 0, 1},
	    {"two bytes", {0x80 | 0x2C, 0x02}, XZS_STREAM_DONE, 300, 2},
	    {"superfluous zero final byte", {0x81, 0x00}, XZS_CORRUPT, 0, 2},
	    {"nine bytes, last clear",
	     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
	     XZS_STREAM_DONE,
	     0x7FFFFFFFFFFFFFFFull,
	     9},
	    {"ninth byte with bit 7 set",
	     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
	     XZS_CORRUPT,
	     0,
	     9},
	    {"cut after a continuation byte", {0x80}, XZS_CONTINUE, 0, 1},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		// The decoder is created directly here, not through decode_stream, so the heap has to be
		// set up first.
		use_test_heap();
		// A new decoder for each row, because a number cut short leaves its partial value and
		// shift behind.
		xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
		uint64_t pos = 0;
		EXPECT_EQ(xz_read_varint(d, r.in.data(), &pos, r.in.size()), r.want);
		EXPECT_EQ(pos, r.consumed);
		if (r.want == XZS_STREAM_DONE) {
			EXPECT_EQ(d->varint_value, r.value);
			// The shift must be back at 0, or the next number read with this decoder would start
			// at the wrong bit.
			EXPECT_EQ(d->varint_shift, 0u);
		}
		xz_decoder_free(d);
	}
}

TEST(Varint, InsideTheIndexAndBlockHeader)
{
	parts p = make_parts(lzma2_only());
	// Record count written as 0x81 0x00: a superfluous zero byte.
	bytes x = {0x00, 0x81, 0x00};
	// 0x81 0x00 still means 1, the right count, and the sizes, CRC and footer all fit. Only the
	// overlong form is left to reject.
	put_varint(x, p.rec.unpadded);
	put_varint(x, p.rec.uncompressed);
	while (x.size() % 4)
		x.push_back(0);
	put_le32(x, ref_crc32(x));
	p.index = x;
	p.footer = stream_footer(x.size(), 1);
	EXPECT_EQ(status_of(p.join()), XZS_CORRUPT);

	// A stated size running into the end of the header bytes.
	block_header_spec h;
	h.flags = 0x40;
	// These bytes stand where the size announced by bit 6 is read, and with bit 7 set in each of
	// them none ends the number.
	h.filters = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
	EXPECT_EQ(status_of(make_parts(h).join()), XZS_CORRUPT);
}

} // namespace
