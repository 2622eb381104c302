/*
 * Stands in for UEFI firmware inside a test process: boot services, runtime services, console and
 * a few protocols, backed by ordinary host memory. The constructor fills the service tables with
 * the free functions of the unnamed namespace, which reach the one live FakeFirmware through a
 * global pointer, while protocol functions cast their This argument back to the fake that holds
 * it. Except for the memory copy and fill, a service first logs its name in calls, then answers
 * from a hook or scripted status if a test has set one, and otherwise from the default model. That
 * model keeps a state byte per page, a map of live pool blocks and a map key that changes with
 * page allocations and frees. A FakeFirmware must exist before any service is called, and it
 * resets the stub's global settings when it is created and when it is destroyed.
 */
#include "fake_firmware.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "efi/graphics.h"
#include "efi/stub_state.h"

namespace fakefw {

namespace {

// Service table entries are plain function pointers without a context argument, so the instance
// has to be found through this global. That is why the constructor refuses a second one.
FakeFirmware *g_fw = nullptr;

// Aborts instead of returning an error status, so that a call made after teardown cannot be
// mistaken for an answer of the firmware.
FakeFirmware &fw()
{
	if (g_fw == nullptr) {
		std::fprintf(stderr, "fake firmware: service called without a FakeFirmware\n");
		std::abort();
	}
	return *g_fw;
}

// Lossy on purpose of lookup and logging: units from 0x80 up become '?', and a null pointer gives
// an empty string. Names that differ only in such units therefore share a key in var_key.
std::string ascii(const CHAR16 *s)
{
	std::string r;
	for (; s != nullptr && *s != 0; s++)
		r += *s < 0x80 ? static_cast<char>(*s) : '?';
	return r;
}

// The setters and get_variable both build their map key here, so a variable is found only when
// name and GUID both match.
std::string var_key(const CHAR16 *name, const EFI_GUID &g)
{
	return ascii(name) + "/" + guid_key(g);
}

constexpr uint64_t PAGE = EFI_PAGE_SIZE;

// ---- boot services -------------------------------------------------------

EFI_TPL raise_tpl(EFI_TPL t)
{
	fw().calls.push_back("RaiseTPL");
	// The requested level is returned as the previous one. No current level is kept, so
	// restore_tpl has nothing to undo.
	return t;
}
void restore_tpl(EFI_TPL) { fw().calls.push_back("RestoreTPL"); }

EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE t, EFI_MEMORY_TYPE m, UINTN pages,
                          EFI_PHYSICAL_ADDRESS *addr)
{
	FakeFirmware &f = fw();
	f.calls.push_back("AllocatePages");
	// Built before the call because the allocator overwrites *addr: the record keeps the requested
	// address or limit apart from the result, which stays 0 when the allocation fails.
	PageCall c{"AllocatePages", t, m, pages, addr ? *addr : 0, 0, EFI_SUCCESS};
	EFI_STATUS s = f.hook_allocate_pages ? f.hook_allocate_pages(t, m, pages, addr)
	                                     : f.default_allocate_pages(t, m, pages, addr);
	c.status = s;
	if (s == EFI_SUCCESS && addr)
		c.result = *addr;
	f.page_calls.push_back(c);
	return s;
}

EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS addr, UINTN pages)
{
	FakeFirmware &f = fw();
	f.calls.push_back("FreePages");
	EFI_STATUS s = f.free_pages(addr, pages);
	f.page_calls.push_back({"FreePages", 0, 0, pages, addr, 0, s});
	return s;
}

EFI_STATUS get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *dsize,
                          uint32_t *ver)
{
	FakeFirmware &f = fw();
	f.calls.push_back("GetMemoryMap");
	// The size is noted on entry, before the service replaces it with the size it needs.
	f.get_memory_map_sizes.push_back(size ? *size : 0);
	if (f.hook_get_memory_map)
		return f.hook_get_memory_map(size, map, key, dsize, ver);
	return f.default_get_memory_map(size, map, key, dsize, ver);
}

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE t, UINTN size, void **buf)
{
	FakeFirmware &f = fw();
	f.calls.push_back("AllocatePool");
	if (f.hook_allocate_pool)
		return f.hook_allocate_pool(t, size, buf);
	return f.default_allocate_pool(t, size, buf);
}

EFI_STATUS free_pool(void *buf)
{
	fw().calls.push_back("FreePool");
	return fw().free_pool(buf);
}

// Each successful call hands out the same pointer, timer_event(), so two created events cannot be
// told apart. The type is recorded even when the creation is scripted to fail.
EFI_STATUS create_event(uint32_t type, EFI_TPL, EFI_EVENT_NOTIFY, void *, EFI_EVENT *ev)
{
	FakeFirmware &f = fw();
	f.calls.push_back("CreateEvent");
	f.created_event_types.push_back(type);
	if (f.create_event_status != EFI_SUCCESS)
		return f.create_event_status;
	*ev = f.timer_event();
	return EFI_SUCCESS;
}

EFI_STATUS set_timer(EFI_EVENT, EFI_TIMER_DELAY type, uint64_t t)
{
	FakeFirmware &f = fw();
	f.calls.push_back("SetTimer");
	// No time passes here: the delay is only recorded, and wait_for_event returns at once with the
	// scripted status and index.
	f.timers.push_back({type, t});
	return f.set_timer_status;
}

EFI_STATUS wait_for_event(UINTN n, EFI_EVENT *ev, UINTN *index)
{
	FakeFirmware &f = fw();
	f.calls.push_back("WaitForEvent");
	// Copies the caller's array of events, which may be a local that is gone when the test looks
	// at it.
	f.waits.emplace_back(ev, ev + n);
	if (f.wait_status != EFI_SUCCESS)
		return f.wait_status;
	*index = f.wait_index;
	return EFI_SUCCESS;
}

