// The image's console object, as compiled for the image, run under
// qemu-user: the probe over the board tree of fdt_damage.h, intact (its UART
// is found) and with a property length that wraps the structure offset ahead
// of the UART (the probe returns at once with the built-in base and 8-bit
// access). Prints one line per failed check and exits 1 on any.
//
// usage: head_console_a64_check WRAPPED_LENGTH_DTB
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fdt_damage.h"
#include "head/console.h"
#include "head/console_io.h"

extern "C" void console_store8(uint64_t, uint8_t) {}
extern "C" void console_store32(uint64_t, uint32_t) {}
extern "C" void console_wait() {}
extern "C" [[noreturn]] void console_halt() { std::abort(); }

namespace {

int failures;

void check(bool ok, const char *what)
{
	if (!ok) {
		std::printf("FAILED: %s\n", what);
		++failures;
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2)
		return 2;
	std::vector<uint8_t> dtb(65536);
	FILE *f = std::fopen(argv[1], "rb");
	if (!f) {
		std::perror(argv[1]);
		return 2;
	}
	dtb.resize(std::fread(dtb.data(), 1, dtb.size(), f));
	std::fclose(f);

	const uint64_t built_in = console_base;
	check(built_in == 0x80300000u, "built-in base before any probe");
	console_probe(dtb.data());
	check(console_base == 0x9000000u && console_mode == 2, "intact tree: its UART");

	check(fdt_damage::wrap_init_list(dtb.data()), "tree patched");
	console_base = built_in;
	console_mode = 0;
	fdt_damage::must_return("console_probe on a wrapping length");
	console_probe(dtb.data());
	fdt_damage::finished();
	check(console_base == 0x80300000u && console_mode == 2,
	      "wrapping length: built-in base, 8-bit access");
	if (failures == 0)
		std::puts("console aarch64 checks passed");
	return failures ? 1 : 0;
}
