// A programmable UEFI firmware for host tests of the stub.
//
// One FakeFirmware at a time: constructing it builds a system table with
// boot and runtime services, console output and input, points
// stub_system_table at it and puts every stub state value back to its
// initial value. Each service has a default behaviour close to a real
// firmware's and an override slot (hook_*) that replaces it; every call is
// logged by name in call order.
//
// Page allocations are backed by real host memory: a block of 'physical'
// memory whose host addresses serve as physical addresses, so the stub may
// write into the pages it gets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/uefi.h"

namespace fakefw {

std::string guid_key(const EFI_GUID &g);

struct PoolBlock {
	size_t size;
	EFI_MEMORY_TYPE type;
};

// Contents of a pool block at the moment the stub freed it.
struct FreedPool {
	uintptr_t addr;
	EFI_MEMORY_TYPE type;
	std::vector<uint8_t> bytes;
};

struct PageCall {
	std::string op; // "AllocatePages" or "FreePages"
	uint32_t alloc_type;
	uint32_t mem_type;
	uint64_t pages;
	uint64_t addr;   // requested max/address for allocations, freed address
	uint64_t result; // address returned by a successful allocation
	EFI_STATUS status;
};

struct Variable {
	uint32_t attributes;
	std::vector<uint8_t> data;
	EFI_STATUS forced_status = EFI_SUCCESS; // non-zero: GetVariable fails so
};

// ---- protocol fakes (the protocol record comes first: This casts back) --

struct FakeGop {
	EFI_GRAPHICS_OUTPUT_PROTOCOL proto;
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current_info;
	std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
	std::vector<uint32_t> query_fails; // mode numbers whose QueryMode fails
	UINTN info_size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION); // QueryMode's record size
	std::vector<uint32_t> query_calls;
	std::vector<uint32_t> set_mode_calls;
	EFI_STATUS set_mode_status = EFI_SUCCESS;
	// Sets modes; MaxMode = count; the current mode is current (its Info
	// copied), even when it lies outside the list.
	void set_modes(const std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> &m, uint32_t current);
};

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION gop_mode(uint32_t w, uint32_t h, uint32_t format,
                                              EFI_PIXEL_BITMASK masks = {0, 0, 0, 0});

struct FakePci {
	EFI_PCI_IO_PROTOCOL proto;
	UINTN segment = 0, bus = 0, device = 0, function = 0;
	uint8_t config[256] = {};
	EFI_STATUS location_status = EFI_SUCCESS;
	EFI_STATUS read_status = EFI_SUCCESS;
	EFI_STATUS write_status = EFI_SUCCESS;
	std::vector<uint32_t> reads;                       // config offsets read
	std::vector<std::pair<uint32_t, uint16_t>> writes; // offset, value (16-bit)
	void set_class(uint16_t class_word);
	void set_command(uint16_t cmd);
	uint16_t command() const;
};

struct FakeRng {
	EFI_RNG_PROTOCOL proto;
	bool refuse_raw = false;         // GetRNG with the raw algorithm: EFI_UNSUPPORTED
	EFI_STATUS status = EFI_SUCCESS; // every other call (default algorithm included)
	std::vector<uint8_t> bytes;      // served cyclically; empty: 0x5a each
	std::vector<std::string> calls;  // "raw", "default" or "other", in order
	std::vector<UINTN> lengths;
};

struct FakeTcg2 {
	EFI_TCG2_PROTOCOL proto;
	struct Answer {
		EFI_STATUS status = EFI_UNSUPPORTED;
		EFI_PHYSICAL_ADDRESS first = 0, last = 0;
		BOOLEAN truncated = 0;
	};
	Answer format[3]; // indexed by format: 1 = TCG 1.2, 2 = crypto-agile
	std::vector<uint32_t> calls;
};

struct FakeLoadFile2 {
	EFI_LOAD_FILE2_PROTOCOL proto;
	std::vector<uint8_t> data;
	EFI_STATUS size_status = EFI_BUFFER_TOO_SMALL; // answer of the size query
	EFI_STATUS load_status = EFI_SUCCESS;
	UINTN report_size = ~0ull;                     // size left by the load; ~0: data.size()
	std::optional<UINTN> claim_size;               // size the size query answers; none: data.size()
	std::vector<EFI_DEVICE_PATH_PROTOCOL *> paths; // FilePath of each call
	std::vector<std::pair<UINTN, void *>> calls;   // BufferSize in, Buffer
};

