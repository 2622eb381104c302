// Early console: UART probe over device trees compiled by dtc, character
// output with its LF -> CR LF rule, and the exact framing of fatal_error.
#include "head/console.h"
#include "head/console_io.h"

#include <gtest/gtest.h>

#include "dts_compile.h"
#include "fdt_damage.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One captured UART write. The hooks below append these records instead of touching a device, so a
// test can check address, access width and byte order of the output.
struct store {
	uint64_t addr;
	int width; // bits
	uint32_t value;
};

std::vector<store> stores;
// Counts calls of the wait hook. The tests expect one for each character sent, including the CR
// added before an LF, and also when nothing is stored.
int waits;
bool halted;
// Filled by setjmp in the FatalError test just before fatal_error is called; console_halt may only
// run while that test's frame is still live.
std::jmp_buf halt_jump;

// The built-in base as the image starts with it, read before any probe.
const uint64_t initial_base = console_base;
// Kept in a constant because reset_console() writes the variable itself, so a test that looked at
// it later would no longer see the starting value.
const uint64_t initial_builtin_off = console_builtin_off;

// Joins the low byte of each recorded store in order, whatever its address or width, so 8-bit and
// 32-bit output compare against the same expected string.
std::string sent_bytes()
{
	std::string s;
	for (const store &st : stores) {
		s += static_cast<char>(st.value & 0xFF);
	}
	return s;
}

// The console's state is global and survives from one test or table row to the next, so this runs
// before each scenario. Mode 0 is the state before a probe, in which characters wait but are not
// stored; tests that need another mode or the built-in base turned off set that after this call.
void reset_console()
{
	console_base = initial_base;
	console_builtin_off = 0;
	console_mode = 0;
	stores.clear();
	waits = 0;
	halted = false;
}

} // namespace

// Stands in for the device access the console code calls by this C name; the fixed width of 8 lets
// a test tell which of the two store hooks was chosen.
extern "C" void console_store8(uint64_t addr, uint8_t value) { stores.push_back({addr, 8, value}); }

extern "C" void console_store32(uint64_t addr, uint32_t value)
{
	stores.push_back({addr, 32, value});
}

extern "C" void console_wait() { ++waits; }

extern "C" [[noreturn]] void console_halt()
{
	// The function is declared noreturn, so it must not fall back into its caller. The jump makes
	// the test's setjmp return 1, and the flag records that the halt was reached.
	halted = true;
	std::longjmp(halt_jump, 1);
}

TEST(ConsoleProbe, BuiltInBaseBeforeAnyProbe)
{
	EXPECT_EQ(initial_base, 0x80300000u);
	EXPECT_EQ(initial_builtin_off, 0u); // a raw entry keeps the built-in base
}

// A tree and what the probe must make of it. With two address cells, for example, reg = <0x1
// 0x2000000 ...> must give the base 0x1 << 32 | 0x2000000 = 0x102000000. A width of 32 is expected
// only where reg-shift is 2; shifts of 0 and 1, or none, expect 8.
struct probe_case {
	const char *name;
	const char *body; // everything inside "/ { ... };"
	const char *root_props;
	uint64_t base;
	int width;
};

