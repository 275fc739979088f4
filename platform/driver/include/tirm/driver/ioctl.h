#pragma once

// Requests and records of the host driver's devices: the main device
// "tirm_host" (card list, message-port grants, link state and link events, bus
// and process information) and the peer-to-peer device "p2p". All records are
// little-endian and passed as the input and output buffers of an io-control.

#include <cstdint>

namespace tirm::driver {

inline constexpr const char* k_host_device_name = "tirm_host";
inline constexpr const char* k_host_device_path = "\\\\.\\tirm_host";
inline constexpr const char* k_p2p_device_name = "p2p";
inline constexpr const char* k_p2p_device_path = "\\\\.\\p2p";

inline constexpr std::uint32_t IOC_TM_PORT_REQUEST = 0x22C004;
inline constexpr std::uint32_t IOC_TM_LINK_STATUS_GET = 0x22C008;
inline constexpr std::uint32_t IOC_TM_DEVICE_LIST_GET = 0x22C010;
inline constexpr std::uint32_t IOC_TM_WAKE_UP = 0x22C014;
inline constexpr std::uint32_t IOC_TM_BUS_INFO_GET = 0x22C020;
inline constexpr std::uint32_t IOC_TM_PID_NUM_GET = 0x22C024;
inline constexpr std::uint32_t IOC_TM_PID_INFO_GET = 0x22C028;
inline constexpr std::uint32_t IOC_TM_LINK_EVENT_WAIT = 0x22C03C;
inline constexpr std::uint32_t IOC_TM_P2P_CONFIG_GET = 0x22C188;

// The most device ids the driver can report; link states are indexed by id.
inline constexpr std::uint32_t k_max_devices = 256;

struct device_list {
    std::uint32_t type;  // card family; 0 is the only one
    std::uint32_t count;
    std::uint32_t ids[k_max_devices];
};
static_assert(sizeof(device_list) == 1032);

// Kinds of a port request.
inline constexpr std::uint32_t k_ports_request = 1;
inline constexpr std::uint32_t k_ports_release = 2;
inline constexpr std::uint32_t k_usr_ports_request = 7;
inline constexpr std::uint32_t k_usr_ports_release = 8;

inline constexpr std::uint32_t k_card_port_count = 4;
inline constexpr std::uint32_t k_max_usr_ports = 6;

// Kinds 1 and 2: the card's own message ports.
struct port_request {
    std::uint32_t kind;
    std::uint32_t device;
    std::uint32_t pid;
    std::uint32_t count;  // out for kind 1, in for kind 2
    std::uint32_t ports[k_card_port_count];
    std::uint32_t dma_buf_size;
    std::uint32_t log_level;
};
static_assert(sizeof(port_request) == 40);

// Kinds 7 and 8: user ports, the same 40 bytes with six port slots.
struct usr_port_request {
    std::uint32_t kind;
    std::uint32_t device;
    std::uint32_t pid;
    std::uint32_t count;  // wanted (7) or given back (8); out: granted (7)
    std::uint32_t ports[k_max_usr_ports];
};
static_assert(sizeof(usr_port_request) == sizeof(port_request));

inline constexpr std::uint32_t k_link_status_input_size = 32;
inline constexpr std::uint32_t k_link_status_size = k_max_devices * 4;
inline constexpr std::uint32_t k_wake_up_size = 40;
inline constexpr std::uint32_t k_link_event_input_size = 32;

// Bits of the link-event mask: a card's link went down or came back, and the
// wake-up that releases a waiter without any link change.
inline constexpr std::uint32_t k_link_event_down = 0x01;
inline constexpr std::uint32_t k_link_event_up = 0x10;
inline constexpr std::uint32_t k_link_event_wake_up = 0x80;

struct bus_request {
    std::uint32_t bus;  // in: the device id; out: the bus number
    std::uint32_t domain;
    std::uint32_t slot;
    std::uint32_t function;
};
static_assert(sizeof(bus_request) == 16);

struct pid_num_request {
    std::uint32_t device;
    std::uint32_t num;  // out
};
static_assert(sizeof(pid_num_request) == 8);

// The driver writes num process ids at pids (the ids it knows, then zeros).
struct pid_info_request {
    std::uint32_t device;
    std::uint32_t num;
    std::uint64_t pids;  // address of a buffer of num u32
};
static_assert(sizeof(pid_info_request) == 16);

inline constexpr std::uint32_t k_max_p2p_entries = 8;

struct p2p_config_entry {
    std::uint32_t device_id;
    std::uint32_t reserved;
    std::uint64_t dma_pci_addr;
    std::uint64_t mbox_pci_addr;
    // Driver data: the card's PCI domain, bus, slot and function.
    std::uint32_t driver_data[4];
};
static_assert(sizeof(p2p_config_entry) == 40);

struct TIRM_P2P_CONFIG_RECORD {
    std::uint32_t count;  // valid entries, at most 8
    std::uint32_t reserved;
    p2p_config_entry entries[k_max_p2p_entries];
};
static_assert(sizeof(TIRM_P2P_CONFIG_RECORD) == 328);

}  // namespace tirm::driver