// The 24-byte vendor-media path of the initrd provider.
std::vector<uint8_t> initrd_media_path_bytes();

class FakeFirmware {
  public:
	explicit FakeFirmware(size_t phys_bytes = 64u << 20);
	~FakeFirmware();
	FakeFirmware(const FakeFirmware &) = delete;
	FakeFirmware &operator=(const FakeFirmware &) = delete;

	static FakeFirmware *current();

	EFI_SYSTEM_TABLE st{};
	EFI_BOOT_SERVICES bs{};
	EFI_RUNTIME_SERVICES rt{};
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL conout{};
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL conin{};

	// ---- call log --------------------------------------------------------
	std::vector<std::string> calls;
	size_t count(const std::string &name) const;
	void clear_calls() { calls.clear(); }

	// ---- console ---------------------------------------------------------
	std::vector<std::u16string> output_calls; // each OutputString text
	std::u16string console() const;           // all of them joined
	std::string console_ascii() const;        // joined, units < 0x80 only
	void clear_console() { output_calls.clear(); }
	void remove_conin() { st.ConIn = nullptr; }
	std::vector<EFI_INPUT_KEY> keys;          // ReadKeyStroke pops from the front
	EFI_STATUS read_key_status = EFI_SUCCESS; // when no key is queued: EFI_NOT_READY

	// ---- events ----------------------------------------------------------
	std::vector<uint32_t> created_event_types;
	std::vector<std::pair<uint32_t, uint64_t>> timers; // type, 100 ns units
	std::vector<EFI_EVENT> closed_events;
	std::vector<std::vector<EFI_EVENT>> waits; // events of each WaitForEvent
	UINTN wait_index = 1;                      // index WaitForEvent reports
	EFI_STATUS create_event_status = EFI_SUCCESS;
	EFI_STATUS set_timer_status = EFI_SUCCESS;
	EFI_STATUS wait_status = EFI_SUCCESS;
	std::vector<UINTN> stalls;
	EFI_EVENT timer_event() const; // the events CreateEvent hands out
	EFI_EVENT key_event() const;   // ConIn->WaitForKey

	// ---- pool ------------------------------------------------------------
	std::map<uintptr_t, PoolBlock> pool; // live blocks
	std::vector<FreedPool> freed_pool;   // in freeing order
	int pool_fail_countdown = -1;        // >= 0: that many more succeed, then fail
	EFI_STATUS pool_fail_status = EFI_OUT_OF_RESOURCES;
	int bad_frees = 0; // FreePool/FreePages of what was not allocated
	size_t live_pool_blocks() const { return pool.size(); }
	void fail_pool_after(int successes, EFI_STATUS st = EFI_OUT_OF_RESOURCES)
	{
		pool_fail_countdown = successes;
		pool_fail_status = st;
	}

	// ---- pages -----------------------------------------------------------
	uint64_t phys_base() const { return base_; }
	uint64_t phys_size() const { return size_; }
	std::vector<PageCall> page_calls;
	// Next AllocateAnyPages/AllocateMaxAddress answer starts here (when free
	// and within the limit); consumed by one allocation.
	uint64_t next_page_address = 0;
	EFI_STATUS page_fail_status = EFI_SUCCESS; // non-zero: AllocatePages fails so
	// Allocated ranges as [start, end) in page order, merged per type.
	struct Range {
		uint64_t start, end;
		uint32_t type;
	};
	std::vector<Range> allocated_ranges() const;
	uint64_t allocated_pages() const;
	bool page_allocated(uint64_t addr) const;

	// ---- memory map --------------------------------------------------------
	// Unless custom_map is set, GetMemoryMap describes the backing block:
	// allocated runs by their type, the rest EfiConventionalMemory.
	bool custom_map = false;
	std::vector<EFI_MEMORY_DESCRIPTOR> memory_map;
	UINTN descriptor_size = 48;
	uint32_t descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
	UINTN map_key = 0x1000; // rises with every allocation or free
	std::vector<EFI_MEMORY_DESCRIPTOR> current_map() const;
	std::vector<UINTN> get_memory_map_sizes; // MemoryMapSize passed in, per call