// Trees wrap the body in a root node; root_props go into the root itself.
const probe_case probe_cases[] = {
    {"table order beats document order",
     "a { compatible = \"arm,pl011\"; reg = <0x9000000 0x1000>; };"
     "b { compatible = \"snps,dw-apb-uart\"; reg = <0x1c28000 0x400>; reg-shift = <2>; };",
     "#address-cells = <1>; #size-cells = <1>;", 0x1c28000, 32},
    {"fsl,ns16550 before ns16550 whatever the document order",
     "a { compatible = \"ns16550\"; reg = <0x3000000 0x100>; };"
     "b { compatible = \"fsl,ns16550\"; reg = <0x21c0500 0x100>; };",
     "#address-cells = <1>; #size-cells = <1>;", 0x21c0500, 8},
    {"ns16550 found among several compatible strings",
     "a { compatible = \"vendor,uart\", \"ns16550\", \"other\"; reg = <0x4000000 0x100>; };",
     "#address-cells = <1>; #size-cells = <1>;", 0x4000000, 8},
    {"first node in document order for the winning row",
     "a { compatible = \"arm,pl011\"; reg = <0x9000000 0x1000>; };"
     "b { compatible = \"arm,pl011\"; reg = <0x9040000 0x1000>; };",
     "#address-cells = <1>; #size-cells = <1>;", 0x9000000, 8},
    {"two address cells form a 64-bit base",
     "a { compatible = \"arm,pl011\"; reg = <0x1 0x2000000 0x0 0x1000>; };",
     "#address-cells = <2>; #size-cells = <2>;", 0x102000000ull, 8},
    {"address cells absent everywhere: one cell",
     "a { compatible = \"arm,pl011\"; reg = <0x9000000 0x1000>; };", "", 0x9000000, 8},
    {"three address cells keep the built-in base, reg-shift still honoured",
     "a { compatible = \"arm,pl011\"; reg = <0x0 0x0 0x9000000 0x1000>; reg-shift = <2>; };",
     "#address-cells = <3>; #size-cells = <1>;", 0x80300000, 32},
    {"nearest ancestor decides",
     "bus { #address-cells = <1>; #size-cells = <1>;"
     "  a { compatible = \"arm,pl011\"; reg = <0x9000000 0x1000>; }; };",
     "#address-cells = <2>; #size-cells = <2>;", 0x9000000, 8},
    {"ancestor lookup skips levels without the property",
     "soc { #address-cells = <2>; #size-cells = <2>;"
     "  bus { a { compatible = \"arm,pl011\"; reg = <0x0 0x9000000 0x0 0x1000>; }; }; };",
     "#address-cells = <1>; #size-cells = <1>;", 0x9000000, 8},
    {"the node's own #address-cells is not its reg's",
     "a { compatible = \"arm,pl011\"; #address-cells = <2>; reg = <0x9000000 0x1000>; };",
     "#address-cells = <1>; #size-cells = <1>;", 0x9000000, 8},
    {"no reg: built-in base, reg-shift honoured",
     "a { compatible = \"arm,pl011\"; reg-shift = <2>; };",
     "#address-cells = <1>; #size-cells = <1>;", 0x80300000, 32},
    {"reg-shift 0 means 8-bit",
     "a { compatible = \"ns16550\"; reg = <0x9000000 0x100>; reg-shift = <0>; };",
     "#address-cells = <1>; #size-cells = <1>;", 0x9000000, 8},
    {"reg-shift 1 means 8-bit",
     "a { compatible = \"ns16550\"; reg = <0x9000000 0x100>; reg-shift = <1>; };",
     "#address-cells = <1>; #size-cells = <1>;", 0x9000000, 8},
    {"no UART at all", "a { compatible = \"vendor,not-a-uart\"; reg = <0x9000000 0x100>; };",
     "#address-cells = <1>; #size-cells = <1>;", 0x80300000, 8},
    {"the matched node is the root: its own #address-cells", "",
     "compatible = \"arm,pl011\"; #address-cells = <1>; #size-cells = <1>; reg = <0x9000000 "
     "0x1000>;",
     0x9000000, 8},
    {"reg shorter than its address cells keeps the built-in base",
     "a { compatible = \"arm,pl011\"; reg = <0x9000000>; };",
     "#address-cells = <2>; #size-cells = <2>;", 0x80300000, 8},
};

class ConsoleProbeTree : public ::testing::TestWithParam<probe_case> {};

TEST_P(ConsoleProbeTree, BaseAndAccessWidth)
{
	const probe_case &c = GetParam();
	// The root properties come before the body because dtc wants a node's properties ahead of its
	// subnodes.
	const std::string source = std::string("/dts-v1/;\n/ {\n") + c.root_props + "\n" + c.body +
	                           "\n};\n";
	std::vector<uint8_t> blob = compile_dts(source);
	ASSERT_FALSE(blob.empty());
	reset_console();
	console_probe(blob.data());
	EXPECT_EQ(console_base, c.base) << c.name;
	// Mode 3 selects 32-bit stores and mode 2 selects 8-bit ones; the character sent next proves
	// that the mode really leads to that store.
	EXPECT_EQ(console_mode, c.width == 32 ? 3u : 2u) << c.name;
	console_putc('Z');
	// Stops the test here if the count is wrong, since the lines below index the first store.
	ASSERT_EQ(stores.size(), 1u);
	EXPECT_EQ(stores[0].addr, c.base);
	EXPECT_EQ(stores[0].width, c.width);
	EXPECT_EQ(stores[0].value, uint32_t{'Z'});
}