EFI_STATUS signal_event(EFI_EVENT)
{
	fw().calls.push_back("SignalEvent");
	return EFI_SUCCESS;
}

EFI_STATUS close_event(EFI_EVENT ev)
{
	fw().calls.push_back("CloseEvent");
	fw().closed_events.push_back(ev);
	return EFI_SUCCESS;
}

EFI_STATUS check_event(EFI_EVENT)
{
	fw().calls.push_back("CheckEvent");
	return EFI_NOT_READY;
}

EFI_STATUS unsupported_install(EFI_HANDLE *, const EFI_GUID *, EFI_INTERFACE_TYPE, void *)
{
	fw().calls.push_back("InstallProtocolInterface");
	return EFI_UNSUPPORTED;
}

EFI_STATUS handle_protocol(EFI_HANDLE h, const EFI_GUID *g, void **iface)
{
	FakeFirmware &f = fw();
	f.calls.push_back("HandleProtocol");
	if (f.hook_handle_protocol)
		return f.hook_handle_protocol(h, g, iface);
	FakeFirmware::HandleRec *r = f.find_handle(h);
	// An unknown handle is an invalid parameter, while a known handle without the protocol is
	// unsupported. An interface installed as null still counts as present and returns success.
	if (r == nullptr)
		return EFI_INVALID_PARAMETER;
	for (auto &p : r->protocols)
		if (p.first == guid_key(*g)) {
			*iface = p.second;
			return EFI_SUCCESS;
		}
	return EFI_UNSUPPORTED;
}

EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *g, void *, UINTN *size,
                         EFI_HANDLE *buf)
{
	FakeFirmware &f = fw();
	f.calls.push_back("LocateHandle");
	if (f.hook_locate_handle)
		return f.hook_locate_handle(type, g, size, buf);
	if (f.locate_handle_status != EFI_SUCCESS)
		return f.locate_handle_status;
	// The match is tested inside the protocol loop, so a handle without protocols is not listed
	// even for AllHandles, and the break keeps a handle with several matches from being listed
	// twice.
	std::vector<EFI_HANDLE> found;
	for (auto &h : f.handles)
		for (auto &p : h->protocols)
			if (type == AllHandles || (g && p.first == guid_key(*g))) {
				found.push_back(h.get());
				break;
			}
	if (found.empty())
		return EFI_NOT_FOUND;
	UINTN need = found.size() * sizeof(EFI_HANDLE);
	// Supports the usual two calls. With two matching handles and 8-byte pointers, a first call
	// with size 0 gets 16 and EFI_BUFFER_TOO_SMALL; a second with room for 16 bytes gets the
	// handles.
	if (*size < need || buf == nullptr) {
		*size = need;
		return EFI_BUFFER_TOO_SMALL;
	}
	*size = need;
	std::memcpy(buf, found.data(), need);
	return EFI_SUCCESS;
}

// The length of a device path node is little-endian in its bytes 2 and 3 and includes the 4-byte
// header, so bytes 20, 0 mean 20.
size_t node_len(const uint8_t *p) { return p[2] | (p[3] << 8); }

// Bytes of the path up to (not including) its end node.
size_t path_body(const uint8_t *p)
{
	size_t n = 0;
	while (p[n] != END_DEVICE_PATH_TYPE) {
		size_t l = node_len(p + n);
		// A node shorter than its own header is malformed, and a length of 0 would keep the loop
		// in place forever.
		if (l < 4)
			break;
		n += l;
	}
	return n;
}

EFI_STATUS locate_device_path(const EFI_GUID *g, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *dev)
{
	FakeFirmware &f = fw();
	f.calls.push_back("LocateDevicePath");
	if (f.hook_locate_device_path)
		return f.hook_locate_device_path(g, path, dev);
	if (path == nullptr || *path == nullptr || dev == nullptr)
		return EFI_INVALID_PARAMETER;
	// On success the caller's path pointer is moved past the matched part, within the same buffer.
	// For the path of initrd_media_path_bytes and a handle with that same path, 20 bytes match and
	// the pointer is left at the end node.
	const uint8_t *want = reinterpret_cast<const uint8_t *>(*path);
	size_t want_len = path_body(want);
	size_t best = 0;
	FakeFirmware::HandleRec *best_h = nullptr;
	for (auto &h : f.handles) {
		bool has = false;
		for (auto &p : h->protocols)
			has |= p.first == guid_key(*g);
		if (!has || h->path.empty())
			continue;
		size_t len = path_body(h->path.data());
		// A handle's path matches when it is a leading part of the given one.
		if (len <= want_len && std::memcmp(h->path.data(), want, len) == 0 &&
		    (best_h == nullptr || len > best)) {
			// The longest match wins, and the strict comparison keeps the handle added first when
			// two are equally long.
			best = len;
			best_h = h.get();
		}
	}
	if (best_h == nullptr)
		return EFI_NOT_FOUND;
	*dev = best_h;
	*path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(want + best));
	return EFI_SUCCESS;
}

