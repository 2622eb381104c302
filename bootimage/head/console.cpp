// Early console: probe, character and string output, fatal error.
#include "head/console.h"

#include "head/console_io.h"
#include "lib/bytes.h"

#include <libfdt.h>

// A code-area word: the image's link places it in the moved text next to
// the head's own words; elsewhere it is one more data section.
#define QB_CODE_AREA __attribute__((section(".head.words.console"), used))

extern "C" {
uint64_t console_base QB_CODE_AREA = console_builtin_base;
uint64_t console_builtin_off QB_CODE_AREA = 0;
uint32_t console_mode;
}

namespace {

// The UART kinds, in the order that decides between several in one tree.
// Fixed-size strings rather than pointers: the image has no relocations.
struct console_match_row {
	char name[32];
	char type[32];
	char compatible[128];
};

constexpr console_match_row console_match_table[] = {
    {"", "", "snps,dw-apb-uart"}, {"", "", "arm,pl011"}, {"", "", "fsl,ns16550"},
    {"", "", "ns16550"},          {"", "", ""},
};

// First cell of a property, or false when it is absent or shorter than a
// cell (a short property counts as absent).
bool first_cell(const void *fdt, int node, const char *name, uint32_t *out)
{
	int len = 0;
	const void *p = fdt_getprop(fdt, node, name, &len);
	if (p == nullptr || len < 4) {
		return false;
	}
	*out = load_be32(p);
	return true;
}

// "#address-cells" of the nearest ancestor that has it (the node itself only
// when it is the root), 1 when none has it.
uint32_t address_cells_for(const void *fdt, int node)
{
	int at = node;
	for (;;) {
		int parent = fdt_parent_offset(fdt, at);
		if (parent < 0) {
			uint32_t cells = 0;
			return first_cell(fdt, at, "#address-cells", &cells) ? cells : 1;
		}
		uint32_t cells = 0;
		if (first_cell(fdt, parent, "#address-cells", &cells)) {
			return cells;
		}
		at = parent;
	}
}

} // namespace

extern "C" void console_probe(const void *fdt)
{
	console_mode = console_mode_8bit;
	// The built-in base is the board's UART; elsewhere only a base read
	// from the tree is known to be one.
	bool base_known = console_builtin_off == 0;

	int node = -1;
	for (const console_match_row &row : console_match_table) {
		if (row.compatible[0] == '\0') {
			break;
		}
		node = fdt_node_offset_by_compatible(fdt, -1, row.compatible);
		if (node >= 0) {
			break;
		}
	}
	if (node >= 0) {
		int reg_len = 0;
		const void *reg = fdt_getprop(fdt, node, "reg", &reg_len);
		if (reg != nullptr) {
			const uint8_t *cells = static_cast<const uint8_t *>(reg);
			uint32_t count = address_cells_for(fdt, node);
			if (count == 1 && reg_len >= 4) {
				console_base = load_be32(cells);
				base_known = true;
			} else if (count == 2 && reg_len >= 8) {
				console_base = (uint64_t{load_be32(cells)} << 32) | load_be32(cells + 4);
				base_known = true;
			}
		}

		uint32_t shift = 0;
		if (first_cell(fdt, node, "reg-shift", &shift) && shift == 2) {
			console_mode = console_mode_32bit;
		}
	}
	if (!base_known) {
		console_mode = console_mode_none; // output is lost, nothing is stored
	}
}

extern "C" void console_putc(uint8_t c)
{
	if (console_mode == console_mode_8bit) {
		console_store8(console_base, c);
	} else if (console_mode == console_mode_32bit) {
		console_store32(console_base, c);
	}
	console_wait();
}

extern "C" void console_puts(const char *s)
{
	for (; *s != '\0'; ++s) {
		if (*s == '\n') {
			console_putc('\r');
		}
		console_putc(static_cast<uint8_t>(*s));
	}
}

extern "C" [[noreturn]] void fatal_error(const char *msg)
{
	console_puts("\n\n");
	console_puts(msg);
	console_puts("\n\n -- System halted");
	console_halt();
}