INSTANTIATE_TEST_SUITE_P(Trees, ConsoleProbeTree, ::testing::ValuesIn(probe_cases));

TEST(ConsoleProbe, TreeThatLibfdtRefusesKeepsBuiltInBase)
{
	// Repeated 0xA5 bytes cannot form the device tree magic 0xd00dfeed, so libfdt rejects the
	// header.
	std::vector<uint8_t> garbage(256, 0xA5);
	reset_console();
	console_probe(garbage.data());
	EXPECT_EQ(console_base, 0x80300000u);
	// The reset left mode 0, so a 2 here shows that the probe still switches output on for a tree
	// it cannot read.
	EXPECT_EQ(console_mode, 2u);
}

// The board tree with a property length that wraps the structure offset,
// ahead of its UART: the probe returns at once and the UART behind the
// damage is out of reach, so the built-in base and 8-bit access stay.
TEST(ConsoleProbe, WrappingPropertyLengthKeepsBuiltInBase)
{
	// The path is a macro supplied by the build. The first probe below runs on the undamaged
	// bytes, which proves that the UART can be found before the damage hides it.
	std::ifstream in(QB_WRAPPED_DTB, std::ios::binary);
	std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)),
	                          std::istreambuf_iterator<char>());
	ASSERT_FALSE(blob.empty());
	reset_console();
	console_probe(blob.data());
	EXPECT_EQ(console_base, 0x9000000u); // intact: its UART

	ASSERT_TRUE(fdt_damage::wrap_init_list(blob.data()));
	// Without this the base 0x9000000 found by the first probe would still be in place, and the
	// check for the built-in base would not start from a known state.
	reset_console();
	// Arms a one-second alarm that ends the whole process with status 1; finished() has to disarm
	// it before later tests run.
	fdt_damage::must_return("console_probe");
	console_probe(blob.data());
	fdt_damage::finished();
	EXPECT_EQ(console_base, 0x80300000u);
	EXPECT_EQ(console_mode, 2u);
}

// With the built-in base turned off (a copy entered by the UEFI stub) only
// a base that the tree gives is used; every other case stores nothing and
// only waits, whatever "reg-shift" says.
struct builtin_off_case {
	// For rows that expect no stores, base and width are 0 and are not compared.
	const char *name;
	const char *source; // a whole tree; "" for bytes libfdt refuses
	bool stores;
	uint64_t base;
	int width;
};

// The last row names the same address as the built-in base, 0x80300000. It must still produce
// stores, because what counts is that the tree gives the address, not its value.
const builtin_off_case builtin_off_cases[] = {
    {"empty tree as the stub makes it",
     "/dts-v1/;\n/ { #address-cells = <2>; #size-cells = <2>; chosen { bootargs = \"x\"; }; };",
     false, 0, 0},
    {"no UART kind in the tree",
     "/dts-v1/;\n/ { #address-cells = <1>; #size-cells = <1>;"
     " a { compatible = \"vendor,not-a-uart\"; reg = <0x9000000 0x100>; }; };",
     false, 0, 0},
    {"UART without reg", "/dts-v1/;\n/ { a { compatible = \"arm,pl011\"; reg-shift = <2>; }; };",
     false, 0, 0},
    {"UART with three address cells",
     "/dts-v1/;\n/ { #address-cells = <3>; #size-cells = <1>;"
     " a { compatible = \"arm,pl011\"; reg = <0x0 0x0 0x9000000 0x1000>; }; };",
     false, 0, 0},
    {"tree libfdt refuses", "", false, 0, 0},
    {"UART named: its base as always",
     "/dts-v1/;\n/ { #address-cells = <2>; #size-cells = <2>;"
     " pl011@9000000 { compatible = \"arm,pl011\", \"arm,primecell\"; reg = <0x0 0x9000000 0x0 "
     "0x1000>; }; };",
     true, 0x9000000, 8},
    {"board UART named: 32-bit stores",
     "/dts-v1/;\n/ { #address-cells = <1>; #size-cells = <1>;"
     " serial { compatible = \"snps,dw-apb-uart\"; reg = <0x80300000 0x100>; reg-shift = <2>; }; "
     "};",
     true, 0x80300000, 32},
};