EFI_STATUS install_configuration_table(const EFI_GUID *g, void *t)
{
	FakeFirmware &f = fw();
	f.calls.push_back("InstallConfigurationTable");
	if (f.install_table_status != EFI_SUCCESS)
		return f.install_table_status;
	// A GUID has one entry changed through this service: a null table removes it, another pointer
	// replaces it, and an unknown GUID is appended below. Each change is followed by sync_tables,
	// since the system table holds a count and a raw pointer into the vector.
	for (size_t i = 0; i < f.tables.size(); i++)
		if (guid_key(f.tables[i].VendorGuid) == guid_key(*g)) {
			if (t == nullptr)
				f.tables.erase(f.tables.begin() + i);
			else
				f.tables[i].VendorTable = t;
			f.sync_tables();
			return EFI_SUCCESS;
		}
	if (t == nullptr)
		return EFI_NOT_FOUND;
	f.tables.push_back({*g, t});
	f.sync_tables();
	return EFI_SUCCESS;
}

EFI_STATUS exit_boot_services(EFI_HANDLE, UINTN key)
{
	FakeFirmware &f = fw();
	f.calls.push_back("ExitBootServices");
	f.exit_keys.push_back(key);
	EFI_STATUS s = EFI_SUCCESS;
	// Scripted statuses are used up one per call and bypass the key check, so a scripted success
	// passes with a stale key. Without a script the key must be the current one: if the map was
	// read at key 5 and a page allocation moved it to 6, exiting with 5 is refused and the caller
	// has to read the map again.
	if (!f.exit_script.empty()) {
		s = f.exit_script.front();
		f.exit_script.erase(f.exit_script.begin());
	} else if (key != f.map_key) {
		s = EFI_INVALID_PARAMETER;
	}
	if (s == EFI_SUCCESS)
		f.boot_services_ended = true;
	return s;
}

EFI_STATUS stall(UINTN us)
{
	fw().calls.push_back("Stall");
	fw().stalls.push_back(us);
	return EFI_SUCCESS;
}

EFI_STATUS disconnect_controller(EFI_HANDLE h, EFI_HANDLE, EFI_HANDLE)
{
	fw().calls.push_back("DisconnectController");
	fw().disconnected.push_back(h);
	return EFI_SUCCESS;
}

EFI_STATUS locate_protocol(const EFI_GUID *g, void *, void **iface)
{
	FakeFirmware &f = fw();
	f.calls.push_back("LocateProtocol");
	if (f.hook_locate_protocol)
		return f.hook_locate_protocol(g, iface);
	// With several providers the first one found in the order the handles were added wins.
	for (auto &h : f.handles)
		for (auto &p : h->protocols)
			if (p.first == guid_key(*g)) {
				*iface = p.second;
				return EFI_SUCCESS;
			}
	return EFI_NOT_FOUND;
}

// CopyMem allows overlapping buffers, hence memmove and not memcpy.
void copy_mem(void *d, const void *s, UINTN n) { std::memmove(d, s, n); }
void set_mem(void *d, UINTN n, uint8_t v) { std::memset(d, v, n); }

// ---- runtime services ------------------------------------------------------

EFI_STATUS get_variable(const CHAR16 *name, const EFI_GUID *g, uint32_t *attrs, UINTN *size,
                        void *data)
{
	FakeFirmware &f = fw();
	f.calls.push_back("GetVariable");
	f.variable_reads.push_back(ascii(name));
	f.variable_read_sizes.push_back(size ? *size : 0);
	if (f.hook_get_variable)
		return f.hook_get_variable(name, g, attrs, size, data);
	auto it = f.variables.find(var_key(name, *g));
	if (it == f.variables.end())
		return EFI_NOT_FOUND;
	const Variable &v = it->second;
	// A forced status comes before the size check, so a failing variable fails the same way
	// whatever buffer the caller offers.
	if (v.forced_status != EFI_SUCCESS)
		return v.forced_status;
	if (*size < v.data.size()) {
		*size = v.data.size();
		return EFI_BUFFER_TOO_SMALL;
	}
	*size = v.data.size();
	// An empty vector may have a null data pointer, which memcpy must not be given even for zero
	// bytes.
	if (!v.data.empty())
		std::memcpy(data, v.data.data(), v.data.size());
	if (attrs)
		*attrs = v.attributes;
	return EFI_SUCCESS;
}

EFI_STATUS set_virtual_address_map(UINTN size, UINTN dsize, uint32_t, EFI_MEMORY_DESCRIPTOR *map)
{
	FakeFirmware &f = fw();
	f.calls.push_back("SetVirtualAddressMap");
	f.virtual_map_desc_size = dsize;
	f.virtual_map.clear();
	// Steps by the caller's descriptor size, which may be larger than the structure. A trailing
	// partial record is dropped: size 100 with descriptors of 48 bytes gives offsets 0 and 48. The
	// test for zero keeps the loop from running forever.
	for (UINTN off = 0; dsize != 0 && off + dsize <= size; off += dsize) {
		EFI_MEMORY_DESCRIPTOR d;
		std::memcpy(&d, reinterpret_cast<uint8_t *>(map) + off, sizeof(d));
		f.virtual_map.push_back(d);
	}
	return f.set_virtual_map_status;
}

// ---- console -----------------------------------------------------------------

EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *s)
{
	FakeFirmware &f = fw();
	f.calls.push_back("OutputString");
	// Stored as one string per call, so a test can see how the output was split; console() joins
	// the pieces.
	f.output_calls.emplace_back(s);
	return EFI_SUCCESS;
}

EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *key)
{
	FakeFirmware &f = fw();
	f.calls.push_back("ReadKeyStroke");
	if (f.read_key_status != EFI_SUCCESS)
		return f.read_key_status;
	// Queued keys are handed out in order and removed, so a drained queue reads like a keyboard
	// with nothing pressed.
	if (f.keys.empty())
		return EFI_NOT_READY;
	*key = f.keys.front();
	f.keys.erase(f.keys.begin());
	return EFI_SUCCESS;
}

// ---- protocol fakes ------------------------------------------------------------

