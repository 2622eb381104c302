// Helpers for the entry-flow tests: a fake image inside the fake firmware's
// memory, and reading the firmware console.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "efi/entry.h"
#include "efi/placement.h"
#include "fake_firmware.h"

namespace uefitest {

constexpr uint64_t SZ_64K = 0x10000;
constexpr uint64_t SZ_1M = 0x100000;
constexpr uint64_t SZ_2M = 0x200000;
constexpr uint64_t SZ_32M = 32 * SZ_1M;

// A small image: 128 KiB in the file, BSS behind it, a three-entry got, the
// console's code-area word, a 1 MiB kernel and a header whose image_size
// is 0 (no footprint stated), so that its reservation is the 32 MiB
// minimum.
constexpr uint64_t IMAGE_FILE = 0x20000;
constexpr uint64_t IMAGE_MEM = 0x21000;
constexpr uint64_t IMAGE_STACK_TOP = 0x23000;
constexpr uint64_t IMAGE_GOT_START = 0x1f000;
constexpr uint64_t IMAGE_GOT_END = 0x1f018;
constexpr uint32_t IMAGE_PAYLOAD = 0x100000;
constexpr uint64_t IMAGE_CONSOLE_WORD = 0x10108;

struct FakeImage {
	uint64_t base = 0;
	EFI_LOADED_IMAGE_PROTOCOL li{};
	EFI_HANDLE handle = nullptr;
};

// Loads the image into firmware pages of type EfiLoaderCode (covering
// `covered` bytes, at `offset` past a 64 KiB boundary), fills it with a
// pattern, points the host image extent at it and installs its loaded-image
// record on a new handle.
inline void load_fake_image(fakefw::FakeFirmware &fw, FakeImage &img, uint64_t covered = IMAGE_MEM,
                            uint64_t offset = 0)
{
	uint64_t bytes = (covered + offset + 0xfff) & ~0xfffull;
	EFI_PHYSICAL_ADDRESS a = 0;
	fw.next_page_address = fw.phys_base() + fw.phys_size() - 4 * SZ_1M;
	EFI_STATUS st = fw.default_allocate_pages(AllocateAnyPages, EfiLoaderCode, bytes / 4096, &a);
	if (st != EFI_SUCCESS)
		abort();
	img.base = a + offset;
	auto *p = reinterpret_cast<uint8_t *>(img.base);
	for (uint64_t i = 0; i < IMAGE_FILE; i++)
		p[i] = uint8_t(i * 7 + 3);
	uint64_t got[3] = {0, 0x1234, 0x1f008};
	std::memcpy(p + IMAGE_GOT_START, got, sizeof got);
	std::memset(p + IMAGE_HEADER_SIZE_OFFSET, 0, 8);
	std::memset(p + IMAGE_CONSOLE_WORD, 0, 8);
	host_image_extent = {img.base,        IMAGE_FILE,    IMAGE_MEM,     IMAGE_STACK_TOP,
	                     IMAGE_GOT_START, IMAGE_GOT_END, IMAGE_PAYLOAD, IMAGE_CONSOLE_WORD};
	img.li.Revision = 0x1000;
	img.li.SystemTable = &fw.st;
	img.li.ImageBase = reinterpret_cast<void *>(img.base);
	img.li.ImageSize = IMAGE_MEM;
	img.handle = fw.add_handle();
	fw.install(img.handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &img.li);
	fw.clear_calls();
	fw.page_calls.clear();
}

// The footprint the image's header states (image_size, little-endian).
inline void set_header_footprint(const FakeImage &img, uint64_t bytes)
{
	std::memcpy(reinterpret_cast<void *>(img.base + IMAGE_HEADER_SIZE_OFFSET), &bytes, 8);
}

// Console output with CR LF turned back into LF.
inline std::string console_text(const fakefw::FakeFirmware &fw)
{
	std::string s = fw.console_ascii(), out;
	for (char c : s)
		if (c != '\r')
			out += c;
	return out;
}

inline bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// The physical-memory window of the host tests: the fake firmware's memory
// lies at host addresses, wherever the host put it.
inline void open_placement_limits() { placement_limits = {~0ull, 63}; }
inline void default_placement_limits()
{
	placement_limits = {PLACEMENT_LIMIT_DEFAULT, PLACEMENT_WINDOW_SHIFT_DEFAULT};
}

} // namespace uefitest