TEST(ConsoleProbe, BuiltInBaseOffUsesOnlyTheTreesUart)
{
	for (const builtin_off_case &c : builtin_off_cases) {
		std::vector<uint8_t> blob = c.source[0] != '\0' ? compile_dts(c.source)
		                                                : std::vector<uint8_t>(256, 0xA5);
		ASSERT_FALSE(blob.empty()) << c.name;
		reset_console();
		// Has to follow reset_console(), which clears the flag, and precede the probe, which acts
		// on it.
		console_builtin_off = 1;
		console_probe(blob.data());
		console_puts("a\n");
		// Two characters go in, but the LF becomes CR LF, so three waits are due whether or not
		// anything is stored.
		EXPECT_EQ(waits, 3) << c.name;
		if (!c.stores) {
			EXPECT_EQ(console_mode, 0u) << c.name;
			// The streamed part is evaluated only when the expectation fails, that is when there
			// is a first store to read.
			EXPECT_TRUE(stores.empty()) << c.name << " stored at 0x" << std::hex << stores[0].addr;
			continue;
		}
		EXPECT_EQ(sent_bytes(), "a\r\n") << c.name;
		for (const store &st : stores) {
			EXPECT_EQ(st.addr, c.base) << c.name;
			EXPECT_EQ(st.width, c.width) << c.name;
		}
	}
}

TEST(ConsoleOutput, BeforeTheProbeNothingIsStoredButEveryCharacterWaits)
{
	reset_console();
	console_puts("ab\n");
	EXPECT_TRUE(stores.empty());
	EXPECT_EQ(waits, 4); // a, b, CR, LF
}

// The rule looks at each LF alone and not at the character before it, so "\r\n" goes out as
// "\r\r\n".
TEST(ConsoleOutput, LineFeedsGoOutAsCrLf)
{
	struct {
		const char *in;
		std::string wire;
	} cases[] = {
	    {"a\nb", "a\r\nb"},
	    {"x\r\ny", "x\r\r\ny"},
	    {"\n\n", "\r\n\r\n"},
	    {"", ""},
	    {"Uncompressing...", "Uncompressing..."},
	};
	for (const auto &c : cases) {
		reset_console();
		// Mode and base are set by hand, so this covers output alone and needs no tree.
		console_mode = 2;
		console_base = 0x9000000;
		console_puts(c.in);
		EXPECT_EQ(sent_bytes(), c.wire) << c.in;
		// Waits follow the characters on the wire, not those passed in: "a\nb" has three
		// characters but needs four waits.
		EXPECT_EQ(waits, static_cast<int>(c.wire.size())) << c.in;
		for (const store &st : stores) {
			EXPECT_EQ(st.addr, 0x9000000u);
			EXPECT_EQ(st.width, 8);
		}
	}
}

// Mode 7 is neither of the two storing modes, so it must behave like mode 0: no store, yet still
// one wait.
TEST(ConsoleOutput, UnknownModeStoresNothing)
{
	reset_console();
	console_mode = 7;
	console_putc('q');
	EXPECT_TRUE(stores.empty());
	EXPECT_EQ(waits, 1);
}

// The frame is two line feeds, the message, two more line feeds and the halt text, all sent
// through the LF rule. An empty message therefore leaves four CR LF pairs in a row, and a line
// feed inside the message is expanded as well.
TEST(FatalError, FramesTheMessageAndHalts)
{
	struct {
		const char *msg;
		std::string wire;
	} cases[] = {
	    {"", "\r\n\r\n\r\n\r\n -- System halted"},
	    {"XZ-compressed data is corrupt",
	     "\r\n\r\nXZ-compressed data is corrupt\r\n\r\n -- System halted"},
	    {"two\nlines", "\r\n\r\ntwo\r\nlines\r\n\r\n -- System halted"},
	};
	for (const auto &c : cases) {
		reset_console();
		console_mode = 3;
		console_base = 0x1c28000;
		// The direct call returns 0 and enters fatal_error; the jump from console_halt comes back
		// here with 1, skips the call and goes on to the checks. No local variable changes in
		// between, so the loop's own state stays valid after the jump.
		if (setjmp(halt_jump) == 0) {
			fatal_error(c.msg);
		}
		// reset_console() cleared the flag for this row, so true means that this message reached
		// the halt.
		EXPECT_TRUE(halted) << c.msg;
		EXPECT_EQ(sent_bytes(), c.wire) << c.msg;
		for (const store &st : stores) {
			EXPECT_EQ(st.width, 32);
		}
	}
}