EFI_STATUS gop_query(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, uint32_t n, UINTN *size,
                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info)
{
	// This points at the proto member, so the cast holds only while proto is the first member of
	// FakeGop. The other protocol fakes rely on the same layout.
	FakeGop *g = reinterpret_cast<FakeGop *>(This);
	fw().calls.push_back("QueryMode");
	g->query_calls.push_back(n);
	if (n >= g->modes.size())
		return EFI_INVALID_PARAMETER;
	if (std::find(g->query_fails.begin(), g->query_fails.end(), n) != g->query_fails.end())
		return EFI_DEVICE_ERROR;
	// A record of exactly the size reported, so that reading past it shows.
	void *buf;
	// Calls the default allocator directly, so neither the AllocatePool log nor its hook sees it.
	// The block still enters pool, uses up the failure countdown and is the caller's to free.
	EFI_STATUS s = fw().default_allocate_pool(EfiBootServicesData, g->info_size, &buf);
	if (s != EFI_SUCCESS)
		return s;
	// A reported size below the structure truncates the record; with a larger one the tail keeps
	// the allocator's fill pattern.
	std::memcpy(buf, &g->modes[n], std::min<size_t>(g->info_size, sizeof(**info)));
	*info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(buf);
	*size = g->info_size;
	return EFI_SUCCESS;
}

EFI_STATUS gop_set(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, uint32_t n)
{
	FakeGop *g = reinterpret_cast<FakeGop *>(This);
	fw().calls.push_back("SetMode");
	g->set_mode_calls.push_back(n);
	if (g->set_mode_status != EFI_SUCCESS)
		return g->set_mode_status;
	if (n >= g->modes.size())
		return EFI_UNSUPPORTED;
	g->mode.Mode = n;
	// mode.Info points at current_info, so overwriting it in place is what makes the new mode
	// visible to a caller that kept the Mode pointer.
	g->current_info = g->modes[n];
	return EFI_SUCCESS;
}

EFI_STATUS pci_location(EFI_PCI_IO_PROTOCOL *This, UINTN *seg, UINTN *bus, UINTN *dev, UINTN *fn)
{
	FakePci *p = reinterpret_cast<FakePci *>(This);
	fw().calls.push_back("GetLocation");
	if (p->location_status != EFI_SUCCESS)
		return p->location_status;
	*seg = p->segment;
	*bus = p->bus;
	*dev = p->device;
	*fn = p->function;
	return EFI_SUCCESS;
}

// The low two bits choose 1, 2, 4 or 8 bytes, and the FIFO and fill variants repeat that order:
// width 5 gives 1 << 1, which is 2 bytes.
size_t width_bytes(EFI_PCI_IO_PROTOCOL_WIDTH w) { return size_t(1) << (w & 3); }

EFI_STATUS pci_read(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH w, uint32_t off,
                    UINTN count, void *buf)
{
	FakePci *p = reinterpret_cast<FakePci *>(This);
	fw().calls.push_back("Pci.Read");
	p->reads.push_back(off);
	if (p->read_status != EFI_SUCCESS)
		return p->read_status;
	size_t n = width_bytes(w) * count;
	// The access must lie wholly inside the configuration space; one that ends exactly at its end
	// is accepted.
	if (off + n > sizeof(p->config))
		return EFI_UNSUPPORTED;
	std::memcpy(buf, p->config + off, n);
	return EFI_SUCCESS;
}

EFI_STATUS pci_write(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH w, uint32_t off,
                     UINTN count, void *buf)
{
	FakePci *p = reinterpret_cast<FakePci *>(This);
	fw().calls.push_back("Pci.Write");
	// The log keeps at most the first 16 bits of what is written. Starting from zero leaves the
	// upper byte clear for a one-byte write, and refused writes are logged too.
	uint16_t v = 0;
	std::memcpy(&v, buf, std::min<size_t>(2, width_bytes(w)));
	p->writes.push_back({off, v});
	if (p->write_status != EFI_SUCCESS)
		return p->write_status;
	size_t n = width_bytes(w) * count;
	if (off + n > sizeof(p->config))
		return EFI_UNSUPPORTED;
	std::memcpy(p->config + off, buf, n);
	return EFI_SUCCESS;
}

EFI_STATUS rng_get(EFI_RNG_PROTOCOL *This, const EFI_RNG_ALGORITHM *alg, UINTN len, uint8_t *out)
{
	FakeRng *r = reinterpret_cast<FakeRng *>(This);
	fw().calls.push_back("GetRNG");
	bool raw = alg != nullptr && efi_guid_equal(*alg, EFI_RNG_ALGORITHM_RAW);
	r->calls.push_back(alg == nullptr ? "default" : raw ? "raw" : "other");
	r->lengths.push_back(len);
	// Refuses only the raw algorithm, so a test can watch the caller fall back to another one.
	if (raw && r->refuse_raw)
		return EFI_UNSUPPORTED;
	if (r->status != EFI_SUCCESS)
		return r->status;
	// The scripted bytes repeat to fill the request: 1, 2, 3 with a length of 5 gives 1, 2, 3, 1,
	// 2. The constant for an empty script also avoids a modulo by zero.
	for (UINTN i = 0; i < len; i++)
		out[i] = r->bytes.empty() ? 0x5a : r->bytes[i % r->bytes.size()];
	return EFI_SUCCESS;
}

