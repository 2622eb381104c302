// UEFI firmware interface as the stub sees it: base types, status codes,
// GUIDs, the system table with its boot and runtime services, memory
// descriptors, device paths and the protocols the stub talks to.
//
// Written for LP64 targets: UINTN is 64 bits, pointers are 64 bits, and every
// record below has the natural alignment of its members, which is the layout
// the firmware uses on AArch64. Calls use the platform's normal calling
// convention (on AArch64 the firmware's one), so no attribute is needed on
// the function-pointer members.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Struct copies and clears compile to memcpy/memset calls: their (hidden)
// declarations must be in sight so those calls bind PC-relative, not
// through the global offset table.
#include "lib/string.h"

// Both native-word integers are fixed at 64 bits. Firmware writes a full eight bytes through each
// UINTN pointer, so an out parameter needs a real UINTN variable; a cast uint32_t would let the
// call overwrite its neighbour.
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef uint64_t EFI_STATUS;
// Handles and events are opaque and share the type void *, so the compiler accepts one in place of
// the other, or an interface pointer in place of either.
typedef void *EFI_HANDLE;
typedef void *EFI_EVENT;
typedef UINTN EFI_TPL;
// Addresses travel as plain integers and need an explicit cast before use, as at() does in
// tpm_event_log.cpp. There, a value of 0 counts as no address.
typedef uint64_t EFI_PHYSICAL_ADDRESS;
typedef uint64_t EFI_VIRTUAL_ADDRESS;
// One byte, deliberately not bool: firmware fills it through pointers, and a C++ bool holding
// anything but 0 or 1 is undefined.
typedef uint8_t BOOLEAN;
typedef char16_t CHAR16;

// On a little-endian machine the first three fields are byte-swapped in memory while Data4 keeps
// its written order. EFI_LOADED_IMAGE_PROTOCOL_GUID, for example, starts a1 31 1b 5b 62 95 d2 11
// 8e 3f.
struct EFI_GUID {
	uint32_t Data1;
	uint16_t Data2;
	uint16_t Data3;
	uint8_t Data4[8];
};
// 4 + 2 + 2 + 8 bytes with no padding. The configuration table entries and the vendor media path
// below embed this struct and rely on that size.
static_assert(sizeof(EFI_GUID) == 16);

// ---- status codes --------------------------------------------------------

constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ull;
// Sets the top bit over the code number, so efi_error_code(14) gives 0x800000000000000e. Comparing
// a status with the bare number 14 would not match.
constexpr EFI_STATUS efi_error_code(uint64_t n) { return EFI_ERROR_BIT | n; }
// Looks at the top bit alone. A firmware warning is nonzero with that bit clear, so it is no error
// here, whereas a test against EFI_SUCCESS, as in install_tpm_event_log, rejects warnings too.
constexpr bool efi_is_error(EFI_STATUS s) { return (s & EFI_ERROR_BIT) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_code(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_code(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_code(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_code(4);
// Often an expected answer and not a failure: calls with an in/out size, such as GetMemoryMap,
// GetVariable and LoadFile, return it after storing the size they need, and the caller allocates
// and calls again.
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_code(5);
constexpr EFI_STATUS EFI_NOT_READY = efi_error_code(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_code(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_code(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_code(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_code(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error_code(11);
constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_code(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error_code(13);
constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_code(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_code(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error_code(16);
constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_code(17);
constexpr EFI_STATUS EFI_TIMEOUT = efi_error_code(18);
constexpr EFI_STATUS EFI_NOT_STARTED = efi_error_code(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error_code(20);
constexpr EFI_STATUS EFI_ABORTED = efi_error_code(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = efi_error_code(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = efi_error_code(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = efi_error_code(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = efi_error_code(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_code(26);
constexpr EFI_STATUS EFI_CRC_ERROR = efi_error_code(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = efi_error_code(28);
// The numbers jump from 28 to 31. They are fixed by the firmware interface, so the gap must not be
// closed by renumbering.
constexpr EFI_STATUS EFI_END_OF_FILE = efi_error_code(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = efi_error_code(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = efi_error_code(33);

// ---- GUIDs ---------------------------------------------------------------

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// Being constexpr at namespace scope, these GUIDs have internal linkage: each source file that
// takes an address gets its own copy. GUIDs must therefore be compared by content, as
// efi_guid_equal does, not by address.
constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};
constexpr EFI_GUID EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
// Names an algorithm, not a protocol: it is a value for the RNGAlgorithm argument of GetRNG, and
// locating a protocol by it would find nothing.
constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};
constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = {
    0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};
constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};
// A variable namespace, passed as VendorGuid to GetVariable and SetVariable. The same variable
// name under another GUID is a different variable.
constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
constexpr EFI_GUID MOK_VARIABLE_GUID = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};
constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
constexpr EFI_GUID EFI_PROPERTIES_TABLE_GUID = {
    0x880aaca3, 0x4adc, 0x4a04, {0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5}};
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};
// Goes into the vendor_guid field of efi_vendor_media_path, where it marks the device path. The
// interface found on that path is looked up by EFI_LOAD_FILE2_PROTOCOL_GUID.
constexpr EFI_GUID LINUX_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};
constexpr EFI_GUID LINUX_EFI_RANDOM_SEED_TABLE_GUID = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
// install_tpm_event_log publishes its record under this GUID, and its reader finds it by the same
// value.
constexpr EFI_GUID LINUX_EFI_TPM_EVENT_LOG_GUID = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};
// Table that install_tpm_event_log reads for events logged late: it takes a 64-bit event count at
// offset 8 and packed events from offset 16.
constexpr EFI_GUID LINUX_EFI_TPM_FINAL_LOG_GUID = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
constexpr EFI_GUID LINUX_EFI_MEMRESERVE_TABLE_GUID = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// Byte-wise GUID comparison (the firmware's GUIDs may sit at any alignment
// inside its tables, and a struct compare is not defined for them).
bool efi_guid_equal(const EFI_GUID &a, const EFI_GUID &b);

// ---- memory --------------------------------------------------------------

constexpr uint64_t EFI_PAGE_SIZE = 4096;

// The fixed underlying type pins the width at 32 bits, both as a call argument and inside
// EFI_LOADED_IMAGE_PROTOCOL. A memory map may also carry vendor or loader types far above
// EfiMaxMemoryType, so a type is no valid array index until it has been range-checked.
enum EFI_MEMORY_TYPE : uint32_t {
	EfiReservedMemoryType = 0,
	EfiLoaderCode = 1,
	EfiLoaderData = 2,
	EfiBootServicesCode = 3,
	EfiBootServicesData = 4,
	// The two runtime types stay in the firmware's use after ExitBootServices and must be
	// preserved, while loader and boot services memory can be reused by the kernel from then on.
	EfiRuntimeServicesCode = 5,
	EfiRuntimeServicesData = 6,
	EfiConventionalMemory = 7,
	EfiUnusableMemory = 8,
	EfiACPIReclaimMemory = 9,
	EfiACPIMemoryNVS = 10,
	EfiMemoryMappedIO = 11,
	EfiMemoryMappedIOPortSpace = 12,
	EfiPalCode = 13,
	EfiPersistentMemory = 14,
	// Memory that must first be accepted by the running guest; touching it before that faults, so
	// it does not count as free memory.
	EfiUnacceptedMemoryType = 15,
	EfiMaxMemoryType = 16,
};

// Selects how AllocatePages reads *Memory on entry: ignored for AllocateAnyPages, the highest
// acceptable address for AllocateMaxAddress, the exact start for AllocateAddress. In the last two
// cases an uninitialised variable gives a random request.
enum EFI_ALLOCATE_TYPE : uint32_t {
	AllocateAnyPages = 0,
	AllocateMaxAddress = 1,
	AllocateAddress = 2,
	MaxAllocateType = 3,
};

// Four padding bytes follow Type. Firmware may use entries larger than this struct, so a map is
// walked by the DescriptorSize that GetMemoryMap returns, not by array indexing: with a size of
// 48, entry 2 lies at byte 96, while indexing would read byte 80.
struct EFI_MEMORY_DESCRIPTOR {
	uint32_t Type;
	EFI_PHYSICAL_ADDRESS PhysicalStart;
	// Filled in by the caller before SetVirtualAddressMap; it tells the firmware where the region
	// will be mapped.
	EFI_VIRTUAL_ADDRESS VirtualStart;
	// Counts 4096-byte pages whatever page size the kernel uses: 3 pages from 0x1000 end just
	// before 0x4000.
	uint64_t NumberOfPages;
	uint64_t Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);

// The cache bits state what the region is capable of, not how it is mapped now, so several can be
// set at once.
constexpr uint64_t EFI_MEMORY_UC = 0x1;
constexpr uint64_t EFI_MEMORY_WC = 0x2;
constexpr uint64_t EFI_MEMORY_WT = 0x4;
constexpr uint64_t EFI_MEMORY_WB = 0x8;
// Marks regions that runtime services need mapped after boot. It has the same bit value as
// EFI_ERROR_BIT, but the two belong to unrelated fields.
constexpr uint64_t EFI_MEMORY_RUNTIME = 0x8000000000000000ull;
constexpr uint32_t EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// ---- tables --------------------------------------------------------------

struct EFI_TABLE_HEADER {
	uint64_t Signature;
	uint32_t Revision;
	uint32_t HeaderSize;
	// Covers HeaderSize bytes, which means the whole table and not just this header, and is
	// computed with this field set to zero. Changing a table entry makes the stored value stale.
	uint32_t CRC32;
	uint32_t Reserved;
};

// Expected in Hdr.Signature of the system table and compared as one 64-bit integer.
constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;

// Entries form a plain array without an end marker, so a search is bounded by NumberOfTableEntries
// of the system table. The 24-byte size asserted below is the stride between entries.
struct EFI_CONFIGURATION_TABLE {
	EFI_GUID VendorGuid;
	// What this points to depends entirely on VendorGuid, so the GUID has to match before the
	// pointer is cast.
	void *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

// Firmware properties tables read through the configuration tables.
struct EFI_PROPERTIES_TABLE {
	uint32_t Version;
	uint32_t Length;
	uint64_t MemoryProtectionAttribute;
};
struct EFI_RT_PROPERTIES_TABLE {
	uint16_t Version;
	uint16_t Length;
	// Bit mask of the runtime services that still work after ExitBootServices; a clear bit means
	// that service must not be relied on from then on.
	uint32_t RuntimeServicesSupported;
};

// ---- device paths --------------------------------------------------------

struct EFI_DEVICE_PATH_PROTOCOL {
	uint8_t Type;
	uint8_t SubType;
	// Little-endian node size including this 4-byte header. Two separate bytes keep the struct's
	// alignment at 1, because nodes follow each other unpadded; a walker adds this length to reach
	// the next node.
	uint8_t Length[2];
};

constexpr uint8_t MEDIA_DEVICE_PATH = 0x04;
constexpr uint8_t MEDIA_VENDOR_DP = 0x03;
constexpr uint8_t END_DEVICE_PATH_TYPE = 0x7f;
// Ends the whole path. A walker has to check the subtype as well as the type, because an end node
// with another subtype only separates path instances.
constexpr uint8_t END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

// Vendor-defined media node followed by the end node: the shape of the
// device path an initial RAM disk provider sits on.
struct efi_vendor_media_path {
	// Its Length must cover the GUID as well: 4 + 16 = 20, stored as {20, 0}. The end node's own
	// length is {4, 0}.
	EFI_DEVICE_PATH_PROTOCOL vendor;
	EFI_GUID vendor_guid;
	EFI_DEVICE_PATH_PROTOCOL end;
};
// 4 + 16 + 4. Any padding would place the end node away from byte 20, where a walk by Length
// expects it.
static_assert(sizeof(efi_vendor_media_path) == 24);

// ---- console -------------------------------------------------------------

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

struct SIMPLE_TEXT_OUTPUT_MODE {
	// A count, so valid mode numbers run from 0 to MaxMode - 1.
	int32_t MaxMode;
	int32_t Mode;
	int32_t Attribute;
	int32_t CursorColumn;
	int32_t CursorRow;
	BOOLEAN CursorVisible;
};

// Member order is the binary interface: firmware fills the slots by position, so adding, dropping
// or swapping a member makes later calls jump to the wrong function. The same holds for the other
// protocol and service structs below.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
	EFI_STATUS (*Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
	// Expects a string ending in a null CHAR16. A line feed alone does not return to column 0, so
	// a new line needs a carriage return too.
	EFI_STATUS (*OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
	EFI_STATUS (*TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
	EFI_STATUS (*QueryMode)
	(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
	EFI_STATUS (*SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
	EFI_STATUS (*SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
	EFI_STATUS (*ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
	EFI_STATUS (*SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
	EFI_STATUS (*EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
	SIMPLE_TEXT_OUTPUT_MODE *Mode;
};

struct EFI_INPUT_KEY {
	uint16_t ScanCode;
	CHAR16 UnicodeChar;
};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
	EFI_STATUS (*Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
	// Does not block: with no key waiting it returns EFI_NOT_READY. To sleep until a key arrives,
	// pass WaitForKey to WaitForEvent first.
	EFI_STATUS (*ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
	EFI_EVENT WaitForKey;
};

// ---- time (only for the layout of the runtime services) ------------------

struct EFI_TIME {
	uint16_t Year;
	uint8_t Month;
	uint8_t Day;
	uint8_t Hour;
	uint8_t Minute;
	uint8_t Second;
	uint8_t Pad1;
	uint32_t Nanosecond;
	int16_t TimeZone;
	uint8_t Daylight;
	uint8_t Pad2;
};

struct EFI_TIME_CAPABILITIES {
	uint32_t Resolution;
	uint32_t Accuracy;
	BOOLEAN SetsToZero;
};

// ---- runtime services ----------------------------------------------------

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// Valid only together with EFI_VARIABLE_BOOTSERVICE_ACCESS; firmware rejects runtime access on its
// own.
constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

enum EFI_RESET_TYPE : uint32_t {
	EfiResetCold = 0,
	EfiResetWarm = 1,
	EfiResetShutdown = 2,
	EfiResetPlatformSpecific = 3,
};

// Left incomplete because only pointers to it appear in the slots below, which need no layout.
struct EFI_CAPSULE_HEADER;

struct EFI_RUNTIME_SERVICES {
	EFI_TABLE_HEADER Hdr;
	EFI_STATUS (*GetTime)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
	EFI_STATUS (*SetTime)(EFI_TIME *Time);
	EFI_STATUS (*GetWakeupTime)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
	EFI_STATUS (*SetWakeupTime)(BOOLEAN Enable, EFI_TIME *Time);
	// Callable only after ExitBootServices and only once per boot. Once it succeeds, runtime
	// services have to be called through the new virtual addresses.
	EFI_STATUS (*SetVirtualAddressMap)
	(UINTN MemoryMapSize, UINTN DescriptorSize, uint32_t DescriptorVersion,
	 EFI_MEMORY_DESCRIPTOR *VirtualMap);
	EFI_STATUS (*ConvertPointer)(UINTN DebugDisposition, void **Address);
	// DataSize is in/out: it holds the buffer's capacity on entry and the data's size on return.
	// It has to be set again before each call, or the last result is taken as the capacity.
	EFI_STATUS (*GetVariable)
	(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, uint32_t *Attributes, UINTN *DataSize,
	 void *Data);
	EFI_STATUS (*GetNextVariableName)
	(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
	EFI_STATUS (*SetVariable)
	(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, uint32_t Attributes, UINTN DataSize,
	 void *Data);
	EFI_STATUS (*GetNextHighMonotonicCount)(uint32_t *HighCount);
	void (*ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
	                    void *ResetData);
	EFI_STATUS (*UpdateCapsule)
	(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
	 EFI_PHYSICAL_ADDRESS ScatterGatherList);
	EFI_STATUS (*QueryCapsuleCapabilities)
	(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount, uint64_t *MaximumCapsuleSize,
	 EFI_RESET_TYPE *ResetType);
	EFI_STATUS (*QueryVariableInfo)
	(uint32_t Attributes, uint64_t *MaximumVariableStorageSize,
	 uint64_t *RemainingVariableStorageSize, uint64_t *MaximumVariableSize);
};

// ---- boot services -------------------------------------------------------

enum EFI_LOCATE_SEARCH_TYPE : uint32_t {
	AllHandles = 0,
	ByRegisterNotify = 1,
	ByProtocol = 2,
};

enum EFI_TIMER_DELAY : uint32_t {
	TimerCancel = 0,
	TimerPeriodic = 1,
	TimerRelative = 2,
};

enum EFI_INTERFACE_TYPE : uint32_t {
	EFI_NATIVE_INTERFACE = 0,
};

constexpr uint32_t EVT_TIMER = 0x80000000u;
constexpr uint32_t EVT_RUNTIME = 0x40000000u;
constexpr uint32_t EVT_NOTIFY_WAIT = 0x00000100u;
constexpr uint32_t EVT_NOTIFY_SIGNAL = 0x00000200u;

constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

typedef void (*EFI_EVENT_NOTIFY)(EFI_EVENT Event, void *Context);

struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
	EFI_HANDLE AgentHandle;
	EFI_HANDLE ControllerHandle;
	uint32_t Attributes;
	uint32_t OpenCount;
};

struct EFI_BOOT_SERVICES {
	EFI_TABLE_HEADER Hdr;
	// Task priority
	EFI_TPL (*RaiseTPL)(EFI_TPL NewTpl);
	// Takes the level that the matching RaiseTPL returned, so nested raises must be undone in
	// reverse order.
	void (*RestoreTPL)(EFI_TPL OldTpl);
	// Memory
	EFI_STATUS (*AllocatePages)
	(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
	// Needs the page count of the allocation, since the firmware does not keep it for the caller.
	EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
	// MapKey identifies this state of the map. Allocating or freeing memory changes the map and
	// makes the key stale, even when the allocation was for the map's own buffer.
	EFI_STATUS (*GetMemoryMap)
	(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize,
	 uint32_t *DescriptorVersion);
	EFI_STATUS (*AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer);
	EFI_STATUS (*FreePool)(void *Buffer);
	// Events and timers
	EFI_STATUS (*CreateEvent)
	(uint32_t Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
	 EFI_EVENT *Event);
	// TriggerTime counts units of 100 ns, so one millisecond is 10000. Stall below counts
	// microseconds instead.
	EFI_STATUS (*SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, uint64_t TriggerTime);
	EFI_STATUS (*WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
	EFI_STATUS (*SignalEvent)(EFI_EVENT Event);
	EFI_STATUS (*CloseEvent)(EFI_EVENT Event);
	EFI_STATUS (*CheckEvent)(EFI_EVENT Event);
	// Protocol handlers
	EFI_STATUS (*InstallProtocolInterface)
	(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType,
	 void *Interface);
	EFI_STATUS (*ReinstallProtocolInterface)
	(EFI_HANDLE Handle, const EFI_GUID *Protocol, void *OldInterface, void *NewInterface);
	EFI_STATUS (*UninstallProtocolInterface)
	(EFI_HANDLE Handle, const EFI_GUID *Protocol, void *Interface);
	EFI_STATUS (*HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface);
	// Unused slot that must stay: it sits at offset 24 + 17 * 8 = 160 and keeps
	// RegisterProtocolNotify at 168.
	void *Reserved;
	EFI_STATUS (*RegisterProtocolNotify)
	(const EFI_GUID *Protocol, EFI_EVENT Event, void **Registration);
	EFI_STATUS (*LocateHandle)
	(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, void *SearchKey,
	 UINTN *BufferSize, EFI_HANDLE *Buffer);
	EFI_STATUS (*LocateDevicePath)
	(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);
	// The firmware keeps the pointer and copies nothing, so the table has to outlive the call.
	// That is why install_tpm_event_log frees its record only when this fails.
	EFI_STATUS (*InstallConfigurationTable)(const EFI_GUID *Guid, void *Table);
	// Images
	EFI_STATUS (*LoadImage)
	(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
	 void *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle);
	EFI_STATUS (*StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
	EFI_STATUS (*Exit)
	(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
	EFI_STATUS (*UnloadImage)(EFI_HANDLE ImageHandle);
	// Succeeds only with the MapKey of the current memory map; on a stale key the caller must
	// fetch the map again and retry. After success no boot service may be called, which rules out
	// pool allocation and console output.
	EFI_STATUS (*ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);
	// Miscellaneous
	EFI_STATUS (*GetNextMonotonicCount)(uint64_t *Count);
	EFI_STATUS (*Stall)(UINTN Microseconds);
	EFI_STATUS (*SetWatchdogTimer)
	(UINTN Timeout, uint64_t WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);
	// Driver support
	EFI_STATUS (*ConnectController)
	(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
	 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
	EFI_STATUS (*DisconnectController)
	(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);
	// Open and close protocol
	EFI_STATUS (*OpenProtocol)
	(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface, EFI_HANDLE AgentHandle,
	 EFI_HANDLE ControllerHandle, uint32_t Attributes);
	EFI_STATUS (*CloseProtocol)
	(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
	 EFI_HANDLE ControllerHandle);
	EFI_STATUS (*OpenProtocolInformation)
	(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
	 UINTN *EntryCount);
	// Library
	EFI_STATUS (*ProtocolsPerHandle)
	(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
	// Allocates the handle array itself, and the caller releases it with FreePool. LocateHandle
	// above fills a buffer that the caller supplies.
	EFI_STATUS (*LocateHandleBuffer)
	(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, void *SearchKey, UINTN *NoHandles,
	 EFI_HANDLE **Buffer);
	// Returns the first matching interface in the system, which suits protocols with a single
	// instance, such as the TCG2 one in install_tpm_event_log.
	EFI_STATUS (*LocateProtocol)(const EFI_GUID *Protocol, void *Registration, void **Interface);
	// The variable arguments are pairs of GUID pointer and interface pointer, closed by a null
	// pointer. Without the terminator the firmware reads on past the last argument.
	EFI_STATUS (*InstallMultipleProtocolInterfaces)(EFI_HANDLE *Handle, ...);
	EFI_STATUS (*UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);
	// CRC
	EFI_STATUS (*CalculateCrc32)(const void *Data, UINTN DataSize, uint32_t *Crc32);
	// Memory utilities
	void (*CopyMem)(void *Destination, const void *Source, UINTN Length);
	void (*SetMem)(void *Buffer, UINTN Size, uint8_t Value);
	EFI_STATUS (*CreateEventEx)
	(uint32_t Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, const void *NotifyContext,
	 const EFI_GUID *EventGroup, EFI_EVENT *Event);
};

// ---- system table --------------------------------------------------------

struct EFI_SYSTEM_TABLE {
	EFI_TABLE_HEADER Hdr;
	CHAR16 *FirmwareVendor;
	// Four padding bytes follow, because the next member is an 8-byte pointer; ConsoleInHandle
	// therefore starts at 40.
	uint32_t FirmwareRevision;
	EFI_HANDLE ConsoleInHandle;
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
	EFI_HANDLE ConsoleOutHandle;
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
	EFI_HANDLE StandardErrorHandle;
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
	EFI_RUNTIME_SERVICES *RuntimeServices;
	// efi_bs() reads this on each call. ExitBootServices clears it along with the console fields,
	// so efi_bs() yields null afterwards.
	EFI_BOOT_SERVICES *BootServices;
	UINTN NumberOfTableEntries;
	EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
// These asserts catch a lost or misplaced member at build time: the 24-byte header, the pointer,
// the padded revision and three more pointers put ConOut at 64.
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);

// ---- loaded image ---------------------------------------------------------

struct EFI_LOADED_IMAGE_PROTOCOL {
	uint32_t Revision;
	EFI_HANDLE ParentHandle;
	EFI_SYSTEM_TABLE *SystemTable;
	EFI_HANDLE DeviceHandle;
	EFI_DEVICE_PATH_PROTOCOL *FilePath;
	void *Reserved;
	// Size in bytes, not characters. It is what bounds LoadOptions, which need not end in a null.
	uint32_t LoadOptionsSize;
	void *LoadOptions;
	void *ImageBase;
	uint64_t ImageSize;
	EFI_MEMORY_TYPE ImageCodeType;
	EFI_MEMORY_TYPE ImageDataType;
	EFI_STATUS (*Unload)(EFI_HANDLE ImageHandle);
};
typedef EFI_LOADED_IMAGE_PROTOCOL efi_loaded_image_t;

// ---- graphics output ------------------------------------------------------

enum EFI_GRAPHICS_PIXEL_FORMAT : uint32_t {
	PixelRedGreenBlueReserved8BitPerColor = 0,
	PixelBlueGreenRedReserved8BitPerColor = 1,
	// Only with this format does PixelInformation hold usable masks; the two formats above imply
	// their channel order.
	PixelBitMask = 2,
	// No linear frame buffer exists in this mode, so drawing is possible through Blt alone and
	// FrameBufferBase must not be used.
	PixelBltOnly = 3,
	PixelFormatMax = 4,
};

struct EFI_PIXEL_BITMASK {
	uint32_t RedMask;
	uint32_t GreenMask;
	uint32_t BlueMask;
	uint32_t ReservedMask;
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
	uint32_t Version;
	uint32_t HorizontalResolution;
	uint32_t VerticalResolution;
	EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
	EFI_PIXEL_BITMASK PixelInformation;
	// Row stride in pixels, which may exceed HorizontalResolution. With 1366 visible pixels, a
	// stride of 1376 and 4 bytes each, pixel 10 of row 2 lies at (2 * 1376 + 10) * 4 = 11048.
	uint32_t PixelsPerScanLine;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
	uint32_t MaxMode;
	uint32_t Mode;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
	UINTN SizeOfInfo;
	EFI_PHYSICAL_ADDRESS FrameBufferBase;
	UINTN FrameBufferSize;
};

struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
	// Byte order of Blt buffers, blue first. It is the same for every PixelFormat, as the firmware
	// converts.
	uint8_t Blue;
	uint8_t Green;
	uint8_t Red;
	uint8_t Reserved;
};

enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION : uint32_t {
	EfiBltVideoFill = 0,
	EfiBltVideoToBltBuffer = 1,
	EfiBltBufferToVideo = 2,
	EfiBltVideoToVideo = 3,
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
	EFI_STATUS (*QueryMode)
	(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, uint32_t ModeNumber, UINTN *SizeOfInfo,
	 EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
	EFI_STATUS (*SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, uint32_t ModeNumber);
	// Delta is the length in bytes of one row of BltBuffer. Zero is allowed only when the
	// rectangle spans the buffer's full width.
	EFI_STATUS (*Blt)
	(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
	 EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
	 UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};

// ---- random numbers -------------------------------------------------------

typedef EFI_GUID EFI_RNG_ALGORITHM;

struct EFI_RNG_PROTOCOL {
	EFI_STATUS (*GetInfo)
	(EFI_RNG_PROTOCOL *This, UINTN *RNGAlgorithmListSize, EFI_RNG_ALGORITHM *RNGAlgorithmList);
	EFI_STATUS (*GetRNG)
	(EFI_RNG_PROTOCOL *This, const EFI_RNG_ALGORITHM *RNGAlgorithm, UINTN RNGValueLength,
	 uint8_t *RNGValue);
};

// ---- TPM 2 ----------------------------------------------------------------

typedef uint32_t EFI_TCG2_EVENT_LOG_FORMAT;
// install_tpm_event_log asks for format 2 first and falls back to 1; the value that worked goes
// into the record as a single byte.
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

struct EFI_TCG2_BOOT_SERVICE_CAPABILITY;
struct EFI_TCG2_EVENT;

struct EFI_TCG2_PROTOCOL {
	EFI_STATUS (*GetCapability)
	(EFI_TCG2_PROTOCOL *This, EFI_TCG2_BOOT_SERVICE_CAPABILITY *ProtocolCapability);
	// EventLogLastEntry is where the last event starts, not where the log ends, so its size must
	// be added. For a TCG 1.2 log from 0x1000 with its last event at 0x1400 and 20 data bytes,
	// install_tpm_event_log gets 0x400 + 32 + 20 = 1076.
	EFI_STATUS (*GetEventLog)
	(EFI_TCG2_PROTOCOL *This, EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
	 EFI_PHYSICAL_ADDRESS *EventLogLocation, EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
	 BOOLEAN *EventLogTruncated);
	EFI_STATUS (*HashLogExtendEvent)
	(EFI_TCG2_PROTOCOL *This, uint64_t Flags, EFI_PHYSICAL_ADDRESS DataToHash,
	 uint64_t DataToHashLen, EFI_TCG2_EVENT *EfiTcgEvent);
	EFI_STATUS (*SubmitCommand)
	(EFI_TCG2_PROTOCOL *This, uint32_t InputParameterBlockSize, uint8_t *InputParameterBlock,
	 uint32_t OutputParameterBlockSize, uint8_t *OutputParameterBlock);
	EFI_STATUS (*GetActivePcrBanks)(EFI_TCG2_PROTOCOL *This, uint32_t *ActivePcrBanks);
	EFI_STATUS (*SetActivePcrBanks)(EFI_TCG2_PROTOCOL *This, uint32_t ActivePcrBanks);
	EFI_STATUS (*GetResultOfSetActivePcrBanks)
	(EFI_TCG2_PROTOCOL *This, uint32_t *OperationPresent, uint32_t *Response);
};

// ---- load file 2 ------------------------------------------------------------

struct EFI_LOAD_FILE2_PROTOCOL {
	// Usually called twice: a null Buffer yields EFI_BUFFER_TOO_SMALL and the size in BufferSize,
	// then the second call loads the data. BootPolicy must be false for this protocol.
	EFI_STATUS (*LoadFile)
	(EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
	 UINTN *BufferSize, void *Buffer);
};

// ---- PCI I/O ----------------------------------------------------------------

enum EFI_PCI_IO_PROTOCOL_WIDTH : uint32_t {
	// The low two bits give the element size as 1 << (Width & 3): FifoUint32 is 6, and 6 & 3 = 2
	// gives 4 bytes. Fifo widths keep the device address fixed while the buffer advances; Fill
	// widths do the opposite.
	EfiPciIoWidthUint8 = 0,
	EfiPciIoWidthUint16 = 1,
	EfiPciIoWidthUint32 = 2,
	EfiPciIoWidthUint64 = 3,
	EfiPciIoWidthFifoUint8 = 4,
	EfiPciIoWidthFifoUint16 = 5,
	EfiPciIoWidthFifoUint32 = 6,
	EfiPciIoWidthFifoUint64 = 7,
	EfiPciIoWidthFillUint8 = 8,
	EfiPciIoWidthFillUint16 = 9,
	EfiPciIoWidthFillUint32 = 10,
	EfiPciIoWidthFillUint64 = 11,
	EfiPciIoWidthMaximum = 12,
};

enum EFI_PCI_IO_PROTOCOL_OPERATION : uint32_t {
	// Named from the device's side: a bus master read is the device reading system memory, so the
	// CPU has written the data beforehand.
	EfiPciIoOperationBusMasterRead = 0,
	EfiPciIoOperationBusMasterWrite = 1,
	EfiPciIoOperationBusMasterCommonBuffer = 2,
	EfiPciIoOperationMaximum = 3,
};

enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : uint32_t {
	// Get and Supported report through Result. Set replaces the whole attribute set, while Enable
	// and Disable change only the bits passed in, so Set can switch off bits the caller did not
	// mention.
	EfiPciIoAttributeOperationGet = 0,
	EfiPciIoAttributeOperationSet = 1,
	EfiPciIoAttributeOperationEnable = 2,
	EfiPciIoAttributeOperationDisable = 3,
	EfiPciIoAttributeOperationSupported = 4,
	EfiPciIoAttributeOperationMaximum = 5,
};

struct EFI_PCI_IO_PROTOCOL;

struct EFI_PCI_IO_PROTOCOL_ACCESS {
	EFI_STATUS (*Read)
	(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint8_t BarIndex, uint64_t Offset,
	 UINTN Count, void *Buffer);
	EFI_STATUS (*Write)
	(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint8_t BarIndex, uint64_t Offset,
	 UINTN Count, void *Buffer);
};

// Differs from the Mem and Io pair in having no BarIndex, since configuration space is addressed
// by Offset alone.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
	EFI_STATUS (*Read)
	(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint32_t Offset, UINTN Count,
	 void *Buffer);
	EFI_STATUS (*Write)
	(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint32_t Offset, UINTN Count,
	 void *Buffer);
};

struct EFI_PCI_IO_PROTOCOL {
	EFI_STATUS (*PollMem)
	(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint8_t BarIndex, uint64_t Offset,
	 uint64_t Mask, uint64_t Value, uint64_t Delay, uint64_t *Result);
	EFI_STATUS (*PollIo)
	(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint8_t BarIndex, uint64_t Offset,
	 uint64_t Mask, uint64_t Value, uint64_t Delay, uint64_t *Result);
	// The three access pairs are embedded by value, 16 bytes each at 16, 32 and 48. Turning them
	// into pointers would shift every later slot.
	EFI_PCI_IO_PROTOCOL_ACCESS Mem;
	EFI_PCI_IO_PROTOCOL_ACCESS Io;
	EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
	EFI_STATUS (*CopyMem)
	(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, uint8_t DestBarIndex,
	 uint64_t DestOffset, uint8_t SrcBarIndex, uint64_t SrcOffset, UINTN Count);
	// NumberOfBytes is in/out and may come back smaller than asked, in which case only that part
	// is mapped. Mapping is the token that Unmap needs later.
	EFI_STATUS (*Map)
	(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, void *HostAddress,
	 UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, void **Mapping);
	EFI_STATUS (*Unmap)(EFI_PCI_IO_PROTOCOL *This, void *Mapping);
	EFI_STATUS (*AllocateBuffer)
	(EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
	 void **HostAddress, uint64_t Attributes);
	EFI_STATUS (*FreeBuffer)(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, void *HostAddress);
	EFI_STATUS (*Flush)(EFI_PCI_IO_PROTOCOL *This);
	EFI_STATUS (*GetLocation)
	(EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber, UINTN *BusNumber, UINTN *DeviceNumber,
	 UINTN *FunctionNumber);
	EFI_STATUS (*Attributes)
	(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
	 uint64_t Attributes, uint64_t *Result);
	EFI_STATUS (*GetBarAttributes)
	(EFI_PCI_IO_PROTOCOL *This, uint8_t BarIndex, uint64_t *Supports, void **Resources);
	EFI_STATUS (*SetBarAttributes)
	(EFI_PCI_IO_PROTOCOL *This, uint64_t Attributes, uint8_t BarIndex, uint64_t *Offset,
	 uint64_t *Length);
	uint64_t RomSize;
	void *RomImage;
};
// Two poll slots of 8 bytes and two 16-byte pairs come before Pci, which makes 48.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48);
// Checks the slots in between as well: Pci ends at 64, and six pointers from CopyMem to Flush add
// 48 to reach 112.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112);