	// ---- handles and protocols ---------------------------------------------
	EFI_HANDLE add_handle();
	void install(EFI_HANDLE h, const EFI_GUID &g, void *iface);
	void set_device_path(EFI_HANDLE h, const std::vector<uint8_t> &path);
	std::vector<EFI_HANDLE> disconnected;
	EFI_STATUS locate_handle_status = EFI_SUCCESS; // non-zero: LocateHandle fails so
	// Protocol fakes owned by the firmware, each on a new handle.
	FakeGop *add_gop(bool console_out);
	FakePci *add_pci(UINTN bus, uint16_t class_word, uint16_t command);
	FakeRng *add_rng();
	FakeTcg2 *add_tcg2();
	FakeLoadFile2 *add_load_file2(bool on_initrd_path = true);

	// ---- configuration tables ------------------------------------------------
	std::vector<EFI_CONFIGURATION_TABLE> tables;
	EFI_STATUS install_table_status = EFI_SUCCESS; // non-zero: installation fails
	void add_table(const EFI_GUID &g, void *t);    // appended as it is, duplicates allowed
	void *table(const EFI_GUID &g) const;          // first entry's table or null
	void sync_tables();

	// ---- variables -------------------------------------------------------------
	std::map<std::string, Variable> variables; // key: name in ASCII + guid_key
	void set_variable(const std::u16string &name, const EFI_GUID &g, uint32_t attrs,
	                  std::vector<uint8_t> data);
	void fail_variable(const std::u16string &name, const EFI_GUID &g, EFI_STATUS status);
	std::vector<std::string> variable_reads; // names in ASCII, in order
	std::vector<UINTN> variable_read_sizes;  // DataSize passed in

	// ---- exit and virtual map ----------------------------------------------------
	std::vector<UINTN> exit_keys;
	std::vector<EFI_STATUS> exit_script; // statuses of successive ExitBootServices; then success
	bool boot_services_ended = false;
	std::vector<EFI_MEMORY_DESCRIPTOR> virtual_map; // SetVirtualAddressMap's list
	UINTN virtual_map_desc_size = 0;
	EFI_STATUS set_virtual_map_status = EFI_SUCCESS;

	// ---- overrides: when set they replace the default behaviour --------------------
	std::function<EFI_STATUS(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *)>
	    hook_allocate_pages;
	std::function<EFI_STATUS(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, uint32_t *)>
	    hook_get_memory_map;
	std::function<EFI_STATUS(EFI_MEMORY_TYPE, UINTN, void **)> hook_allocate_pool;
	std::function<EFI_STATUS(const CHAR16 *, const EFI_GUID *, uint32_t *, UINTN *, void *)>
	    hook_get_variable;
	std::function<EFI_STATUS(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, UINTN *, EFI_HANDLE *)>
	    hook_locate_handle;
	std::function<EFI_STATUS(EFI_HANDLE, const EFI_GUID *, void **)> hook_handle_protocol;
	std::function<EFI_STATUS(const EFI_GUID *, void **)> hook_locate_protocol;
	std::function<EFI_STATUS(const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *)>
	    hook_locate_device_path;

	// Default behaviours, callable from hooks.
	EFI_STATUS default_allocate_pages(EFI_ALLOCATE_TYPE t, EFI_MEMORY_TYPE m, UINTN pages,
	                                  EFI_PHYSICAL_ADDRESS *addr);
	EFI_STATUS default_get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key,
	                                  UINTN *dsize, uint32_t *ver);
	EFI_STATUS default_allocate_pool(EFI_MEMORY_TYPE t, UINTN size, void **buf);
	EFI_STATUS free_pool(void *buf);
	EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS addr, UINTN pages);

	struct HandleRec {
		std::vector<std::pair<std::string, void *>> protocols;
		std::vector<uint8_t> path;
	};
	std::vector<std::unique_ptr<HandleRec>> handles;
	HandleRec *find_handle(EFI_HANDLE h);

	std::vector<std::unique_ptr<FakeGop>> gops;
	std::vector<std::unique_ptr<FakePci>> pcis;
	std::vector<std::unique_ptr<FakeRng>> rngs;
	std::vector<std::unique_ptr<FakeTcg2>> tcg2s;
	std::vector<std::unique_ptr<FakeLoadFile2>> load_files;

  private:
	void *mapping_ = nullptr;
	size_t mapping_size_ = 0;
	uint64_t base_ = 0;
	uint64_t size_ = 0;
	std::vector<uint8_t> page_state_; // 0 free, else memory type + 1
	uint8_t events_[4] = {};
};

// Puts every value of the stub state back to its initial value.
void reset_stub_state();

} // namespace fakefw
