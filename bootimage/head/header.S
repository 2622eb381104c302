// File header of bootimage: the arm64 Image header, which doubles as the
// start of a PE32+ file, followed by the PE32+ headers UEFI firmware reads.
// Every size and place in it comes from symbols of image.ld.S, so the header
// follows the build. File offsets, link addresses and PE relative addresses
// are the same numbers (ImageBase 0); the alignments come from layout.h.

#include "layout.h"

	.section .head.header, "a"
	.globl	image_header
image_header:
	.byte	0x4d, 0x5a, 0x00, 0x91	// "MZ"; as an instruction: add x13, x18, #0x16
	b	boot_entry		// code1: image.ld.S keeps boot_entry at 0x10004
	.quad	0			// text_offset
	.quad	0			// image_size: the footprint, written into the
					// flat image by the build's last step
	.quad	0			// flags
	.quad	0, 0, 0			// res2, res3, res4
	.ascii	"ARM\x64"		// magic
	.long	pe_header - image_header	// res5: where the PE header starts

pe_header:
	.ascii	"PE\0\0"
	.short	0xaa64			// Machine: ARM64
	.short	2			// NumberOfSections
	.long	0, 0, 0			// time stamp, symbol table, symbol count
	.short	section_table - optional_header	// SizeOfOptionalHeader
	.short	0x206			// executable, no line numbers, no debug info

optional_header:
	.short	0x20b			// PE32+
	.byte	2, 0x14			// linker version
	.long	pe_code_size		// SizeOfCode
	.long	pe_data_vsize		// SizeOfInitializedData
	.long	0			// SizeOfUninitializedData
	.long	uefi_image_entry	// AddressOfEntryPoint
	.long	text_start		// BaseOfCode
	.quad	0			// ImageBase
	.long	LAYOUT_SECTION_ALIGN	// SectionAlignment
	.long	LAYOUT_FILE_ALIGN	// FileAlignment
	.short	0, 0			// operating-system version
	.short	1, 0			// image version
	.short	0, 0			// subsystem version
	.long	0			// Win32VersionValue
	.long	pe_image_size		// SizeOfImage
	.long	text_start		// SizeOfHeaders
	.long	0			// CheckSum
	.short	10			// Subsystem: EFI application
	.short	0			// DllCharacteristics
	.quad	0, 0, 0, 0		// stack and heap reserve and commit
	.long	0			// LoaderFlags
	.long	6			// NumberOfRvaAndSizes
	.quad	0, 0, 0, 0, 0, 0	// no exports, imports, resources, exceptions,
					// certificates or base relocations
section_table:
	.ascii	".text\0\0\0"
	.long	pe_code_size		// VirtualSize
	.long	text_start		// VirtualAddress
	.long	pe_code_size		// SizeOfRawData
	.long	text_start		// PointerToRawData
	.long	0, 0			// relocations, line numbers
	.short	0, 0
	.long	0x60000020		// code, execute, read

	.ascii	".data\0\0\0"
	.long	pe_data_vsize		// VirtualSize: data, BSS, stack
	.long	data_start		// VirtualAddress
	.long	pe_data_rawsize		// SizeOfRawData
	.long	data_start		// PointerToRawData
	.long	0, 0
	.short	0, 0
	.long	0xc0000040		// initialised data, read, write
section_table_end:

	// No-operation instructions up to the text section.
	.rept	(LAYOUT_TEXT_START - 0x148) / 4
	.long	0xd503201f
	.endr
