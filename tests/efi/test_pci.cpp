// PCI bus-master disabling: which devices lose their drivers, which bridges
// lose Bus Master Enable, and in what order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_firmware.h"

#include "efi/pci.h"

using fakefw::FakeFirmware;
using fakefw::FakePci;

namespace {

// Runs disable_bridge_bus_mastering over a fake set of PCI devices and checks which handles are
// disconnected, which command registers are written and what reaches the console. Each device is
// added with a bus number, a class code and a starting command value, and it logs its own config
// reads and writes. The fake's shared call log gives the order between devices. handle_of finds
// the handle carrying a device's protocol, or null, so that the disconnect list can be compared.
EFI_HANDLE handle_of(FakeFirmware &fw, FakePci *p)
{
	for (auto &h : fw.handles)
		for (auto &pr : h->protocols)
			if (pr.second == &p->proto)
				return h.get();
	return nullptr;
}

// Only devices on a bus other than 0 lose their drivers, except VGA (0x0300). Only bridges
// (0x0604) with bit 2 of the command set are written, whatever their bus.
TEST(PciBusMaster, DisconnectsBehindBridgesThenClearsBridges)
{
	FakeFirmware fw;
	FakePci *root_bridge = fw.add_pci(0, 0x0604, 0x0007);
	FakePci *vga = fw.add_pci(1, 0x0300, 0x0007);
	FakePci *nic_behind = fw.add_pci(2, 0x0200, 0x0006);
	FakePci *nic_root = fw.add_pci(0, 0x0200, 0x0006);
	FakePci *bridge_off = fw.add_pci(1, 0x0604, 0x0003);
	FakePci *bridge_bad = fw.add_pci(0, 0x0604, 0x0004);
	// The failed write must not end the loop: bridge_deep comes later and still has to be written.
	// The failure shows as the one console line.
	bridge_bad->write_status = EFI_DEVICE_ERROR;
	FakePci *bridge_deep = fw.add_pci(3, 0x0604, 0x0104);
	FakePci *display_other = fw.add_pci(2, 0x0380, 0x0007); // not VGA-compatible

	disable_bridge_bus_mastering();

	// The expected order is the order in which the devices were added.
	std::vector<EFI_HANDLE> want_disc = {handle_of(fw, nic_behind), handle_of(fw, bridge_off),
	                                     handle_of(fw, bridge_deep), handle_of(fw, display_other)};
	EXPECT_EQ(fw.disconnected, want_disc);

	using W = std::vector<std::pair<uint32_t, uint16_t>>;
	// Each pair is offset and value. Offset 4 is the command register, and only bit 2 is cleared:
	// 0x0007 becomes 0x0003, and 0x0104 keeps its high bit as 0x0100.
	EXPECT_EQ(root_bridge->writes, (W{{4, 0x0003}}));
	EXPECT_EQ(bridge_deep->writes, (W{{4, 0x0100}}));
	EXPECT_EQ(bridge_bad->writes, (W{{4, 0x0000}}));
	EXPECT_TRUE(bridge_off->writes.empty()); // read, never written
	EXPECT_NE(std::find(bridge_off->reads.begin(), bridge_off->reads.end(), 4u),
	          bridge_off->reads.end());
	EXPECT_TRUE(vga->writes.empty());
	EXPECT_TRUE(nic_behind->writes.empty());
	EXPECT_TRUE(nic_root->writes.empty());
	// For a device that is not a bridge, the command register is not even read.
	EXPECT_EQ(std::count(nic_root->reads.begin(), nic_root->reads.end(), 4u), 0);
	EXPECT_EQ(vga->command(), 0x0007);

	// every driver goes before the first bridge loses bus mastering
	auto last_disc = std::find(fw.calls.rbegin(), fw.calls.rend(), "DisconnectController");
	auto first_write = std::find(fw.calls.begin(), fw.calls.end(), "Pci.Write");
	ASSERT_NE(first_write, fw.calls.end());
	// Turns the reverse iterator into a forward index: in a log of 10 calls, a last disconnect at
	// index 6 gives 7 - 1 = 6.
	EXPECT_LT(fw.calls.rend() - last_disc - 1, first_write - fw.calls.begin());

	EXPECT_EQ(fw.console_ascii(), "EFI stub: ERROR: Failed to disable PCI busmastering\r\n");
	EXPECT_EQ(fw.live_pool_blocks(), 0u);
	ASSERT_EQ(fw.freed_pool.size(), 1u);
	EXPECT_EQ(fw.freed_pool[0].bytes.size(), 8u * 8);
	EXPECT_EQ(fw.freed_pool[0].type, EfiLoaderData);
}

// Both devices sit on bus 2, so they would be disconnected if their queries worked. A failed query
// skips the device without a message.
TEST(PciBusMaster, SkipsDevicesWhoseQueriesFail)
{
	FakeFirmware fw;
	FakePci *no_location = fw.add_pci(2, 0x0200, 0x0006);
	no_location->location_status = EFI_DEVICE_ERROR;
	FakePci *no_config = fw.add_pci(2, 0x0604, 0x0006);
	no_config->read_status = EFI_DEVICE_ERROR;
	disable_bridge_bus_mastering();
	EXPECT_TRUE(fw.disconnected.empty());
	EXPECT_TRUE(no_config->writes.empty());
	EXPECT_EQ(fw.console(), u"");
}

// first answers the size query and second the query that fills the buffer. pool_calls counts
// attempts, so a refused allocation is still 1.
struct LocateCase {
	const char *name;
	EFI_STATUS first, second;
	bool pool_fails;
	const char *console;
	size_t pool_calls;
};

TEST(PciBusMaster, HandleListFailures)
{
	const LocateCase cases[] = {
	    {"no PCI", EFI_NOT_FOUND, EFI_SUCCESS, false, "", 0},
	    {"size query succeeds", EFI_SUCCESS, EFI_SUCCESS, false, "", 0},
	    {"size query fails", EFI_DEVICE_ERROR, EFI_SUCCESS, false,
	     "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n", 0},
	    {"no pool", EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, true,
	     "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n", 1},
	    {"second query fails", EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR, false,
	     "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n", 1},
	};
	for (const LocateCase &c : cases) {
		FakeFirmware fw;
		FakePci *bridge = fw.add_pci(0, 0x0604, 0x0004);
		EFI_HANDLE h = handle_of(fw, bridge);
		int call = 0;
		fw.hook_locate_handle = [&](EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *g, UINTN *size,
		                            EFI_HANDLE *buf) {
			EXPECT_TRUE(efi_guid_equal(*g, EFI_PCI_IO_PROTOCOL_GUID));
			if (call++ == 0) {
				// 8 bytes is room for one handle.
				if (c.first == EFI_BUFFER_TOO_SMALL)
					*size = 8;
				return c.first;
			}
			if (c.second == EFI_SUCCESS)
				buf[0] = h;
			return c.second;
		};
		if (c.pool_fails)
			fw.fail_pool_after(0);
		disable_bridge_bus_mastering();
		EXPECT_EQ(fw.console_ascii(), c.console) << c.name;
		EXPECT_EQ(fw.count("AllocatePool"), c.pool_calls) << c.name;
		EXPECT_EQ(fw.live_pool_blocks(), 0u) << c.name;
		// The bridge has bus mastering on, so a write here would mean that the list was used
		// despite the failure.
		EXPECT_TRUE(bridge->writes.empty()) << c.name;
	}
}

} // namespace
