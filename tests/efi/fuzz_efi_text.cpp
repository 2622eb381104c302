// libFuzzer target for the stub's text handling: load options to the command
// line and its options, console output, "video=efifb:" words, the argument
// splitter and "%.*ls". Checks the bounds each of them promises.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "efi/cmdline.h"
#include "efi/console.h"
#include "efi/graphics.h"
#include "efi/stub_state.h"
#include "lib/format.h"

namespace {

// Feeds arbitrary bytes to the stub's text functions and aborts as soon as a result breaks a
// bound. The first input byte modulo 4 picks the function group and the rest is its text. The
// system table is wired up again for each input, with the pool backed by malloc and console output
// going to a checker, so the line that load_options_to_utf8 returns can be released with
// std::free.
EFI_STATUS alloc_pool(EFI_MEMORY_TYPE, UINTN size, void **buf)
{
	*buf = std::malloc(size == 0 ? 1 : size);
	return *buf != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS free_pool(void *buf)
{
	std::free(buf);
	return EFI_SUCCESS;
}

EFI_STATUS output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *s)
{
	size_t n = 0;
	while (s[n] != 0)
		n++;
	if (n == 0 || n > 127) // never empty, never beyond the 128-unit buffer
		std::abort();
	return EFI_SUCCESS;
}

EFI_BOOT_SERVICES bs;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL conout;
EFI_SYSTEM_TABLE st;

// Well-formed UTF-8, nothing cut in the middle of a character.
bool valid_utf8(const unsigned char *s, size_t n)
{
	for (size_t i = 0; i < n;) {
		unsigned char b = s[i];
		// The lead byte gives the length: 0xc3 >> 5 is 6, so two bytes. A stray continuation byte
		// such as 0x80 matches no pattern, gives 0 and fails.
		size_t k = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
		if (k == 0 || i + k > n)
			return false;
		for (size_t j = 1; j < k; j++)
			if ((s[i + j] & 0xc0) != 0x80)
				return false;
		i += k;
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	bs.AllocatePool = alloc_pool;
	bs.FreePool = free_pool;
	conout.OutputString = output;
	st.BootServices = &bs;
	st.ConOut = &conout;
	stub_system_table = &st;
	// Parsed options change these globals, for example "quiet" lowers the threshold, so both are
	// set again to keep one input from affecting the next.
	log_threshold = 10;
	graphics_request = graphics_request_t{};

	const uint8_t mode = data[0] % 4;
	std::vector<uint8_t> body(data + 1, data + size);

	if (mode == 0) {
		// Load options: any bytes, odd sizes included, never NUL-terminated.
		std::vector<char16_t> units(body.size() / 2 + 1);
		if (!body.empty()) // an empty vector has no storage to copy from
			std::memcpy(units.data(), body.data(), body.size());
		// Holds whole units only, so a read past the end leaves the heap block and a sanitizer can
		// see it. LoadOptionsSize still carries the odd byte: 5 bytes give 2 units and a size of
		// 5.
		std::vector<char16_t> exact(units.begin(), units.begin() + body.size() / 2);
		EFI_LOADED_IMAGE_PROTOCOL li{};
		li.LoadOptions = exact.empty() ? nullptr : exact.data();
		li.LoadOptionsSize = static_cast<uint32_t>(body.size());
		char *line = load_options_to_utf8(&li);
		if (line == nullptr)
			std::abort();
		size_t n = std::strlen(line);
		if (n > CMDLINE_MAX_BYTES || !valid_utf8(reinterpret_cast<unsigned char *>(line), n))
			std::abort();
		// Copied with its NUL, to show that parse_boot_options leaves the caller's text unchanged.
		std::vector<char> before(line, line + n + 1);
		if (parse_boot_options(line) != EFI_SUCCESS)
			std::abort();
		if (std::memcmp(before.data(), line, n + 1) != 0)
			std::abort();
		std::free(line);
	} else if (mode == 1) {
		body.push_back(0);
		conout_write(reinterpret_cast<const char *>(body.data()));
		// An octal escape takes at most three digits, so this is byte 1 followed by the character
		// '3'.
		stub_log("\0013%s", reinterpret_cast<const char *>(body.data()));
	} else if (mode == 2) {
		body.push_back(0);
		char *text = reinterpret_cast<char *>(body.data());
		parse_video_option(text);
		// Points at the NUL appended above, the furthest place a returned pointer may reach.
		char *end = text + body.size() - 1;
		char *pos = skip_blanks(text);
		while (*pos != '\0') {
			char *name, *value;
			char *next = next_cmdline_arg(pos, &name, &value);
			// Each step must move forward, or the loop would not end.
			if (next <= pos || next > end || name < text || name > end ||
			    (value != nullptr && (value < text || value > end)))
				std::abort();
			pos = next;
		}
	} else {
		if (body.size() < 2)
			return 0;
		int precision = body[0] % 64;
		size_t bufsize = body[1] % 80;
		std::vector<char16_t> units((body.size() - 2) / 2 + 1, 0);
		std::memcpy(units.data(), body.data() + 2, (body.size() - 2) / 2 * 2);
		// One guard byte lies beyond the size passed on; with bufsize 0 it is out[0], so nothing
		// at all may be written.
		std::vector<char> out(bufsize + 1, 'Z');
		int r = qb_snprintf(out.data(), bufsize, "%.*ls", precision, units.data());
		if (r < 0 || r > precision || out[bufsize] != 'Z')
			std::abort();
		// Checked only when the whole result and its NUL fit, since a cut by the buffer size may
		// fall inside a character.
		if (bufsize > static_cast<size_t>(r) &&
		    !valid_utf8(reinterpret_cast<unsigned char *>(out.data()), static_cast<size_t>(r)))
			std::abort();
	}
	return 0;
}
