// Random-seed and TPM event-log configuration tables for the kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_firmware.h"

#include "efi/random_seed.h"
#include "efi/stub_state.h"
#include "efi/tpm_event_log.h"

using fakefw::FakeFirmware;

namespace {

// Checks the two configuration tables handed to the kernel by running install_random_seed and
// install_tpm_event_log on a FakeFirmware and reading the installed bytes back. The seed tests
// plant an RNG and perhaps an earlier seed table, then follow both records through merging, wiping
// and freeing. The TPM tests build event logs byte by byte, give the fake TCG2 protocol the
// addresses of the first and last events, and compare the copied log. The fake reads the logs in
// place, so those vectors must not reallocate once an address has been taken.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// ---- random seed ---------------------------------------------------------

uint8_t *earlier_table(FakeFirmware &fw, uint32_t seed_size, size_t stored)
{
	void *p;
	// The record is a 4-byte size followed by the seed. The size claimed and the bytes stored are
	// separate, so a record can claim more than it holds.
	EXPECT_EQ(fw.default_allocate_pool(EfiACPIReclaimMemory, 4 + stored, &p), EFI_SUCCESS);
	uint8_t *t = static_cast<uint8_t *>(p);
	std::memcpy(t, &seed_size, 4);
	// Each seed byte has its top bit set, so it can be confused neither with a wiped zero nor with
	// a fresh byte, the highest of which is 0x55.
	for (size_t i = 0; i < stored; i++)
		t[4 + i] = static_cast<uint8_t>(0x80 | (i & 0x7f));
	fw.add_table(LINUX_EFI_RANDOM_SEED_TABLE_GUID, t);
	return t;
}

// The expected seed repeats these five bytes, so byte 5 is 0x11 again. None is zero, which makes
// an unfilled byte visible.
const std::vector<uint8_t> fresh = {0x11, 0x22, 0x33, 0x44, 0x55};

TEST(RandomSeed, FreshSeedAlone)
{
	FakeFirmware fw;
	fakefw::FakeRng *rng = fw.add_rng();
	rng->bytes = fresh;
	install_random_seed();
	const uint8_t *t = static_cast<const uint8_t *>(fw.table(LINUX_EFI_RANDOM_SEED_TABLE_GUID));
	ASSERT_NE(t, nullptr);
	auto &blk = fw.pool.at(reinterpret_cast<uintptr_t>(t));
	// 4 bytes of size plus 32 of seed. The size field counts the seed alone.
	EXPECT_EQ(blk.size, 36u);
	EXPECT_EQ(blk.type, EfiACPIReclaimMemory);
	EXPECT_EQ(le32(t), 32u);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(t[4 + i], fresh[i % 5]) << i;
	EXPECT_EQ(rng->calls, (std::vector<std::string>{"raw"}));
	EXPECT_EQ(rng->lengths, (std::vector<UINTN>{32}));
	EXPECT_EQ(fw.console(), u"");
}

// merged is the number of earlier bytes expected behind the 32 fresh ones, and 0 if the earlier
// seed is left out.
struct MergeCase {
	const char *name;
	uint32_t earlier_size;
	uint32_t merged; // n
	bool earlier_freed;
};

TEST(RandomSeed, MergesEarlierSeedOfAtMost512Bytes)
{
	const MergeCase cases[] = {
	    {"512 bytes merged", 512, 512, true},    {"1 byte merged", 1, 1, true},
	    {"513 bytes not merged", 513, 0, false}, {"huge size not merged", 0xffffffff, 0, false},
	    {"empty earlier seed", 0, 0, false},
	};
	for (const MergeCase &c : cases) {
		FakeFirmware fw;
		fw.add_rng()->bytes = fresh;
		// The record that claims 0xffffffff bytes really holds 600, so the claimed size must be
		// checked before anything is read by it.
		size_t stored = c.earlier_size > 600 ? 600 : c.earlier_size;
		uint8_t *old = earlier_table(fw, c.earlier_size, stored);
		// Copied beforehand because a merged record is wiped and freed during the call.
		std::vector<uint8_t> old_copy(old, old + 4 + stored);

		install_random_seed();

		const uint8_t *t = static_cast<const uint8_t *>(fw.table(LINUX_EFI_RANDOM_SEED_TABLE_GUID));
		ASSERT_NE(t, nullptr) << c.name;
		ASSERT_NE(t, old) << c.name;
		EXPECT_EQ(fw.st.NumberOfTableEntries, 1u) << c.name; // replaced, not added
		EXPECT_EQ(fw.pool.at(reinterpret_cast<uintptr_t>(t)).size, 36u + c.merged) << c.name;
		EXPECT_EQ(le32(t), 32u + c.merged) << c.name;
		for (int i = 0; i < 32; i++)
			EXPECT_EQ(t[4 + i], fresh[i % 5]) << c.name;
		// The fresh seed fills bytes 4 to 35, so the earlier one starts at 36.
		for (uint32_t i = 0; i < c.merged; i++)
			ASSERT_EQ(t[36 + i], old_copy[4 + i]) << c.name << " " << i;

		if (c.earlier_freed) {
			ASSERT_EQ(fw.freed_pool.size(), 1u) << c.name;
			// The fake keeps the contents of a freed block, which makes it possible to see that
			// the seed was wiped before it went back.
			const auto &f = fw.freed_pool[0];
			EXPECT_EQ(f.addr, reinterpret_cast<uintptr_t>(old)) << c.name;
			EXPECT_EQ(le32(f.bytes.data()), c.earlier_size) << c.name; // seed_size stays
			for (size_t i = 4; i < f.bytes.size(); i++)
				ASSERT_EQ(f.bytes[i], 0) << c.name << ": seed byte " << i << " not wiped";
		} else {
			// An earlier record that was not merged is neither wiped nor freed, though the table
			// entry now points to the new one.
			EXPECT_TRUE(fw.freed_pool.empty()) << c.name;
			EXPECT_EQ(std::vector<uint8_t>(old, old + 4 + stored), old_copy)
			    << c.name << ": earlier table changed";
		}
		EXPECT_EQ(fw.console(), u"") << c.name;
	}
}

TEST(RandomSeed, ProviderWithoutRawAlgorithmIsAskedForItsDefault)
{
	FakeFirmware fw;
	fakefw::FakeRng *rng = fw.add_rng();
	// The raw request is refused as such, which must lead to a second request that names no
	// algorithm. A device error, tested below, must not.
	rng->refuse_raw = true;
	install_random_seed();
	EXPECT_EQ(rng->calls, (std::vector<std::string>{"raw", "default"}));
	EXPECT_NE(fw.table(LINUX_EFI_RANDOM_SEED_TABLE_GUID), nullptr);
}

struct SeedFailCase {
	const char *name;
	bool earlier;
	int fail; // 0 RNG error, 1 default algorithm fails too, 2 installation, 3 allocation
	const char *console;
	std::vector<std::string> rng_calls;
};

// The new record is allocated before the RNG is asked, so an allocation failure leaves rng_calls
// empty. Whatever goes wrong, the earlier table must stay installed and unchanged.
TEST(RandomSeed, FailuresWipeAndKeepTheEarlierSeed)
{
	const std::string obtain = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
	const std::string alloc = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
	const std::string retain = "EFI stub: WARNING: Retaining bootloader-supplied seed only";
	const std::vector<std::string> raw = {"raw"};
	const SeedFailCase cases[] = {
	    {"RNG error, no earlier", false, 0, "", raw},
	    {"RNG error, earlier kept", true, 0, "", raw},
	    {"default algorithm fails too", true, 1, "", {"raw", "default"}},
	    {"installation fails", true, 2, "", raw},
	    {"installation fails, no earlier", false, 2, "", raw},
	    {"allocation fails", true, 3, "", {}},
	    {"allocation fails, no earlier", false, 3, "", {}},
	};
	for (const SeedFailCase &c : cases) {
		FakeFirmware fw;
		fakefw::FakeRng *rng = fw.add_rng();
		uint8_t *old = c.earlier ? earlier_table(fw, 16, 16) : nullptr;
		std::vector<uint8_t> old_copy;
		if (old)
			old_copy.assign(old, old + 20);
		if (c.fail == 0)
			rng->status = EFI_DEVICE_ERROR;
		if (c.fail == 1) {
			rng->refuse_raw = true;
			rng->status = EFI_DEVICE_ERROR;
		}
		if (c.fail == 2)
			fw.install_table_status = EFI_OUT_OF_RESOURCES;
		// Armed only after the earlier table exists, so the first allocation to fail is the one
		// for the new record.
		if (c.fail == 3)
			fw.fail_pool_after(0);

		install_random_seed();

		// A failed installation gives the same message as a failed RNG. Only allocation has its
		// own, and the note about the retained seed appears only if there was an earlier one.
		std::string want = (c.fail == 3 ? alloc : obtain) + (c.earlier ? retain : "");
		EXPECT_EQ(fw.console_ascii(), want) << c.name;
		EXPECT_EQ(rng->calls, c.rng_calls) << c.name;
		EXPECT_EQ(fw.table(LINUX_EFI_RANDOM_SEED_TABLE_GUID), old) << c.name;
		if (old)
			EXPECT_EQ(std::vector<uint8_t>(old, old + 20), old_copy) << c.name;
		if (c.fail != 3) {
			// the new record went back to the firmware, all zeros
			ASSERT_EQ(fw.freed_pool.size(), 1u) << c.name;
			const auto &f = fw.freed_pool[0];
			// Room for the earlier seed is part of the allocation from the start: 36 + 16 = 52
			// bytes are wiped even if the RNG failed before any merging.
			EXPECT_EQ(f.bytes.size(), 36u + (c.earlier ? 16 : 0)) << c.name;
			for (uint8_t b : f.bytes)
				ASSERT_EQ(b, 0) << c.name;
		}
		// The one block that may remain is the earlier table.
		EXPECT_EQ(fw.live_pool_blocks(), c.earlier ? 1u : 0u) << c.name;
	}
}

// Without an RNG protocol there is no allocation and no warning, unlike a protocol that is there
// but fails.
TEST(RandomSeed, NoProviderLeavesEverythingAlone)
{
	FakeFirmware fw;
	uint8_t *old = earlier_table(fw, 8, 8);
	install_random_seed();
	EXPECT_EQ(fw.table(LINUX_EFI_RANDOM_SEED_TABLE_GUID), old);
	EXPECT_EQ(fw.count("AllocatePool"), 0u);
	EXPECT_EQ(fw.console(), u"");
}

// ---- TPM event log --------------------------------------------------------------

constexpr uint16_t SHA1 = 0x0004, SHA256 = 0x000b;

struct Alg {
	uint16_t id, size;
};

// Writes the low byte first whatever the host's byte order, matching le32.
void put32(std::vector<uint8_t> &v, uint32_t x)
{
	for (int i = 0; i < 4; i++)
		v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put16(std::vector<uint8_t> &v, uint16_t x)
{
	v.push_back(static_cast<uint8_t>(x));
	v.push_back(static_cast<uint8_t>(x >> 8));
}

// TCG 1.2 event: PCRIndex, EventType, SHA-1 digest, EventSize, data.
size_t add_tcg12_event(std::vector<uint8_t> &log, uint32_t pcr, uint32_t type,
                       const std::vector<uint8_t> &data, uint8_t digest_byte = 0xd1)
{
	// Returns an offset rather than a pointer, because appending can move the vector's storage.
	size_t at = log.size();
	put32(log, pcr);
	put32(log, type);
	// With the 20-byte digest the header is 4 + 4 + 20 + 4 = 32 bytes before the data.
	log.insert(log.end(), 20, digest_byte);
	put32(log, static_cast<uint32_t>(data.size()));
	log.insert(log.end(), data.begin(), data.end());
	return at;
}

size_t add_spec_id_event(std::vector<uint8_t> &log, const std::vector<Alg> &algs)
{
	std::vector<uint8_t> d;
	// The 15 characters and the closing zero fill the 16 bytes exactly.
	const char sig[16] = "Spec ID Event03";
	d.insert(d.end(), sig, sig + 16);
	put32(d, 0);                     // platform class
	d.insert(d.end(), {0, 2, 0, 2}); // version minor, major, errata, uintn size
	put32(d, static_cast<uint32_t>(algs.size()));
	// This list is where a reader learns the digest sizes. The later events carry only the
	// algorithm ids.
	for (const Alg &a : algs) {
		put16(d, a.id);
		put16(d, a.size);
	}
	d.push_back(0); // vendor info size
	return add_tcg12_event(log, 0, 3, d, 0);
}

// Crypto-agile event: PCRIndex, EventType, digest count, {id, digest}..., EventSize, data.
size_t add_agile_event(std::vector<uint8_t> &log, uint32_t type, const std::vector<Alg> &algs,
                       size_t data_bytes)
{
	size_t at = log.size();
	put32(log, 7);
	put32(log, type);
	put32(log, static_cast<uint32_t>(algs.size()));
	for (const Alg &a : algs) {
		put16(log, a.id);
		// The digest's length is not stored with it, so an id missing from the Spec ID list makes
		// the rest of the event unreadable.
		log.insert(log.end(), a.size, 0xee);
	}
	put32(log, static_cast<uint32_t>(data_bytes));
	for (size_t i = 0; i < data_bytes; i++)
		log.push_back(static_cast<uint8_t>(i));
	return at;
}

// The installed record holds log_size at byte 0, final_events_size at 4, format at 8 and the log
// from 9.
struct Record {
	uint32_t log_size, final_events_size;
	uint8_t format;
	std::vector<uint8_t> bytes; // log_size bytes from byte 9
	size_t allocation;
};

// Returns false if no table is installed. Otherwise it also checks the memory type and the
// padding, so each caller gets those checks too.
bool installed_record(FakeFirmware &fw, Record *r)
{
	const uint8_t *t = static_cast<const uint8_t *>(fw.table(LINUX_EFI_TPM_EVENT_LOG_GUID));
	if (t == nullptr)
		return false;
	r->log_size = le32(t);
	r->final_events_size = le32(t + 4);
	r->format = t[8];
	r->bytes.assign(t + 9, t + 9 + r->log_size);
	// The allocation is the log plus 12 bytes while the log starts at byte 9, so 3 bytes are left
	// at the end. They must be zero and not stale pool contents.
	r->allocation = fw.pool.at(reinterpret_cast<uintptr_t>(t)).size;
	EXPECT_EQ(fw.pool.at(reinterpret_cast<uintptr_t>(t)).type, EfiLoaderData);
	for (size_t i = 9 + r->log_size; i < r->allocation; i++)
		EXPECT_EQ(t[i], 0) << "slack byte " << i;
	return true;
}

EFI_PHYSICAL_ADDRESS addr(const std::vector<uint8_t> &v, size_t off)
{
	return reinterpret_cast<EFI_PHYSICAL_ADDRESS>(v.data() + off);
}

const std::vector<Alg> banks = {{SHA1, 20}, {SHA256, 32}};

TEST(TpmEventLog, CryptoAgileLog)
{
	std::vector<uint8_t> log;
	log.reserve(4096); // addresses must stay put
	size_t first = add_spec_id_event(log, banks);
	add_agile_event(log, 1, banks, 10);
	// The firmware gives the start of the last event, not its end, so the event has to be parsed
	// to find the end of the log: 12 + 34 + 22 + 4 + 5 = 77 bytes here. Its digests are in the
	// other order, which shows that sizes are looked up by id and not by position.
	size_t last = add_agile_event(log, 0x80000001, {{SHA256, 32}, {SHA1, 20}}, 5);
	size_t total = log.size(); // through the end of the last event

	FakeFirmware fw;
	fakefw::FakeTcg2 *tpm = fw.add_tcg2();
	tpm->format[2] = {EFI_SUCCESS, addr(log, first), addr(log, last), 0};
	install_tpm_event_log();

	Record r;
	ASSERT_TRUE(installed_record(fw, &r));
	EXPECT_EQ(r.log_size, total);
	EXPECT_EQ(r.format, 2);
	EXPECT_EQ(r.final_events_size, 0u);
	EXPECT_EQ(r.allocation, total + 12);
	EXPECT_EQ(r.bytes, log);
	// Format 1 is not asked for once format 2 has given a log.
	EXPECT_EQ(tpm->calls, (std::vector<uint32_t>{2}));
	EXPECT_EQ(fw.console(), u"");
}

TEST(TpmEventLog, CryptoAgileEventSizes)
{
	std::vector<uint8_t> log;
	log.reserve(4096);
	size_t spec = add_spec_id_event(log, banks);
	// Two digests take 2 + 20 + 2 + 32 = 56 bytes, between 12 bytes of header and 4 of data size.
	// A result of 0 means that the event could not be sized. The Spec ID event gives 0 because its
	// zeroed digest lies where the count is read, and 0 differs from the 2 banks.
	struct {
		const char *name;
		size_t at;
		uint32_t size;
	} cases[] = {
	    {"two digests", add_agile_event(log, 1, banks, 3), 12 + 2 + 20 + 2 + 32 + 4 + 3},
	    {"digests in the other order", add_agile_event(log, 1, {{SHA256, 32}, {SHA1, 20}}, 0),
	     12 + 56 + 4},
	    {"unknown algorithm", add_agile_event(log, 1, {{SHA1, 20}, {0x0012, 48}}, 3), 0},
	    {"digest count differs from the banks", add_agile_event(log, 1, {{SHA1, 20}}, 3), 0},
	    {"type 0 with no data", add_agile_event(log, 0, banks, 0), 0},
	    {"type 0 with data", add_agile_event(log, 0, banks, 1), 12 + 56 + 4 + 1},
	    {"the Spec ID event read as agile", spec, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(tpm_crypto_agile_event_size(log.data() + c.at, log.data() + spec), c.size)
		    << c.name;

	// a first event that is no Spec ID event gives no size at all
	std::vector<uint8_t> bad;
	// 40 zero bytes are long enough for the fixed fields but carry no signature.
	add_tcg12_event(bad, 0, 3, std::vector<uint8_t>(40, 0));
	size_t ev = add_agile_event(bad, 1, banks, 3);
	EXPECT_EQ(tpm_crypto_agile_event_size(bad.data() + ev, bad.data()), 0u);
}

struct FinalCase {
	const char *name;
	bool table;
	uint64_t count;
	uint32_t want;
};

TEST(TpmEventLog, FinalEventsSize)
{
	std::vector<uint8_t> log;
	log.reserve(4096);
	size_t first = add_spec_id_event(log, banks);
	size_t last = add_agile_event(log, 1, banks, 4);

	std::vector<uint8_t> final;
	final.reserve(4096);
	// The version and the count take 8 bytes each, so the events start at byte 16.
	put32(final, 1);
	put32(final, 0); // version
	put32(final, 0);
	put32(final, 0);                     // number of events, set below
	add_agile_event(final, 1, banks, 7); // 12 + 56 + 4 + 7 = 79
	add_agile_event(final, 1, banks, 1); // 73
	add_agile_event(final, 1, banks, 0); // 72

	// The count acts as a signed 32-bit number: 0x100000000 is cut to 0 and 0xffffffff becomes -1,
	// and neither adds up any event.
	const FinalCase cases[] = {
	    {"no final table", false, 0, 0},
	    {"count 0", true, 0, 0},
	    {"two events", true, 2, 79 + 73},
	    {"three events", true, 3, 79 + 73 + 72},
	    {"low 32 bits zero", true, 0x100000000ull, 0},
	    {"negative count", true, 0xffffffffull, 0},
	};
	for (const FinalCase &c : cases) {
		// Rewrites the count at bytes 8 to 15 in place. The three events behind it are shared by
		// all the cases.
		for (int i = 0; i < 8; i++)
			final[8 + i] = static_cast<uint8_t>(c.count >> (8 * i));
		FakeFirmware fw;
		fw.add_tcg2()->format[2] = {EFI_SUCCESS, addr(log, first), addr(log, last), 0};
		if (c.table)
			fw.add_table(LINUX_EFI_TPM_FINAL_LOG_GUID, final.data());
		install_tpm_event_log();
		Record r;
		ASSERT_TRUE(installed_record(fw, &r)) << c.name;
		EXPECT_EQ(r.final_events_size, c.want) << c.name;
		// The final events are only measured. They do not change the size of the main log.
		EXPECT_EQ(r.log_size, log.size()) << c.name;
	}
}

// The last event's size comes from its own header: it starts at 41 + 35 = 76 and takes 32 + 17 =
// 49 bytes, 125 in all.
TEST(TpmEventLog, Tcg12LogWhenNoCryptoAgileOne)
{
	std::vector<uint8_t> log;
	log.reserve(4096);
	size_t first = add_tcg12_event(log, 0, 8, std::vector<uint8_t>(9, 0x42));
	add_tcg12_event(log, 4, 13, std::vector<uint8_t>(3, 0x43));
	size_t last = add_tcg12_event(log, 5, 4, std::vector<uint8_t>(17, 0x44));

	for (EFI_STATUS agile : {EFI_UNSUPPORTED, EFI_SUCCESS}) {
		FakeFirmware fw;
		fakefw::FakeTcg2 *tpm = fw.add_tcg2();
		tpm->format[2] = {agile, 0, 0, 0}; // success with no first event counts as none
		tpm->format[1] = {EFI_SUCCESS, addr(log, first), addr(log, last), 0};
		// a final-events table is not consulted for this format
		std::vector<uint8_t> final(64, 0);
		final[8] = 1;
		fw.add_table(LINUX_EFI_TPM_FINAL_LOG_GUID, final.data());
		install_tpm_event_log();
		Record r;
		ASSERT_TRUE(installed_record(fw, &r));
		// Format 2 is tried first and format 1 only after it gives nothing.
		EXPECT_EQ(tpm->calls, (std::vector<uint32_t>{2, 1}));
		EXPECT_EQ(r.format, 1);
		EXPECT_EQ(r.log_size, last - first + 32 + 17);
		EXPECT_EQ(r.log_size, log.size());
		EXPECT_EQ(r.final_events_size, 0u);
		EXPECT_EQ(r.bytes, log);
	}
}

// variant picks the setup in the switch below. log_size is checked only where a table is expected.
struct TpmCase {
	const char *name;
	int variant;
	bool installed;
	uint32_t log_size;
	const char *console;
};

// A missing last event and a last event equal to the first both give an empty log, yet the table
// is still installed. A last event that cannot be sized adds 0 bytes, so the log ends where that
// event starts.
TEST(TpmEventLog, EdgesAndFailures)
{
	std::vector<uint8_t> log;
	log.reserve(4096);
	size_t first = add_spec_id_event(log, banks);
	size_t mid = add_agile_event(log, 1, banks, 3);
	size_t unknown = add_agile_event(log, 1, {{SHA1, 20}, {0x0012, 48}}, 3);

	const TpmCase cases[] = {
	    {"no TCG2 protocol", 0, false, 0, ""},
	    {"neither format", 1, false, 0, ""},
	    {"TCG 1.2 with no first event", 2, false, 0, ""},
	    {"no last event", 3, true, 0, ""},
	    {"Spec ID event alone", 4, true, 0, ""},
	    {"last event with an unknown algorithm", 5, true, static_cast<uint32_t>(unknown - first),
	     ""},
	    {"allocation fails", 6, false, 0,
	     "EFI stub: ERROR: Unable to allocate memory for event log\r\n"},
	    {"installation fails", 7, false, 0, ""},
	    {"last event before the first", 8, false, 0, ""},
	};
	for (const TpmCase &c : cases) {
		FakeFirmware fw;
		fakefw::FakeTcg2 *tpm = c.variant == 0 ? nullptr : fw.add_tcg2();
		switch (c.variant) {
		case 1:
			tpm->format[1].status = EFI_UNSUPPORTED;
			break;
		case 2:
			tpm->format[1] = {EFI_SUCCESS, 0, 0, 0};
			break;
		case 3:
			tpm->format[2] = {EFI_SUCCESS, addr(log, first), 0, 0};
			break;
		case 4:
			tpm->format[2] = {EFI_SUCCESS, addr(log, first), addr(log, first), 0};
			break;
		// These three share one usable log. Variants 6 and 7 add their failure after the switch,
		// so it is the failure alone that stops the installation.
		case 5:
		case 6:
		case 7:
			tpm->format[2] = {EFI_SUCCESS, addr(log, first), addr(log, unknown), 0};
			break;
		case 8:
			// The addresses are swapped, so subtracting them would give a negative size. Nothing
			// may be allocated or installed from it.
			tpm->format[2] = {EFI_SUCCESS, addr(log, mid), addr(log, first), 0};
			break;
		}
		if (c.variant == 6)
			fw.fail_pool_after(0);
		if (c.variant == 7)
			fw.install_table_status = EFI_INVALID_PARAMETER;
		install_tpm_event_log();
		Record r;
		EXPECT_EQ(installed_record(fw, &r), c.installed) << c.name;
		if (c.installed) {
			EXPECT_EQ(r.log_size, c.log_size) << c.name;
			// An empty log still gets the 12 bytes of fixed part and padding.
			EXPECT_EQ(r.allocation, c.log_size + 12u) << c.name;
			EXPECT_EQ(r.format, 2) << c.name;
		}
		// If the table could not be installed, its buffer must have been freed, as nothing else
		// refers to it.
		EXPECT_EQ(fw.live_pool_blocks(), c.installed ? 1u : 0u) << c.name;
		EXPECT_EQ(fw.console_ascii(), c.console) << c.name;
	}
}

} // namespace
