// Stopping PCI DMA before the kernel takes over memory.
#pragma once

// Disconnects the drivers of devices behind bridges (VGA controllers
// excepted), then clears Bus Master Enable on every PCI-to-PCI bridge.
void disable_bridge_bus_mastering();
