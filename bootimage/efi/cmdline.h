// The kernel command line under UEFI: the loaded image's UTF-16 load options
// as UTF-8, and the few options the stub obeys itself.
#pragma once

#include "efi/uefi.h"

constexpr size_t CMDLINE_MAX_BYTES = 2047;

// Converted command line in an EfiLoaderData pool buffer of exactly its
// length + 1 bytes, or null when that buffer cannot be allocated.
char *load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL *image);

// Sets the stub flags from the command line (null: nothing to do). Fails only
// with the AllocatePool status of its working copy.
EFI_STATUS parse_boot_options(const char *cmdline);

// Splits one argument off a writable text in place (pos at a non-blank byte);
// returns the start of the next argument.
char *next_cmdline_arg(char *pos, char **name, char **value);

// True when one item of the comma-separated list equals word.
bool option_list_has(const char *list, const char *word);

// First byte of text that is not a blank (0x09-0x0d, 0x20, 0xa0).
char *skip_blanks(const char *text);
bool cmdline_is_blank(char c);
