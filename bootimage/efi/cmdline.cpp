// Kernel command line from the load options, and the options the stub reads.
#include "efi/cmdline.h"

#include "efi/console.h"
#include "efi/graphics.h"
#include "efi/stub_state.h"
#include "lib/format.h"
#include "lib/string.h"

// Turns the loaded image's UTF-16 options into one UTF-8 line, then picks out the options that
// steer the stub itself. load_options_to_utf8 measures before it allocates and writes;
// parse_boot_options walks a scratch copy through next_cmdline_arg and stores what it finds in the
// stub's shared flags. Truncation and splitting use the same blank test.
bool cmdline_is_blank(char c)
{
	// Where char is signed, 0xa0 would be negative and miss the comparison.
	unsigned char u = static_cast<unsigned char>(c);
	return (u >= 0x09 && u <= 0x0d) || u == 0x20 || u == 0xa0;
}

char *skip_blanks(const char *text)
{
	// NUL is not a blank, so the scan stops at the end of the text.
	while (cmdline_is_blank(*text))
		text++;
	return const_cast<char *>(text);
}

char *load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL *image)
{
	const CHAR16 *opts = static_cast<const CHAR16 *>(image->LoadOptions);
	// The size is in bytes, so an odd last byte is dropped; null options give an empty line.
	size_t units = opts != nullptr ? image->LoadOptionsSize / 2 : 0;

	// Length of the UTF-8 form, the same way "%.*ls" will write it, and the
	// last place where an over-long line can be cut: before a blank outside
	// double quotes.
	size_t len = 0;
	// Stays 0 while no unquoted blank has been seen: an over-long first argument leaves an empty
	// line.
	size_t cut = 0;
	bool quoted = false;
	for (size_t i = 0; i < units;) {
		CHAR16 c = opts[i];
		if (c == 0 || c == u'\n')
			break;
		if (c < 0x80) {
			if (c == u'"')
				quoted = !quoted;
			else if (!quoted && cmdline_is_blank(static_cast<char>(c)))
				cut = len;
			len += 1;
			i += 1;
		} else if (c < 0x800) {
			len += 2;
			i += 1;
		} else if (c >= 0xd800 && c <= 0xdbff) {
			if (i + 1 == units)
				break; // a high surrogate ending the options is dropped
			CHAR16 lo = opts[i + 1];
			if (lo >= 0xdc00 && lo <= 0xdfff) {
				len += 4;
				i += 2;
			} else {
				// Only the high surrogate is consumed; the unit after it is measured on its own.
				len += 3; // U+FFFD
				i += 1;
			}
		} else {
			len += 3;
			i += 1;
		}
		// Exactly 2047 bytes still fit. If byte 2048 is an unquoted blank, cut is already 2047 and
		// only the blank goes.
		if (len > CMDLINE_MAX_BYTES) {
			stub_log(STUB_ERR "Command line is too long: truncated to %d bytes\n",
			         static_cast<int>(cut));
			len = cut;
			break;
		}
	}

	void *buf = nullptr;
	if (efi_bs()->AllocatePool(EfiLoaderData, len + 1, &buf) != EFI_SUCCESS)
		return nullptr;
	char *line = static_cast<char *>(buf);
	// The precision bounds the conversion, as the options need not contain a NUL.
	snprintf(line, len + 1, "%.*ls", static_cast<int>(len), opts != nullptr ? opts : u"");
	return line;
}

char *next_cmdline_arg(char *pos, char **name, char **value)
{
	bool in_quote = false;
	bool quoted_start = false;
	if (*pos == '"') {
		pos++;
		in_quote = true;
		quoted_start = true;
	}

	size_t i = 0;
	size_t equals = 0; // 0: none (an "=" as the first byte never splits)
	for (; pos[i] != '\0'; i++) {
		if (cmdline_is_blank(pos[i]) && !in_quote)
			break;
		// Only the first "=" splits: a=b=c gives name a and value b=c.
		if (equals == 0 && i > 0 && pos[i] == '=')
			equals = i;
		if (pos[i] == '"')
			in_quote = !in_quote;
	}

	*name = pos;
	if (equals != 0) {
		pos[equals] = '\0';
		*value = pos + equals + 1;
		if (**value == '"') {
			(*value)++;
			// For x="a b", i is 7 and pos[6] is the closing quote, leaving the value a b.
			if (pos[i - 1] == '"')
				pos[i - 1] = '\0';
		}
	} else {
		*value = nullptr;
	}
	// With a lone quote as argument i is 0, and pos[i - 1] would be the opening quote already
	// skipped.
	if (quoted_start && i > 0 && pos[i - 1] == '"')
		pos[i - 1] = '\0';

	char *next = pos + i;
	if (*next != '\0') {
		*next = '\0';
		next++;
	}
	return skip_blanks(next);
}

bool option_list_has(const char *list, const char *word)
{
	size_t wl = strlen(word);
	const char *p = list;
	while (*p != '\0') {
		if (*p == ',') {
			p++;
			continue;
		}
		// Comparing only at item starts and checking the byte after keeps "disable_early_pci_dma"
		// from matching inside its "no_" form.
		if (strncmp(p, word, wl) == 0 && (p[wl] == ',' || p[wl] == '\0'))
			return true;
		while (*p != '\0' && *p != ',')
			p++;
	}
	return false;
}

EFI_STATUS parse_boot_options(const char *cmdline)
{
	if (cmdline == nullptr)
		return EFI_SUCCESS;

	// Work on a copy: the tokenizer cuts arguments apart in place, and the
	// whole line must still reach the kernel unchanged.
	size_t n = strnlen(cmdline, CMDLINE_MAX_BYTES);
	void *buf = nullptr;
	EFI_STATUS s = efi_bs()->AllocatePool(EfiLoaderData, n + 1, &buf);
	if (s != EFI_SUCCESS)
		return s;
	char *copy = static_cast<char *>(buf);
	memcpy(copy, cmdline, n);
	copy[n] = '\0';

	// The tokenizer needs a non-blank start; later rounds get one from its own return value.
	char *pos = skip_blanks(copy);
	while (*pos != '\0') {
		char *name;
		char *value;
		pos = next_cmdline_arg(pos, &name, &value);
		if (strcmp(name, "--") == 0 && value == nullptr)
			break;
		if (strcmp(name, "nokaslr") == 0) {
			kaslr_off = true;
		} else if (strcmp(name, "quiet") == 0) {
			log_threshold = LOG_THRESHOLD_QUIET;
		} else if (strcmp(name, "noinitrd") == 0) {
			initrd_off = true;
		} else if (strcmp(name, "efi") == 0 && value != nullptr) {
			// Assigned, not just set: a later efi= without novamap clears it again.
			virtual_map_off = option_list_has(value, "novamap");
			if (option_list_has(value, "disable_early_pci_dma"))
				pci_dma_off = true;
			// Tested second, so the "no_" form wins when one list holds both.
			if (option_list_has(value, "no_disable_early_pci_dma"))
				pci_dma_off = false;
			if (option_list_has(value, "debug"))
				log_threshold = LOG_THRESHOLD_DEBUG;
		} else if (strcmp(name, "video") == 0 && value != nullptr &&
		           strncmp(value, "efifb:", 6) == 0) {
			parse_video_option(value + 6);
		}
	}

	efi_bs()->FreePool(copy);
	return EFI_SUCCESS;
}
