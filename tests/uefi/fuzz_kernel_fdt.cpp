// The kernel's tree built from an arbitrary firmware tree: whatever the
// firmware offers, the build either fails cleanly or yields a tree whose
// placeholders take their final values in place.
#include <cstdint>
#include <cstring>
#include <vector>

#include "efi/fdt_edit.h"

namespace {
constexpr uint32_t TREE_BYTES = 2u << 20;
alignas(8) uint8_t tree[TREE_BYTES];
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The input is all the firmware offers: its length is the given size (a
	// header claiming more is a truncated tree). At least a header's worth
	// of bytes is there to be read, zeros past the input.
	std::vector<uint64_t> words((size < 64 ? 64 : size) / 8 + 1, 0);
	if (size != 0) // the empty input may come without storage
		std::memcpy(words.data(), data, size);
	const uint8_t *fw = reinterpret_cast<const uint8_t *>(words.data());
	if (kfdt_build(tree, TREE_BYTES, fw, size, "console=ttyAMA0", 16, 0x50000000, 0x1000,
	               0x7f000000, 3) != kfdt_ok)
		return 0;
	kfdt_set_kaslr_seed(tree, reinterpret_cast<const uint8_t *>("12345678"));
	kfdt_pack(tree);
	if (!kfdt_write_mmap(tree, 0x12345678, 0x480, 48, 1))
		__builtin_trap();
	if (kfdt_check_header(tree) != 0)
		__builtin_trap();
	return 0;
}
