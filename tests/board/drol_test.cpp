// Register-operation lists: parsing real device trees, page mapping,
// execution against a register window in memory.
#include <gtest/gtest.h>

#include <libfdt.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "board/drol_common.h"
#include "board/reg_io_host.h"
#include "damaged_cases.h"
#include "fake_bus.h"

namespace {

using fake_bus::bus;
using fake_bus::host;
using fake_bus::reg;
using fake_bus::set_reg;

// The parsed fields of a drol_op that a test compares. The mapping fields mapped and shared are
// absent because parsing must leave them alone; they are checked apart.
struct Op {
	uint64_t addr;
	uint32_t kind, clear, set, xor_, delay;
};

// Kind 3 with zero masks and no delay, so a case built from it differs from its neighbours only in
// the address.
Op rmw(uint64_t addr) { return {addr, 3, 0, 0, 0, 0}; }

// Four entries more than the largest capacity passed to the parser (16), so a write past the
// capacity lands in the table and is seen instead of corrupting the stack.
constexpr int kTable = 20;
// A nonzero fill, so that a stray write of zero shows as well as any other.
constexpr uint8_t kUntouched = 0xab;

// A negative result does not mean an empty table: a list refused part way keeps the entries stored
// before the refusal, and the case names them in stored or counted so that they are compared too.
struct ParseCase {
	const char *what;
	const char *dtb;
	const char *compatible;
	int32_t max;
	int result;
	std::vector<Op> stored; // entries written, in order; the rest untouched
	int counted = 0;        // or: the first `counted` of a tNN list
};

// A list needs one entry of spare capacity: 15 operations return 15 with a capacity of 16, but -12
// with a capacity of 15, although all 15 are stored. Capacity 0 gives -12 as soon as there is an
// operation to store, and 0 when the list has none.
const ParseCase kParseCases[] = {
    {"no descendants, bad cells never read", "lists", "t,empty", 16, 0, {}},
    {"no descendants, capacity 0", "lists", "t,empty", 0, 0, {}},
    {"grandchild after its parent, list's cell count",
     "lists",
     "t,nested",
     16,
     3,
     {rmw(0x1000), rmw(0x2000), rmw(0x4000)}},
    {"first node holding the string", "lists", "t,first", 16, 1, {rmw(0x111)}},
    {"walk stops at the end of the subtree", "lists", "t,last", 16, 1, {rmw(0x700)}},
    {"two cells: 64-bit address", "lists", "t,cells2", 16, 1, {rmw(0x100002000)}},
    {"three cells: first cell only", "lists", "t,cells3", 16, 1, {rmw(0x3000)}},
    {"eight cells: first cell only", "lists", "t,cells8", 16, 1, {rmw(0x8000)}},
    {"cells 0", "lists", "t,cells0", 16, -22, {}},
    {"cells 9", "lists", "t,cells9", 16, -22, {}},
    {"short cells property refuses the list", "lists", "t,cellsshort", 16, -22, {}},
    {"cells from a grandparent", "lists", "t,inherit2", 16, 1, {rmw(0x200000040)}},
    {"cells from the root", "lists", "t,inherit1", 16, 1, {rmw(0x6000)}},
    {"no cells on any ancestor", "nocells", "t,nocells", 16, -22, {}},
    {"no compatible node", "lists", "t,missing", 16, -19, {}},
    {"operation without reg after good ones", "lists", "t,noreg", 16, -19, {rmw(0x10), rmw(0x20)}},
    {"reg shorter than two cells", "lists", "t,shortreg2", 16, -19, {}},
    {"reg shorter than one cell", "lists", "t,shortreg1", 16, -19, {}},
    {"op kinds",
     "lists",
     "t,kinds",
     16,
     10,
     {{0x00, 1, 0, 0, 0, 0},
      {0x04, 2, 0, 0, 0, 0},
      {0x08, 3, 0, 0, 0, 0},
      {0x0c, 3, 0, 0, 0, 0},
      {0x10, 3, 0, 0, 0, 0},
      {0x14, 1, 0, 0, 0, 0},
      {0x18, 3, 0, 0, 0, 0},
      {0x1c, 3, 0, 0, 0, 0},
      {0x20, 3, 0, 0, 0, 0},
      {0x24, 3, 0, 0, 0, 0}}},
    {"masks and delay",
     "lists",
     "t,masks",
     16,
     3,
     {{0x100, 3, 0x55667788, 0x11223344, 0x99aabbcc, 7},
      {0x104, 3, 0, 0, 0, 0},
      {0x108, 3, 0, 0xa, 0xffffffff, 0}}},
    {"15 operations fit 16", "lists", "t,n15", 16, 15, {}, 15},
    {"16 operations fill 16", "lists", "t,n16", 16, -12, {}, 16},
    {"17 operations, nothing past 16", "lists", "t,n17", 16, -12, {}, 16},
    {"15 operations fill 15", "lists", "t,n15", 15, -12, {}, 15},
    {"one operation fills 1", "lists", "t,last", 1, -12, {rmw(0x700)}},
    {"capacity 0 is never written", "lists", "t,last", 0, -12, {}},
};

// The nNN lists: operation i at address 4*i, plain read-modify-write.
std::vector<Op> counted(int n)
{
	std::vector<Op> v;
	for (int i = 0; i < n; ++i)
		v.push_back(rmw(uint64_t(4 * i)));
	return v;
}

// Each case runs on a freshly filled table and is checked twice: the stored entries field by
// field, then the raw bytes of everything the parser had to leave alone.
TEST(DrolParse, CasesFromDeviceTrees)
{
	for (const ParseCase &c : kParseCases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> dtb = fake_bus::load_dtb(c.dtb);
		ASSERT_FALSE(dtb.empty());
		drol_op table[kTable];
		std::memset(table, kUntouched, sizeof table);

		EXPECT_EQ(drol_parse(table, c.max, c.compatible, dtb.data()), c.result);

		// A nonzero counted wins over stored; a case with neither expects no entry at all, so the
		// whole table must keep its fill.
		const std::vector<Op> want = c.counted ? counted(c.counted) : c.stored;
		for (size_t i = 0; i < want.size(); ++i) {
			SCOPED_TRACE(i);
			EXPECT_EQ(table[i].addr, want[i].addr);
			EXPECT_EQ(table[i].kind, want[i].kind);
			EXPECT_EQ(table[i].clear, want[i].clear);
			EXPECT_EQ(table[i].set, want[i].set);
			EXPECT_EQ(table[i].xor_, want[i].xor_);
			EXPECT_EQ(table[i].delay, want[i].delay);
		}
		// The parser writes neither the mapping fields nor past the stored
		// entries.
		for (size_t i = 0; i < kTable; ++i) {
			const uint8_t *b = reinterpret_cast<const uint8_t *>(&table[i]);
			// For a stored entry only the bytes from mapped up to kind are checked; for any other
			// entry, all of them. This relies on the field order in drol_op: a parsed field moved
			// between mapped and kind would be reported here as a stray write.
			size_t from = i < want.size() ? offsetof(drol_op, mapped) : 0;
			size_t to = i < want.size() ? offsetof(drol_op, kind) : sizeof(drol_op);
			for (size_t k = from; k < to; ++k) {
				if (b[k] != kUntouched) {
					ADD_FAILURE() << "entry " << i << " byte " << k << " written";
					// One report per entry is enough; the loop goes on with the next entry.
					break;
				}
			}
		}
	}
}

TEST(DrolParse, RefusesMissingArgumentsAndBrokenTrees)
{
	std::vector<uint8_t> dtb = fake_bus::load_dtb("lists");
	// A zeroed buffer lacks the device tree magic number. It gives -19, the same result as a
	// string no node holds, while a null argument gives -22.
	std::vector<uint8_t> zeros(4096, 0);
	drol_op table[4];
	EXPECT_EQ(drol_parse(nullptr, 4, "t,last", dtb.data()), -22);
	EXPECT_EQ(drol_parse(table, 4, nullptr, dtb.data()), -22);
	EXPECT_EQ(drol_parse(table, 4, "t,last", nullptr), -22);
	EXPECT_EQ(drol_parse(table, 4, "t,last", zeros.data()), -19);
}

// The variant without parsing reports an empty list whatever it is given, null pointers and
// capacity 0 included, so its arguments need no checking by the caller.
TEST(DrolParse, NoneParserTouchesNothing)
{
	std::vector<uint8_t> dtb = fake_bus::load_dtb("lists");
	drol_op table[2];
	std::memset(table, kUntouched, sizeof table);
	EXPECT_EQ(drol_parse_none(table, 2, "t,last", dtb.data()), 0);
	EXPECT_EQ(drol_parse_none(nullptr, 0, nullptr, nullptr), 0);
	for (size_t k = 0; k < sizeof table; ++k)
		ASSERT_EQ(reinterpret_cast<uint8_t *>(table)[k], kUntouched);
}

TEST(DtReadU32, FirstCellZeroOrRefusal)
{
	std::vector<uint8_t> dtb = fake_bus::load_dtb("lists");
	std::vector<uint8_t> bad = fake_bus::load_dtb("damaged");
	// Node offsets hold only for the tree they were looked up in, so each one is paired with its
	// own tree in the cases below. A missing path gives a negative offset, which the assertions
	// catch before use.
	int masks = fdt_path_offset(dtb.data(), "/masks/odd");
	int all = fdt_path_offset(dtb.data(), "/masks/all");
	int short_set = fdt_path_offset(bad.data(), "/short-set/a");
	int short_delay = fdt_path_offset(bad.data(), "/short-delay/a");
	int short_reg = fdt_path_offset(bad.data(), "/short-reg/a");
	ASSERT_GE(masks, 0);
	ASSERT_GE(all, 0);
	ASSERT_GE(short_set, 0);
	ASSERT_GE(short_delay, 0);
	ASSERT_GE(short_reg, 0);
	struct {
		const std::vector<uint8_t> &tree;
		int node;
		const char *name;
		int result;
		uint32_t want;
	} cases[] = {
	    {dtb, all, "set", 0, 0x11223344}, {dtb, all, "delay", 0, 7},
	    {dtb, masks, "set", 0, 0xa},      {dtb, masks, "clear", 0, 0},
	    {dtb, masks, "nothing", 0, 0},    {dtb, masks, "xor", 0, 0xffffffff},
	    {bad, short_set, "set", -22, 0},  {bad, short_delay, "delay", -22, 0},
	    {bad, short_reg, "reg", -22, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A nonzero start value proves that the output is written in every case: an absent
		// property gives result 0 and value 0, and a property shorter than a cell gives -22 and
		// also value 0.
		uint32_t out = 0x5a5a5a5a;
		EXPECT_EQ(dt_read_u32(&out, c.tree.data(), c.name, c.node), c.result);
		EXPECT_EQ(out, c.want);
	}
}

// A damaged tree refuses the whole list; each case returns at once (a
// library that loops on the tree fails the test instead of hanging it).
TEST(DrolParse, DamagedTreesRefuseTheWholeList)
{
	for (const damaged::parse_case &c : damaged::kParseCases) {
		SCOPED_TRACE(c.what);
		// Loaded anew for each case, because apply patches the tree in place and the damage must
		// not carry over.
		std::vector<uint8_t> dtb = fake_bus::load_dtb(c.dtb);
		ASSERT_FALSE(dtb.empty());
		ASSERT_TRUE(damaged::apply(c, dtb.data()));
		// The header stays valid after the patch, so a refusal has to come from walking the
		// structure block, not from a header check.
		EXPECT_EQ(fdt_check_header(dtb.data()), 0);
		// Set before fdt_check_full, which walks the damaged tree as well; finished() closes the
		// guarded stretch once the parser has returned.
		fdt_damage::must_return(c.what);
		// Only patched trees must fail the full check. The unpatched cases are the intact tree and
		// trees whose properties are merely too short.
		if (c.patch != damaged::no_patch)
			EXPECT_NE(fdt_check_full(dtb.data(), dtb.size()), 0);
		drol_op table[kTable];
		std::memset(table, kUntouched, sizeof table);
		EXPECT_EQ(drol_parse(table, 16, c.compatible, dtb.data()), c.result);
		fdt_damage::finished();
	}

	// The intact list in full, the enabling write last.
	std::vector<uint8_t> dtb = fake_bus::load_dtb("damaged");
	drol_op table[kTable];
	ASSERT_EQ(drol_parse(table, 16, "t,walk", dtb.data()), 4);
	const Op want[] = {{0x1c000000, 2, 0, 0x1234, 0, 0},
	                   {0x1c000004, 3, 0xf0, 0x10, 0, 0},
	                   {0x1c000008, 2, 0, 0x1, 0, 0},
	                   {0x1c00000c, 2, 0, 0x80000000, 0, 0}};
	for (int i = 0; i < 4; ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(table[i].addr, want[i].addr);
		EXPECT_EQ(table[i].kind, want[i].kind);
		EXPECT_EQ(table[i].clear, want[i].clear);
		EXPECT_EQ(table[i].set, want[i].set);
		EXPECT_EQ(table[i].xor_, want[i].xor_);
	}
}

// An unmapped kind 3 entry with all other fields zero. The shared argument presets the flag, to
// show whether drol_map_op changes it.
drol_op entry(uint64_t addr, uint32_t shared = 0)
{
	drol_op op{};
	op.addr = addr;
	op.shared = shared;
	op.kind = 3;
	return op;
}

// The host address as an integer, the form in which drol_op keeps mapped.
uint64_t h(uint64_t phys) { return uint64_t(uintptr_t(host(phys))); }

TEST(DrolMap, OneMappingPerPageInListOrder)
{
	// The bus is one static object used by all tests, so its records, register values and
	// fail_call would otherwise carry over from an earlier test.
	fake_bus::reset();
	// Pages 0 and 1 of the window; the fourth entry shares page 0 through
	// the nearest earlier entry of that page, the last one lies below its
	// page's first entry (a negative distance).
	drol_op ops[] = {entry(0x1c000ff0), entry(0x1c000004), entry(0x1c001008), entry(0x1c000ffc),
	                 entry(0x1c001000)};
	ASSERT_EQ(drol_map_op(ops, 5, fake_bus::map, fake_bus::unmap), 0);
	// The callback gets the full address of the first entry on a page, not the page base. Entry 1
	// then needs no call: its address is entry 0's mapping moved by 0x004 - 0xff0 = -0xfec.
	EXPECT_EQ(bus().maps, (std::vector<uint64_t>{0x1c000ff0, 0x1c001008}));
	// 0 marks the entry that owns its page's mapping, 1 an entry that borrows it. drol_unmap_op
	// goes by this flag, so each page is released once, with the address its owner was given.
	const uint32_t shared[] = {0, 1, 0, 1, 1};
	for (int i = 0; i < 5; ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(ops[i].shared, shared[i]);
		EXPECT_EQ(ops[i].mapped, h(ops[i].addr));
	}
	EXPECT_TRUE(bus().unmaps.empty());

	drol_unmap_op(ops, 5, fake_bus::unmap);
	EXPECT_EQ(bus().unmaps, (std::vector<void *>{host(0x1c000ff0), host(0x1c001008)}));

	// Only the first n entries count.
	fake_bus::reset();
	// The entries are not mapped again after the first release, yet the same address is passed on:
	// drol_unmap_op leaves mapped and shared as they were, so releasing a list only once is up to
	// the caller.
	drol_unmap_op(ops, 2, fake_bus::unmap);
	EXPECT_EQ(bus().unmaps, (std::vector<void *>{host(0x1c000ff0)}));
	fake_bus::reset();
	drol_unmap_op(ops, 0, fake_bus::unmap);
	drol_unmap_op(nullptr, 5, fake_bus::unmap);
	drol_unmap_op(ops, 5, nullptr);
	EXPECT_TRUE(bus().unmaps.empty());
}

TEST(DrolMap, FailedMapReleasesEarlierPages)
{
	fake_bus::reset();
	// This counts map calls, not entries. Entry 1 shares page 0 and makes no call, so the third
	// call is for entry 3; the two pages already mapped are released and entry 4 is never reached.
	bus().fail_call = 3;
	drol_op ops[] = {entry(0x1c000000), entry(0x1c000004), entry(0x1c001000), entry(0x1c002000),
	                 entry(0x1c003000)};
	EXPECT_EQ(drol_map_op(ops, 5, fake_bus::map, fake_bus::unmap), -12);
	EXPECT_EQ(bus().maps, (std::vector<uint64_t>{0x1c000000, 0x1c001000, 0x1c002000}));
	EXPECT_EQ(bus().unmaps, (std::vector<void *>{host(0x1c000000), host(0x1c001000)}));
}

TEST(DrolMap, RefusalsAndPhysicalAddresses)
{
	// The ops, map and unmap flags choose between the real argument and null. No case may reach a
	// callback, not even those that return 0.
	struct {
		const char *what;
		bool ops;
		int32_t n;
		bool map, unmap;
		int result;
	} cases[] = {
	    {"no table", false, 2, true, true, -22},
	    {"map without unmap", true, 2, true, false, -22},
	    {"nothing to map", true, 0, true, true, 0},
	    {"negative count", true, -3, true, true, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		fake_bus::reset();
		drol_op ops[] = {entry(0x1c000000), entry(0x1c001000)};
		EXPECT_EQ(drol_map_op(c.ops ? ops : nullptr, c.n, c.map ? fake_bus::map : nullptr,
		                      c.unmap ? fake_bus::unmap : nullptr),
		          c.result);
		EXPECT_TRUE(bus().maps.empty());
		EXPECT_TRUE(bus().unmaps.empty());
	}

	// Without callbacks the physical address is the access address; the
	// shared flags are left as they are, entries past n untouched.
	drol_op ops[] = {entry(0x1000, 1), entry(0x1004, 0), entry(0x2000, 1)};
	// A marker in the entry past n, which must survive both calls.
	ops[2].mapped = 0x77;
	EXPECT_EQ(drol_map_op(ops, 2, nullptr, nullptr), 0);
	// An unmap callback without a map callback is accepted, unlike the reverse, which is refused
	// with -22 because mappings could not be released.
	EXPECT_EQ(drol_map_op(ops, 2, nullptr, fake_bus::unmap), 0);
	EXPECT_EQ(ops[0].mapped, 0x1000u);
	EXPECT_EQ(ops[1].mapped, 0x1004u);
	EXPECT_EQ(ops[0].shared, 1u);
	EXPECT_EQ(ops[1].shared, 0u);
	EXPECT_EQ(ops[2].mapped, 0x77u);
}

// Carries no delay; waits have their own test below.
struct Access {
	uint64_t addr;
	uint32_t kind, clear, set, xor_;
};

// The whole list is mapped but only n entries are executed, so n can be smaller than the list,
// zero or negative. Registers not named in before start at zero.
struct ExecCase {
	const char *what;
	std::vector<Access> list;
	int32_t n; // entries executed
	std::vector<std::pair<uint64_t, uint32_t>> before, after;
};

// R0 and R1 lie on one page and R2 on the next, so a list over all three uses both a shared and a
// second mapping.
constexpr uint64_t R0 = 0x1c000000, R1 = 0x1c000004, R2 = 0x1c001000;

// A kind 3 entry writes ((old & ~clear) | set) ^ xor, a kind 2 entry just set ^ xor. In the list
// order case R0 goes 0x10, then 0x10 ^ 0x3 = 0x13, then (0x13 & ~0x10) | 0x100 = 0x103; any other
// order ends in another value.
const ExecCase kExecCases[] = {
    {"write-only: set xor, nothing read",
     {{R0, 2, 0xffffffff, 5, 1}},
     1,
     {{R0, 0xffffffff}},
     {{R0, 4}}},
    {"read-modify-write: clear, set, xor",
     {{R0, 3, 0xf0, 0x1, 0x1000}},
     1,
     {{R0, 0xf0f0}},
     {{R0, 0xe001}}},
    {"clear before set", {{R0, 3, 0xff, 0x0f, 0}}, 1, {{R0, 0xffff}}, {{R0, 0xff0f}}},
    {"set before xor", {{R0, 3, 0, 1, 1}}, 1, {{R0, 0}}, {{R0, 0}}},
    {"read-only writes nothing",
     {{R0, 1, 0xffffffff, 0xff, 0xff00}},
     1,
     {{R0, 0x1234}},
     {{R0, 0x1234}}},
    {"kind 0 does nothing", {{R0, 0, 0, 0xff, 0xff}}, 1, {{R0, 0x1234}}, {{R0, 0x1234}}},
    {"list order, across registers and pages",
     {{R0, 2, 0, 0x10, 0},
      {R2, 3, 0, 0, 0xff},
      {R0, 3, 0, 0, 0x3},
      {R1, 2, 0, 0x9, 0},
      {R0, 3, 0x10, 0x100, 0},
      {R2, 1, 0, 0x1, 0}},
     6,
     {{R0, 0}, {R1, 0}, {R2, 0x0f}},
     {{R0, 0x103}, {R1, 0x9}, {R2, 0xf0}}},
    {"only the first n",
     {{R0, 2, 0, 1, 0}, {R1, 2, 0, 2, 0}},
     1,
     {{R0, 0}, {R1, 0}},
     {{R0, 1}, {R1, 0}}},
    {"count 0", {{R0, 2, 0, 1, 0}}, 0, {{R0, 7}}, {{R0, 7}}},
    {"negative count", {{R0, 2, 0, 1, 0}}, -1, {{R0, 7}}, {{R0, 7}}},
};

TEST(DrolExec, AccessesInListOrder)
{
	for (const ExecCase &c : kExecCases) {
		SCOPED_TRACE(c.what);
		fake_bus::reset();
		std::vector<drol_op> ops;
		for (const Access &a : c.list) {
			drol_op op{};
			op.addr = a.addr;
			op.kind = a.kind;
			op.clear = a.clear;
			op.set = a.set;
			op.xor_ = a.xor_;
			ops.push_back(op);
		}
		// Execution goes through mapped, so the list must be mapped first; here that points every
		// access into the window.
		ASSERT_EQ(drol_map_op(ops.data(), int32_t(ops.size()), fake_bus::map, fake_bus::unmap), 0);
		for (auto &[addr, v] : c.before)
			set_reg(addr, v);
		drol_exec_op(ops.data(), c.n);
		for (auto &[addr, v] : c.after)
			EXPECT_EQ(reg(addr), v) << std::hex << addr;
		drol_unmap_op(ops.data(), int32_t(ops.size()), fake_bus::unmap);
	}
	drol_exec_op(nullptr, 3); // no table: nothing
}

// The wait before each access: delay x 1000 steps formed in 32 bits and
// taken as signed, so a product that wraps to zero or below waits not at
// all. Off the board the steps are counted, not spun, so the longest wait
// is as quick to run as none.
TEST(DrolExec, DelayIsCountedSigned32BitProduct)
{
	struct {
		uint32_t delay;
		int32_t steps;
	} cases[] = {
	    {0, 0},
	    {1, 1000},
	    {5, 5000},
	    {7, 7000},
	    {2147483, 2147483000}, // the last product below 2^31
	    {2147484, 0},          // wraps negative
	    {4294967, 0},          // 0xfffffc18, negative
	    {4294968, 704},        // wraps past 2^32 to 704
	    {536870912, 0},        // 2^29 x 1000 wraps to exactly 0
	    {0xffffffff, 0},       // -1000
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "delay " << c.delay);
		// The computed count is checked first by itself, then against what drol_exec_op really
		// adds to the counter. For 4294968 the product 4294968000 less 2^32 leaves 704.
		EXPECT_EQ(drol_delay_iterations(c.delay), c.steps);
		fake_bus::reset();
		drol_op op = entry(R0);
		// Write-only onto a zeroed register, so reading back 5 proves that the access took place
		// even when the wait was skipped.
		op.kind = 2;
		op.set = 0x5;
		op.delay = c.delay;
		ASSERT_EQ(drol_map_op(&op, 1, fake_bus::map, fake_bus::unmap), 0);
		// The counter is a running total that the tests never reset, so only differences are
		// compared.
		const uint64_t before = drol_wait_steps;
		drol_exec_op(&op, 1);
		EXPECT_EQ(drol_wait_steps - before, uint64_t(c.steps));
		EXPECT_EQ(reg(R0), 5u); // the access follows the wait, or no wait
	}

	// One wait per executed entry, none for the entries past n: fifteen of
	// the longest waits in one list, more steps than 32 bits hold.
	fake_bus::reset();
	std::vector<drol_op> ops(16, entry(R0));
	for (drol_op &op : ops)
		op.delay = 2147483;
	// The entry past n has a delay of its own, so executing it by mistake would add 7000 steps to
	// the total.
	ops[15].delay = 7;
	ASSERT_EQ(drol_map_op(ops.data(), 16, fake_bus::map, fake_bus::unmap), 0);
	uint64_t before = drol_wait_steps;
	drol_exec_op(ops.data(), 15);
	// The sum is 32212245000, so both the counter and the expected value need 64 bits; hence the
	// ull constant.
	EXPECT_EQ(drol_wait_steps - before, 15 * 2147483000ull);
	before = drol_wait_steps;
	drol_exec_op(ops.data(), 0);
	drol_exec_op(nullptr, 16);
	EXPECT_EQ(drol_wait_steps, before);
}

} // namespace