EFI_STATUS tcg2_get_event_log(EFI_TCG2_PROTOCOL *This, EFI_TCG2_EVENT_LOG_FORMAT format,
                              EFI_PHYSICAL_ADDRESS *first, EFI_PHYSICAL_ADDRESS *last,
                              BOOLEAN *truncated)
{
	FakeTcg2 *t = reinterpret_cast<FakeTcg2 *>(This);
	fw().calls.push_back("GetEventLog");
	t->calls.push_back(format);
	// The format number is used directly as the array index below, so it has to be checked first.
	if (format < 1 || format > 2)
		return EFI_INVALID_PARAMETER;
	const FakeTcg2::Answer &a = t->format[format];
	if (a.status != EFI_SUCCESS)
		return a.status;
	*first = a.first;
	*last = a.last;
	*truncated = a.truncated;
	return EFI_SUCCESS;
}

EFI_STATUS load_file2(EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *path,
                      BOOLEAN boot_policy, UINTN *size, void *buf)
{
	FakeLoadFile2 *l = reinterpret_cast<FakeLoadFile2 *>(This);
	fw().calls.push_back("LoadFile");
	l->paths.push_back(path);
	l->calls.push_back({*size, buf});
	if (boot_policy)
		return EFI_UNSUPPORTED;
	// A null buffer is a size query. The size is written only with EFI_BUFFER_TOO_SMALL, and
	// claim_size can make it differ from the data that a later load delivers.
	if (buf == nullptr) {
		if (l->size_status == EFI_BUFFER_TOO_SMALL)
			*size = l->claim_size ? *l->claim_size : l->data.size();
		return l->size_status;
	}
	// The load has its own status, so the size query can succeed and the read still fail. Unless
	// report_size is all ones, it replaces the true length in the size reported on success.
	if (l->load_status != EFI_SUCCESS)
		return l->load_status;
	if (*size < l->data.size()) {
		*size = l->data.size();
		return EFI_BUFFER_TOO_SMALL;
	}
	// An empty disk has no bytes (and its vector no storage) to copy.
	if (!l->data.empty())
		std::memcpy(buf, l->data.data(), l->data.size());
	*size = l->report_size == ~0ull ? l->data.size() : l->report_size;
	return EFI_SUCCESS;
}

} // namespace

std::string guid_key(const EFI_GUID &g)
{
	// The text takes 36 characters, 32 digits and 4 hyphens, plus the terminator.
	char b[40];
	std::snprintf(b, sizeof(b), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
	              g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
	              g.Data4[5], g.Data4[6], g.Data4[7]);
	return b;
}

// These settings are globals of the stub, so values left by one test would carry over into the
// next.
void reset_stub_state()
{
	stub_system_table = nullptr;
	kaslr_off = false;
	initrd_off = false;
	virtual_map_off = false;
	pci_dma_off = false;
	identity_runtime_map = false;
	log_threshold = LOG_THRESHOLD_DEFAULT;
	runtime_va_base = RUNTIME_VA_BASE_DEFAULT;
	graphics_request = graphics_request_t{};
}

