// libFuzzer target: console_probe on arbitrary bytes as a device tree. A
// tree that libfdt refuses, or any malformed property, must leave a base and
// a mode behind without reading out of bounds.
#include "head/console.h"
#include "head/console_io.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" void console_store8(uint64_t, uint8_t) {}
extern "C" void console_store32(uint64_t, uint32_t) {}
extern "C" void console_wait() {}
extern "C" [[noreturn]] void console_halt() { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The boot path trusts the tree's own size (libfdt reads up to its
	// totalsize): only inputs that hold a whole header and their totalsize.
	if (size < 40) {
		return 0;
	}
	const uint32_t total = (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) |
	                       (uint32_t{data[6]} << 8) | data[7];
	if (total > size) {
		return 0;
	}
	// libfdt wants the tree 8-byte aligned; the copy is exactly the input's
	// size so that reads past it are caught.
	std::vector<uint64_t> aligned((size + 7) / 8);
	uint8_t *tree = reinterpret_cast<uint8_t *>(aligned.data());
	std::memcpy(tree, data, size);
	std::vector<uint8_t> exact(tree, tree + size);
	console_mode = 0;
	console_base = console_builtin_base;
	console_probe(exact.data());
	if (console_mode != console_mode_8bit && console_mode != console_mode_32bit) {
		std::abort();
	}
	console_putc('x');
	return 0;
}
