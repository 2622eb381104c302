// The image's own arm64 objects (freestanding, strict alignment, unsigned
// char) run under qemu-user: string routines, formatted print, console
// conversion and option parsing against a minimal firmware table. A glibc
// program only for its output; every routine checked comes from bootlib and
// efi as linked into the image.
// The image's declarations first: in this role lib/string.h declares the
// C forms of the string routines, which <cstring>'s C++ overloads clash with.
#include "efi/cmdline.h"
#include "efi/console.h"
#include "efi/stub_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int snprintf(char *, size_t, const char *, ...) noexcept;

namespace {

int failures = 0;

void check(bool ok, const char *what, int line)
{
	if (!ok) {
		std::printf("FAIL line %d: %s\n", line, what);
		failures++;
	}
}
#define CHECK(x) check((x), #x, __LINE__)

std::u16string console;

EFI_STATUS output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *s)
{
	console += s;
	return EFI_SUCCESS;
}
EFI_STATUS alloc_pool(EFI_MEMORY_TYPE, UINTN size, void **buf)
{
	*buf = std::malloc(size == 0 ? 1 : size);
	return EFI_SUCCESS;
}
EFI_STATUS free_pool(void *buf)
{
	std::free(buf);
	return EFI_SUCCESS;
}

std::string fmt16(const char *f, int prec, const char16_t *s)
{
	char buf[64];
	snprintf(buf, sizeof(buf), f, prec, s);
	return buf;
}

} // namespace

int main()
{
	// string routines: bytes compare unsigned, odd addresses copy fine
	CHECK(strcmp("\x80", "\x7f") > 0);
	CHECK(memcmp("\x01\xff", "\x01\x00", 2) > 0);
	const char *hi = "x\xa0y";
	CHECK(strchr(hi, 0xa0) == hi + 1);
	CHECK(strrchr("a/b/c", '/') != nullptr && *(strrchr("a/b/c", '/') + 1) == 'c');
	CHECK(strstr("root=/dev/vda dtb=x", "dtb=") != nullptr);
	alignas(8) unsigned char buf[64];
	for (int i = 0; i < 64; i++)
		buf[i] = static_cast<unsigned char>(i);
	memmove(buf + 3, buf + 1, 37);
	bool moved = true;
	for (int i = 0; i < 37; i++)
		moved &= buf[3 + i] == i + 1;
	CHECK(moved);
	memset(buf + 5, 0xab, 11);
	CHECK(buf[4] == 2 && buf[5] == 0xab && buf[15] == 0xab && buf[16] == 14);

	// formatted print
	char out[80];
	snprintf(out, sizeof(out), "%d|%u|%3u|%lx|%c|%s|[%.0hhu]|[%.0hhu]", -42, 4294967295u, 7u,
	         0xdeadbeefcafeul, '*', "bgr", 0u, 280u);
	CHECK(std::string(out) == "-42|4294967295|  7|deadbeefcafe|*|bgr|[]|[24]");
	CHECK(snprintf(out, 4, "%s", "abcdef") == 6 && std::string(out) == "abc");
	CHECK(fmt16("%.*ls", 2, u"a\u00e9") == "a");
	CHECK(fmt16("%.*ls", 3, u"a\u00e9") == "a\xc3\xa9");
	CHECK(fmt16("%.*ls", 5, u"a\U0001F600") == "a\xf0\x9f\x98\x80");
	const char16_t broken[] = {u'\xdc00', u'z', 0};
	CHECK(fmt16("%.*ls", 10, broken) == "\xef\xbf\xbdz");

	// console conversion and levels against a minimal firmware
	EFI_BOOT_SERVICES bs{};
	bs.AllocatePool = alloc_pool;
	bs.FreePool = free_pool;
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL conout{};
	conout.OutputString = output;
	EFI_SYSTEM_TABLE st{};
	st.BootServices = &bs;
	st.ConOut = &conout;
	stub_system_table = &st;

	conout_write("a\nb\xff\xc0\x80\xf0\x9f\x98\x80");
	CHECK(console == u"a\r\nb\u00ff\u00c0\u0080\U0001F600");
	console.clear();
	stub_log(STUB_INFO "x=%d\n", 5);
	CHECK(console == u"EFI stub: x=5\r\n");

	// options, the 0xA0 blank included
	CHECK(parse_boot_options("x\xc3\xa0nokaslr efi=novamap,debug,disable_early_pci_dma") ==
	      EFI_SUCCESS);
	CHECK(kaslr_off && virtual_map_off && pci_dma_off && log_threshold == 10);
	console.clear();
	std::u16string opts = u"root=/dev/vda \U0001F600 \"a b\"";
	EFI_LOADED_IMAGE_PROTOCOL li{};
	li.LoadOptions = opts.data();
	li.LoadOptionsSize = static_cast<uint32_t>(opts.size() * 2);
	char *line = load_options_to_utf8(&li);
	CHECK(line != nullptr && std::string(line) == "root=/dev/vda \xf0\x9f\x98\x80 \"a b\"");
	std::free(line);
	CHECK(console.empty());

	if (failures == 0)
		std::printf("all arm64 checks passed\n");
	return failures == 0 ? 0 : 1;
}
