#pragma once

// Where the kernel shows the PCI functions.
inline constexpr const char* pci_devices_directory = "/sys/bus/pci/devices/";