std::vector<uint8_t> initrd_media_path_bytes()
{
	// A vendor media node of 20 bytes, the 4-byte header and a 16-byte GUID, followed by a 4-byte
	// end node: 24 bytes in all.
	std::vector<uint8_t> p = {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0};
	const uint8_t *g = reinterpret_cast<const uint8_t *>(&LINUX_EFI_INITRD_MEDIA_GUID);
	p.insert(p.end(), g, g + 16);
	p.insert(p.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
	return p;
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION gop_mode(uint32_t w, uint32_t h, uint32_t format,
                                              EFI_PIXEL_BITMASK masks)
{
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION m{};
	m.HorizontalResolution = w;
	m.VerticalResolution = h;
	m.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(format);
	m.PixelInformation = masks;
	m.PixelsPerScanLine = w;
	return m;
}

void FakeGop::set_modes(const std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> &m,
                        uint32_t current)
{
	modes = m;
	mode.MaxMode = static_cast<uint32_t>(m.size());
	mode.Mode = current;
	// An index outside the list is allowed: the mode number is kept as given and the information
	// is all zero.
	current_info = current < m.size() ? m[current] : EFI_GRAPHICS_OUTPUT_MODE_INFORMATION{};
	mode.Info = &current_info;
	mode.SizeOfInfo = sizeof(current_info);
}

void FakePci::set_class(uint16_t class_word)
{
	// Configuration space is little-endian: a class word of 0x0300 puts the subclass 0x00 at
	// offset 0x0a and the base class 0x03 at 0x0b.
	config[0x0a] = class_word & 0xff;
	config[0x0b] = class_word >> 8;
}
void FakePci::set_command(uint16_t cmd)
{
	config[4] = cmd & 0xff;
	config[5] = cmd >> 8;
}
// Read back from the configuration bytes, so it shows what the code under test wrote through
// pci_write.
uint16_t FakePci::command() const { return static_cast<uint16_t>(config[4] | (config[5] << 8)); }

FakeFirmware *FakeFirmware::current() { return g_fw; }

FakeFirmware::FakeFirmware(size_t phys_bytes)
{
	if (g_fw != nullptr) {
		std::fprintf(stderr, "fake firmware: only one at a time\n");
		std::abort();
	}
	g_fw = this;

	// Backing store for page allocations, 2 MiB aligned.
	const size_t align = 2u << 20;
	// Rounds up to whole 2 MiB units, so a request of 3 MiB gives 4 MiB. The mapping is one unit
	// longer because mmap promises only page alignment, and moving the base up to a 2 MiB boundary
	// must still leave size_ bytes behind it.
	size_ = (phys_bytes + align - 1) & ~(align - 1);
	mapping_size_ = size_ + align;
	mapping_ = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
	                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (mapping_ == MAP_FAILED) {
		std::perror("fake firmware: mmap");
		std::abort();
	}
	base_ = (reinterpret_cast<uint64_t>(mapping_) + align - 1) & ~(uint64_t)(align - 1);
	// A state of 0 means free; an allocated page holds its memory type plus one, so that type 0 is
	// not taken for free.
	page_state_.assign(size_ / PAGE, 0);

	bs.Hdr.Signature = 0x56524553544f4f42ull;
	bs.RaiseTPL = raise_tpl;
	bs.RestoreTPL = restore_tpl;
	bs.AllocatePages = allocate_pages;
	// The qualifier is needed: inside the constructor the plain name would mean the member
	// function of the same name.
	bs.FreePages = fakefw::free_pages;
	bs.GetMemoryMap = get_memory_map;
	bs.AllocatePool = allocate_pool;
	bs.FreePool = fakefw::free_pool;
	bs.CreateEvent = create_event;
	bs.SetTimer = set_timer;
	bs.WaitForEvent = wait_for_event;
	bs.SignalEvent = signal_event;
	bs.CloseEvent = close_event;
	bs.CheckEvent = check_event;
	bs.InstallProtocolInterface = unsupported_install;
	bs.HandleProtocol = handle_protocol;
	bs.LocateHandle = locate_handle;
	bs.LocateDevicePath = locate_device_path;
	bs.InstallConfigurationTable = install_configuration_table;
	bs.ExitBootServices = exit_boot_services;
	bs.Stall = stall;
	bs.DisconnectController = disconnect_controller;
	bs.LocateProtocol = locate_protocol;
	bs.CopyMem = copy_mem;
	bs.SetMem = set_mem;

	rt.Hdr.Signature = 0x56524553544e5552ull;
	rt.GetVariable = get_variable;
	rt.SetVirtualAddressMap = set_virtual_address_map;

	conout.OutputString = output_string;
	conin.ReadKeyStroke = read_key_stroke;
	conin.WaitForKey = key_event();

	st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
	st.Hdr.HeaderSize = sizeof(st);
	st.ConIn = &conin;
	st.ConOut = &conout;
	// Error output shares the console fake, so it lands in output_calls as well.
	st.StdErr = &conout;
	st.BootServices = &bs;
	st.RuntimeServices = &rt;
	sync_tables();

	// Must come before the next line, because the reset clears stub_system_table.
	reset_stub_state();
	stub_system_table = &st;
}

FakeFirmware::~FakeFirmware()
{
	// Releases the pool blocks the test left allocated; the map is keyed by their addresses.
	for (auto &b : pool)
		std::free(reinterpret_cast<void *>(b.first));
	munmap(mapping_, mapping_size_);
	reset_stub_state();
	g_fw = nullptr;
}

size_t FakeFirmware::count(const std::string &name) const
{
	return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

std::u16string FakeFirmware::console() const
{
	std::u16string r;
	for (auto &s : output_calls)
		r += s;
	return r;
}

// Characters from 0x80 up are dropped here, not replaced by '?' as ascii() does.
std::string FakeFirmware::console_ascii() const
{
	std::string r;
	for (char16_t c : console())
		if (c < 0x80)
			r += static_cast<char>(c);
	return r;
}

// Events are only identities: the addresses of two different bytes, which keep the timer and the
// key event distinct.
EFI_EVENT FakeFirmware::timer_event() const { return const_cast<uint8_t *>(&events_[0]); }
EFI_EVENT FakeFirmware::key_event() const { return const_cast<uint8_t *>(&events_[1]); }

EFI_STATUS FakeFirmware::default_allocate_pool(EFI_MEMORY_TYPE t, UINTN size, void **buf)
{
	// Zero fails this and every later call until a test changes it, and a negative count never
	// fails. A count of 2 lets two calls through and fails from the third on.
	if (pool_fail_countdown == 0)
		return pool_fail_status;
	if (pool_fail_countdown > 0)
		pool_fail_countdown--;
	if (buf == nullptr)
		return EFI_INVALID_PARAMETER;
	// Filled with a pattern so that code relying on zeroed pool shows up.
	void *p = std::malloc(size == 0 ? 1 : size);
	std::memset(p, 0xa5, size);
	// Keeps the size as requested, so a block of size 0 stays 0 although one byte was allocated to
	// get a real address.
	pool[reinterpret_cast<uintptr_t>(p)] = {size, t};
	*buf = p;
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::free_pool(void *buf)
{
	auto it = pool.find(reinterpret_cast<uintptr_t>(buf));
	// A foreign pointer or a second free is counted, not passed on to the host's free, which could
	// crash the test.
	if (it == pool.end()) {
		bad_frees++;
		return EFI_INVALID_PARAMETER;
	}
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	// The contents are copied before the release, so a test can check what a block held when it
	// was freed.
	freed_pool.push_back(
	    {it->first, it->second.type, std::vector<uint8_t>(p, p + it->second.size)});
	pool.erase(it);
	std::free(buf);
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::default_allocate_pages(EFI_ALLOCATE_TYPE t, EFI_MEMORY_TYPE m, UINTN pages,
                                                EFI_PHYSICAL_ADDRESS *addr)
{
	if (page_fail_status != EFI_SUCCESS)
		return page_fail_status;
	if (addr == nullptr || pages == 0)
		return EFI_INVALID_PARAMETER;
	uint64_t npages = page_state_.size();
	auto range_free = [&](uint64_t first) {
		if (first + pages > npages)
			return false;
		for (uint64_t i = first; i < first + pages; i++)
			if (page_state_[i] != 0)
				return false;
		return true;
	};
	auto take = [&](uint64_t first) {
		for (uint64_t i = first; i < first + pages; i++)
			page_state_[i] = static_cast<uint8_t>(m + 1);
		*addr = base_ + first * PAGE;
		// Each page allocation makes keys from earlier memory maps stale, as ExitBootServices
		// expects.
		map_key++;
		return EFI_SUCCESS;
	};
	if (t == AllocateAddress) {
		uint64_t a = *addr;
		if (a % PAGE != 0 || a < base_ || a >= base_ + size_)
			return EFI_NOT_FOUND;
		uint64_t first = (a - base_) / PAGE;
		if (!range_free(first))
			return EFI_NOT_FOUND;
		return take(first);
	}
	// The limit is the highest address the last byte may have, so it is compared with the end of
	// the range minus one.
	uint64_t limit = t == AllocateMaxAddress ? *addr : ~0ull;
	if (next_page_address != 0) {
		uint64_t a = next_page_address;
		// Cleared before it is checked, so it serves one request only. If the address does not
		// suit, the search below takes over.
		next_page_address = 0;
		if (a >= base_ && a % PAGE == 0) {
			uint64_t first = (a - base_) / PAGE;
			if (range_free(first) && a + pages * PAGE - 1 <= limit)
				return take(first);
		}
	}
	// Top-down, like most firmware.
	if (pages > npages)
		return EFI_OUT_OF_RESOURCES;
	// The decrement in the condition lets an unsigned index reach 0 and stop: with 512 pages and a
	// request for 2, first runs from 510 down to 0.
	for (uint64_t first = npages - pages + 1; first-- > 0;) {
		uint64_t last = base_ + (first + pages) * PAGE - 1;
		if (last > limit)
			continue;
		if (range_free(first))
			return take(first);
	}
	return t == AllocateMaxAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS FakeFirmware::free_pages(EFI_PHYSICAL_ADDRESS addr, UINTN pages)
{
	if (addr % PAGE != 0 || addr < base_ || addr + pages * PAGE > base_ + size_) {
		bad_frees++;
		return EFI_NOT_FOUND;
	}
	uint64_t first = (addr - base_) / PAGE;
	// The whole range is checked before any page is cleared, so a refused free changes nothing.
	// Freeing part of an allocation is accepted.
	for (uint64_t i = first; i < first + pages; i++)
		if (page_state_[i] == 0) {
			bad_frees++;
			return EFI_NOT_FOUND;
		}
	for (uint64_t i = first; i < first + pages; i++)
		page_state_[i] = 0;
	map_key++;
	return EFI_SUCCESS;
}

std::vector<FakeFirmware::Range> FakeFirmware::allocated_ranges() const
{
	std::vector<Range> r;
	for (uint64_t i = 0; i < page_state_.size(); i++) {
		if (page_state_[i] == 0)
			continue;
		uint64_t a = base_ + i * PAGE;
		uint32_t type = page_state_[i] - 1u;
		// Neighbouring pages of one type are joined, so two adjacent allocations of the same type
		// appear as one range. The end is exclusive.
		if (!r.empty() && r.back().end == a && r.back().type == type)
			r.back().end += PAGE;
		else
			r.push_back({a, a + PAGE, type});
	}
	return r;
}

uint64_t FakeFirmware::allocated_pages() const
{
	return static_cast<uint64_t>(
	    std::count_if(page_state_.begin(), page_state_.end(), [](uint8_t s) { return s != 0; }));
}

bool FakeFirmware::page_allocated(uint64_t addr) const
{
	if (addr < base_ || addr >= base_ + size_)
		return false;
	return page_state_[(addr - base_) / PAGE] != 0;
}

std::vector<EFI_MEMORY_DESCRIPTOR> FakeFirmware::current_map() const
{
	// A test's own map replaces the model entirely and does not follow later page allocations.
	if (custom_map)
		return memory_map;
	std::vector<EFI_MEMORY_DESCRIPTOR> m;
	for (uint64_t i = 0; i < page_state_.size(); i++) {
		uint32_t type = page_state_[i] == 0 ? uint32_t(EfiConventionalMemory)
		                                    : uint32_t(page_state_[i] - 1u);
		uint64_t a = base_ + i * PAGE;
		// Extends the last descriptor while type and address continue. With 512 pages and the top
		// 2 allocated as another type, this yields descriptors of 510 and 2 pages.
		if (!m.empty() && m.back().Type == type &&
		    m.back().PhysicalStart + m.back().NumberOfPages * PAGE == a) {
			m.back().NumberOfPages++;
		} else {
			EFI_MEMORY_DESCRIPTOR d{};
			d.Type = type;
			d.PhysicalStart = a;
			d.NumberOfPages = 1;
			d.Attribute = EFI_MEMORY_WB;
			m.push_back(d);
		}
	}
	return m;
}

EFI_STATUS FakeFirmware::default_get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key,
                                                UINTN *dsize, uint32_t *ver)
{
	if (size == nullptr)
		return EFI_INVALID_PARAMETER;
	std::vector<EFI_MEMORY_DESCRIPTOR> m = current_map();
	UINTN need = m.size() * descriptor_size;
	// The descriptor size and version are filled in even when the buffer is too small, since the
	// caller needs them to choose a larger one.
	if (dsize)
		*dsize = descriptor_size;
	if (ver)
		*ver = descriptor_version;
	if (*size < need) {
		*size = need;
		return EFI_BUFFER_TOO_SMALL;
	}
	// Checked after the size, so a probe with a null map and size 0 gets the needed size and not
	// an error about the pointer.
	if (map == nullptr)
		return EFI_INVALID_PARAMETER;
	uint8_t *out = reinterpret_cast<uint8_t *>(map);
	for (size_t i = 0; i < m.size(); i++) {
		// Records are descriptor_size apart, and any bytes beyond the structure are zero. A caller
		// that steps by the structure's size instead goes astray when the two differ.
		std::memset(out + i * descriptor_size, 0, descriptor_size);
		std::memcpy(out + i * descriptor_size, &m[i],
		            std::min<size_t>(sizeof(m[i]), descriptor_size));
	}
	*size = need;
	if (key)
		*key = map_key;
	return EFI_SUCCESS;
}

EFI_HANDLE FakeFirmware::add_handle()
{
	// The handle is the address of the record, which is allocated on its own so that it stays
	// valid when the vector grows.
	handles.push_back(std::make_unique<HandleRec>());
	return handles.back().get();
}

FakeFirmware::HandleRec *FakeFirmware::find_handle(EFI_HANDLE h)
{
	// Only compares addresses and never dereferences h, so a made-up handle is harmless and gives
	// null.
	for (auto &r : handles)
		if (r.get() == h)
			return r.get();
	return nullptr;
}

void FakeFirmware::install(EFI_HANDLE h, const EFI_GUID &g, void *iface)
{
	// An unknown handle is ignored silently. Installing a GUID twice keeps both entries, and
	// lookups find the first.
	HandleRec *r = find_handle(h);
	if (r != nullptr)
		r->protocols.push_back({guid_key(g), iface});
}

void FakeFirmware::set_device_path(EFI_HANDLE h, const std::vector<uint8_t> &path)
{
	HandleRec *r = find_handle(h);
	if (r != nullptr) {
		// The path is copied into the record first, because the installed interface is a pointer
		// to that copy's bytes.
		r->path = path;
		install(h, EFI_DEVICE_PATH_PROTOCOL_GUID, r->path.data());
	}
}

FakeGop *FakeFirmware::add_gop(bool console_out)
{
	gops.push_back(std::make_unique<FakeGop>());
	FakeGop *g = gops.back().get();
	g->proto.QueryMode = gop_query;
	g->proto.SetMode = gop_set;
	g->proto.Mode = &g->mode;
	// Starts with one usable mode, so that a test which does not care about modes need not set
	// any.
	g->set_modes({gop_mode(1024, 768, PixelBlueGreenRedReserved8BitPerColor)}, 0);
	EFI_HANDLE h = add_handle();
	install(h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &g->proto);
	if (console_out)
		install(h, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
	return g;
}

FakePci *FakeFirmware::add_pci(UINTN bus, uint16_t class_word, uint16_t command)
{
	pcis.push_back(std::make_unique<FakePci>());
	FakePci *p = pcis.back().get();
	p->proto.Pci.Read = pci_read;
	p->proto.Pci.Write = pci_write;
	p->proto.GetLocation = pci_location;
	p->bus = bus;
	p->set_class(class_word);
	p->set_command(command);
	install(add_handle(), EFI_PCI_IO_PROTOCOL_GUID, &p->proto);
	return p;
}

FakeRng *FakeFirmware::add_rng()
{
	rngs.push_back(std::make_unique<FakeRng>());
	FakeRng *r = rngs.back().get();
	r->proto.GetRNG = rng_get;
	install(add_handle(), EFI_RNG_PROTOCOL_GUID, &r->proto);
	return r;
}

FakeTcg2 *FakeFirmware::add_tcg2()
{
	tcg2s.push_back(std::make_unique<FakeTcg2>());
	FakeTcg2 *t = tcg2s.back().get();
	t->proto.GetEventLog = tcg2_get_event_log;
	install(add_handle(), EFI_TCG2_PROTOCOL_GUID, &t->proto);
	return t;
}

FakeLoadFile2 *FakeFirmware::add_load_file2(bool on_initrd_path)
{
	load_files.push_back(std::make_unique<FakeLoadFile2>());
	FakeLoadFile2 *l = load_files.back().get();
	l->proto.LoadFile = load_file2;
	EFI_HANDLE h = add_handle();
	install(h, EFI_LOAD_FILE2_PROTOCOL_GUID, &l->proto);
	// The device path is what lets LocateDevicePath find this handle; without it only lookups by
	// protocol do.
	if (on_initrd_path)
		set_device_path(h, initrd_media_path_bytes());
	return l;
}

void FakeFirmware::add_table(const EFI_GUID &g, void *t)
{
	// Does not look for an existing entry; with duplicates, table() returns the one added first.
	tables.push_back({g, t});
	sync_tables();
}

void *FakeFirmware::table(const EFI_GUID &g) const
{
	for (auto &t : tables)
		if (guid_key(t.VendorGuid) == guid_key(g))
			return t.VendorTable;
	return nullptr;
}

void FakeFirmware::sync_tables()
{
	// Must run after every change to tables: growing the vector can move its storage and leave the
	// system table with an old pointer.
	st.NumberOfTableEntries = tables.size();
	st.ConfigurationTable = tables.empty() ? nullptr : tables.data();
}

void FakeFirmware::set_variable(const std::u16string &name, const EFI_GUID &g, uint32_t attrs,
                                std::vector<uint8_t> data)
{
	// Replaces the whole entry, which also lifts a status forced earlier by fail_variable.
	variables[var_key(name.c_str(), g)] = {attrs, std::move(data), EFI_SUCCESS};
}

void FakeFirmware::fail_variable(const std::u16string &name, const EFI_GUID &g, EFI_STATUS status)
{
	// Creates the entry if there is none and otherwise keeps its data, so forcing EFI_SUCCESS
	// later makes the old contents readable again.
	variables[var_key(name.c_str(), g)].forced_status = status;
}

} // namespace fakefw
