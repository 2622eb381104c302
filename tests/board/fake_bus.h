// A register window in ordinary memory for the board tests: four 4 KiB
// pages standing for the physical range 0x1c000000..0x1c003fff. The map
// callback hands out the host address of a register (so every access of
// the code under test lands here, never at a real physical address) and
// records each call; the unmap callback records what it is given.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/drol_common.h"

namespace fake_bus {

constexpr uint64_t kBase = 0x1c000000;
constexpr uint64_t kSize = 4 * 4096;

struct Bus {
	alignas(4096) uint8_t window[kSize];
	std::vector<uint64_t> maps; // physical address of every map call
	std::vector<void *> unmaps; // argument of every unmap call
	int fail_call = 0;          // 1-based map call that returns null
};

inline Bus &bus()
{
	static Bus b;
	return b;
}

inline void reset()
{
	Bus &b = bus();
	std::memset(b.window, 0, sizeof b.window);
	b.maps.clear();
	b.unmaps.clear();
	b.fail_call = 0;
}

// Host address of a register of the window.
inline void *host(uint64_t phys) { return bus().window + (phys - kBase); }

inline uint32_t reg(uint64_t phys)
{
	uint32_t v;
	std::memcpy(&v, host(phys), 4);
	return v;
}

inline void set_reg(uint64_t phys, uint32_t v) { std::memcpy(host(phys), &v, 4); }

inline void *map(uint64_t phys)
{
	Bus &b = bus();
	b.maps.push_back(phys);
	if (b.fail_call == int(b.maps.size()))
		return nullptr;
	if (phys < kBase || phys >= kBase + kSize)
		return nullptr;
	return host(phys);
}

inline void unmap(void *mapped) { bus().unmaps.push_back(mapped); }

// A device tree compiled from tests/board/*.dts at build time.
inline std::vector<uint8_t> load_dtb(const std::string &name)
{
	std::ifstream f(std::string(QB_BOARD_DTB_DIR) + "/" + name + ".dtb", std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

} // namespace fake_bus
