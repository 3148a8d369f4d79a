/* The radio SDK's Bluetooth LE calls: a peripheral with one connection, its
 * advertising, GATT server, pairing (SMP) and privacy.
 *
 * Calls: the context, results and ownership of rsi_bt_common_apis.h apply
 * to every call here. Addresses are RSI_DEV_ADDR_LEN bytes, least
 * significant first. A call that names a peer needs the connected phone's
 * address as the connection event gave it (RSI_ERROR_BLE_NOT_CONNECTED
 * otherwise).
 *
 * Events: the NWP reports what happens on the air as events. The SDK runs
 * the callbacks registered with the rsi_ble_*_register_callbacks calls on
 * its event thread ("NwpEventSrv"), one at a time, in the order the radio
 * raised them. The record a callback gets is valid during the call only:
 * a callback copies what it needs and returns; it must not block (no wait
 * for another BLE call's answer from inside a callback). A null callback
 * drops its event. Every event record below is packed, little-endian, and
 * of the size its static_assert gives.
 *
 * Timing: what a peer sends lands on the boundaries of connection events
 * (every connection interval of 1.25 ms units); a call's own answer comes at
 * once. Everything volatile (the link, advertising, the GATT database, the
 * accept and resolving lists, the IRK) is lost when the NWP resets; the SDK
 * then answers SL_STATUS_ABORT or SL_STATUS_NOT_READY until it is up. */
#pragma once

#include <stdint.h>

#include "rsi_ble_config.h"
#include "rsi_bt_common_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* ---- UUIDs ----------------------------------------------------------- */

/* A 128-bit UUID in the radio's fields. On the air (least significant
 * byte first) its 16 bytes are data4[4..7], data4[2..3], data4[0..1], then
 * data3, data2 and data1 each least significant byte first. For the text
 * form b0..b15 (most significant first) that is data1 = b0b1b2b3 as a
 * number, data2 = b4b5, data3 = b6b7, data4 = b9 b8 b11 b10 b15 b14 b13 b12. */
typedef struct {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} uuid128_t;

typedef uint16_t uuid16_t;
typedef uint32_t uuid32_t;

/* A UUID of 2, 4 or 16 bytes (`size`). */
typedef struct {
  uint8_t size;
  uint8_t reserved[3];
  union {
    uuid128_t val128;
    uuid32_t val32;
    uuid16_t val16;
  } val;
} uuid_t;

/* ---- Advertising ------------------------------------------------------ */

/* rsi_ble_start_advertising_with_values's parameters. */
typedef struct {
  uint8_t status;           /* RSI_BLE_START_ADV */
  uint8_t adv_type;         /* UNDIR_CONN (connectable undirected) is the one served */
  uint8_t filter_type;      /* ALLOW_SCAN_REQ_ANY_CONN_REQ_ANY .. ALLOW_SCAN_REQ_WHITE_LIST_CONN_REQ_WHITE_LIST */
  uint8_t direct_addr_type; /* the peer's identity address type (LE_PUBLIC_ADDRESS or LE_RANDOM_ADDRESS) */
  uint8_t direct_addr[RSI_DEV_ADDR_LEN]; /* the peer's identity address (with own_addr_type 3: whose resolving-list entry gives the IRK) */
  uint16_t adv_int_min;     /* 0.625 ms units, 0x20..0x4000 */
  uint16_t adv_int_max;     /* 0.625 ms units, adv_int_min..0x4000 */
  uint8_t own_addr_type;    /* 0 public, 1 random (rsi_ble_set_random_address_with_value), 2/3 resolvable private (falls back to public/random when the resolving list has no entry for direct_addr) */
  uint8_t adv_channel_map;  /* bits 0..2: channels 37, 38, 39; 0 is refused */
} rsi_ble_req_adv_t;

#define RSI_BLE_START_ADV 0x01u
#define RSI_BLE_STOP_ADV 0x00u
#define UNDIR_CONN 0x80u
#define ALLOW_SCAN_REQ_ANY_CONN_REQ_ANY 0x00u
#define ALLOW_SCAN_REQ_WHITE_LIST_CONN_REQ_ANY 0x01u
#define ALLOW_SCAN_REQ_ANY_CONN_REQ_WHITE_LIST 0x02u
#define ALLOW_SCAN_REQ_WHITE_LIST_CONN_REQ_WHITE_LIST 0x03u

/* Advertising data (and the scan response's), at most
 * RSI_BLE_MAX_ADV_DATA_LEN bytes; the radio keeps a copy and uses it from
 * the next advertising event. */
int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len);
/* Starts advertising with these parameters. RSI_ERROR_BLE_INVALID_STATE
 * while connected or already advertising; SL_STATUS_INVALID_PARAMETER for
 * intervals or a channel map out of range, or an adv_type other than
 * UNDIR_CONN. */
int32_t rsi_ble_start_advertising_with_values(const rsi_ble_req_adv_t* params);
/* Stops advertising (0 also when it was not advertising). */
int32_t rsi_ble_stop_advertising(void);
/* The random address the radio uses with own address type 1 (and as the
 * identity of a private address's owner). */
int32_t rsi_ble_set_random_address_with_value(const uint8_t* random_addr);
/* The accept list (filter_type 1..3): at most RSI_BLE_ACCEPTLIST_SIZE
 * entries; adding beyond is RSI_ERROR_BLE_DATABASE_FULL. Refused with
 * RSI_ERROR_BLE_INVALID_STATE while advertising with a filter. */
int32_t rsi_ble_clear_acceptlist(void);
int32_t rsi_ble_addto_acceptlist(const uint8_t* dev_address, uint8_t dev_addr_type);

/* ---- Connection ------------------------------------------------------- */

/* Ends the link with the peer (reason 0x13, remote user terminated, from
 * the phone's side; the disconnect event follows with reason 0x16,
 * terminated by the local host). */
int32_t rsi_ble_disconnect(const uint8_t* remote_dev_address);
/* Asks for a PHY (tx_phy, rx_phy: bits of RSI_BLE_PHY_*; coded_phy: 0 no
 * preference). The PHY-update event follows once the peer answered. */
int32_t rsi_ble_setphy(const uint8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy);
/* Asks for a data length (tx_octets 27..251, tx_time 328..17040 µs). The
 * data-length event follows once the peer answered. */
int32_t rsi_ble_set_data_len(const uint8_t* remote_dev_address, uint16_t tx_octets, uint16_t tx_time);
/* Gives notifications and writes without response `buf_cnt` buffers
 * (1..RSI_BLE_MAX_NOTIFY_BUFFERS) of the radio for this link; buf_mode 1
 * (the only one served) reports a full buffer as RSI_ERROR_BLE_BUFFER_FULL
 * and later raises the more-data event. Until called, the link has
 * RSI_BLE_DEFAULT_NOTIFY_BUFFERS buffers. */
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_cnt);

/* ---- GATT server database --------------------------------------------- */

/* rsi_ble_add_service's answer. serv_handler identifies the service in
 * rsi_ble_add_attribute (an opaque token, not a pointer to memory);
 * start_handle is the service declaration's handle; the service's
 * attributes take the handles after it, as the caller assigns them. */
typedef struct {
  void* serv_handler;
  uint16_t start_handle;
} rsi_ble_resp_add_serv_t;

/* Adds a primary service with this UUID; it gets room for
 * RSI_BLE_MAX_ATTRIBUTES_PER_SERVICE attributes after its declaration. */
int32_t rsi_ble_add_service(uuid_t serv_uuid, rsi_ble_resp_add_serv_t* p_resp_serv);

/* One attribute of a service. */
typedef struct {
  void* serv_handler;   /* from rsi_ble_add_service */
  uint16_t handle;      /* start_handle + 1 .. start_handle + RSI_BLE_MAX_ATTRIBUTES_PER_SERVICE, unused so far */
  uint16_t reserved;
  uuid_t att_uuid;      /* 0x2803 characteristic declaration, 0x2902 CCCD, or the characteristic's value UUID */
  uint8_t property;     /* RSI_BLE_ATT_PROPERTY_* bits */
  uint8_t data[RSI_BLE_MAX_ATT_VALUE_LEN]; /* the initial value */
  uint16_t data_len;    /* 0..RSI_BLE_MAX_ATT_VALUE_LEN */
  uint8_t config_bitmap; /* RSI_BLE_ATT_CONFIG_*: 0x11 = the firmware answers reads and writes */
} rsi_ble_req_add_att_t;

/* Adds the attribute. RSI_ERROR_BLE_INVALID_HANDLE for a handle outside its
 * service's range or taken; SL_STATUS_INVALID_PARAMETER for a bad UUID size
 * or data_len. */
int32_t rsi_ble_add_attribute(const rsi_ble_req_add_att_t* p_attribute);

/* ---- GATT server traffic ---------------------------------------------- */

/* Answers the peer's pending read (read event) of `handle`: `length` bytes
 * (at most MTU - 1) of the value from `offset`. read_type as the read
 * event gave it. RSI_ERROR_BLE_NO_PENDING_REQUEST when no read waits. */
int32_t rsi_ble_gatt_read_response(const uint8_t* dev_addr, uint8_t read_type, uint16_t handle, uint16_t offset,
                                   uint16_t length, const uint8_t* data);
/* Answers the peer's pending write request: type 0 is the write response;
 * RSI_ERROR_BLE_NO_PENDING_REQUEST when none waits. */
int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type);
/* Sends a notification of `data_len` (at most MTU - 3) bytes. Needs the
 * notify property and the peer's CCCD bit 0 (RSI_ERROR_BLE_NOT_ALLOWED);
 * RSI_ERROR_BLE_BUFFER_FULL while the link's notification buffers are
 * full. The radio sends it at the next connection event. */
int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len, const uint8_t* p_data);
/* Sends an indication; the confirmation event follows. Needs CCCD bit 1;
 * RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS while one is unconfirmed. */
int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len, const uint8_t* p_data);
/* Answers a pending write request like rsi_ble_gatt_write_response(.., 0)
 * (the name the indication-confirm flow of the firmware uses). */
int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr);

/* ---- Pairing and keys ------------------------------------------------- */

/* Answers the peer's pairing request (SMP response event) with this I/O
 * capability (RSI_BLE_IO_*) and MITM flag (0/1). LE Secure Connections is
 * used when the peer offers it, legacy pairing otherwise; with no input and
 * no output both end in Just Works, unauthenticated keys. The radio then
 * runs the pairing by itself: encryption-started and security-keys events
 * follow, or the SMP-failed event. */
int32_t rsi_ble_smp_pair_response(const uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req);
/* Starts pairing as the peripheral (a Security Request to the peer). */
int32_t rsi_ble_smp_pair_request(const uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req);
/* Answers the peer's LTK request (LTK request event). reply_type bit 0:
 * 1 positive with `ltk` (16 bytes), 0 negative (ltk may be null); bit 7:
 * the key is an LE Secure Connections key. A negative reply makes the
 * phone's encryption fail (it pairs again if it wants to). */
int32_t rsi_ble_ltk_req_reply(const uint8_t* remote_dev_address, uint8_t reply_type, const uint8_t* ltk);

/* ---- Privacy ---------------------------------------------------------- */

/* This device's identity resolving key (16 bytes): it makes the resolvable
 * private addresses and is the local IRK distributed in pairing. */
int32_t rsi_ble_set_local_irk_value(const uint8_t* l_irk);
/* The resolving list's capacity (RSI_BLE_RESOLVING_LIST_SIZE) in *resp. */
int32_t rsi_ble_get_resolving_list_size(uint8_t* resp);
/* Changes the resolving list: process_type RSI_BLE_ADD_TO_RESOLVE_LIST
 * (peer identity, its IRK and the local IRK), RSI_BLE_REMOVE_FROM_RESOLVE_LIST
 * (by identity), RSI_BLE_CLEAR_RESOLVE_LIST (the rest ignored; may be
 * zeros). RSI_ERROR_BLE_DATABASE_FULL when the list is full. */
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address,
                           const uint8_t* peer_irk, const uint8_t* local_irk);
/* Turns address resolution on (1) or off (0); rpa_timeout (seconds,
 * 1..0xA1B8) is how long one private address lives. */
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t rpa_timeout);
/* The privacy mode of a resolving-list entry: RSI_BLE_NETWORK_PRIVACY_MODE
 * (0) or RSI_BLE_DEVICE_PRIVACY_MODE (1). */
int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address, uint8_t privacy_mode);

/* ---- Event records ---------------------------------------------------- */

/* A phone connected. status 0; role 1 = this device is the peripheral. */
typedef struct {
  uint8_t dev_addr_type;                      /* the phone's address type */
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];         /* the phone's address (its identity when resolved) */
  uint16_t status;
  uint8_t role;
  uint8_t local_resolvlable_addr[RSI_DEV_ADDR_LEN]; /* this device's private address on this link, or zero */
  uint8_t peer_resolvlable_addr[RSI_DEV_ADDR_LEN];  /* the phone's private address when it was resolved, or zero */
  uint16_t conn_interval;                     /* 1.25 ms units */
  uint16_t conn_latency;                      /* connection events */
  uint16_t supervision_timeout;               /* 10 ms units */
  uint8_t master_clock_accuracy;
  uint8_t reserved;
} rsi_ble_event_enhance_conn_status_t;

/* The link ended; the reason (an HCI code, RSI_BLE_REASON_*) comes as the
 * callback's second argument. */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t dev_type; /* the phone's address type */
} rsi_ble_event_disconnect_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t TxPhy; /* RSI_BLE_PHY_* value in use: 1 1M, 2 2M, 3 coded */
  uint8_t RxPhy;
} rsi_ble_event_phy_update_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t conn_interval;   /* 1.25 ms units */
  uint16_t conn_latency;
  uint16_t timeout;         /* 10 ms units */
} rsi_ble_event_conn_update_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t MaxTxOctets;
  uint16_t MaxTxTime;  /* µs */
  uint16_t MaxRxOctets;
  uint16_t MaxRxTime;  /* µs */
} rsi_ble_event_data_length_update_t;

/* The phone's LE features: bit n in byte n / 8 (0 encryption, 5 data
 * length extension, 6 privacy, 8 2M PHY). */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t remote_features[8];
} rsi_ble_event_remote_features_t;

/* The phone reads an attribute whose config_bitmap asks the firmware to
 * answer: answer with rsi_ble_gatt_read_response. */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t handle;
  uint8_t type;     /* RSI_BLE_READ_REQ (0) or RSI_BLE_READ_BLOB_REQ (1) */
  uint8_t reserved;
  uint16_t offset;  /* of a blob read; 0 otherwise */
} rsi_ble_read_req_t;

/* The phone wrote (or, pkt_type 3/4, sent a notification or indication).
 * A write request (pkt_type RSI_BLE_WRITE_REQUEST) to an attribute with
 * RSI_BLE_ATT_CONFIG_FIRMWARE_ANSWERS waits for rsi_ble_gatt_write_response
 * (or rsi_ble_indicate_confirm), a CCCD's too (the radio takes the CCCD's
 * new value at once: notifications follow it); without that bit the radio
 * stores the value and answers itself, and the event is for information. */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t pkt_type;  /* RSI_BLE_WRITE_COMMAND 1, RSI_BLE_WRITE_REQUEST 2, 3, 4 */
  uint16_t handle;
  uint16_t length;   /* bytes of att_value in use, 1..RSI_BLE_MAX_ATT_VALUE_LEN */
  uint8_t att_value[RSI_BLE_MAX_ATT_VALUE_LEN];
} rsi_ble_event_write_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t mtu_size; /* the link's ATT MTU, 23..RSI_BLE_MAX_MTU */
} rsi_ble_event_mtu_t;

/* The phone's indication confirmation (status in the callback's first
 * argument: 0, or RSI_BLE_REASON_* when the link ended first). */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_ble_set_att_resp_t;

/* The radio has room for notifications again. */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t avail_buf_cnt;
  uint8_t reserved;
} rsi_ble_event_le_dev_buf_ind_t;

/* The phone asks to pair: its Pairing Request's fields, raised as the
 * "SMP response" event (answer with rsi_ble_smp_pair_response, or
 * disconnect to refuse). Also the record of the SMP request event, which
 * this peripheral never raises. */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t io_cap;
  uint8_t oob;
  uint8_t auth_req;        /* bit 0 bonding, bit 2 MITM, bit 3 Secure Connections */
  uint8_t min_req_key_size;
  uint8_t ini_key_distri;
  uint8_t resp_key_distri;
} rsi_bt_event_smp_resp_t;

/* The link is encrypted with the key of a pairing just made (or with the
 * stored key). The record is the one the firmware keeps as its bond. */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t enabled;     /* 1 */
  uint8_t sc_enable;   /* 1: an LE Secure Connections key */
  uint16_t localediv;  /* EDIV this device gave the phone (0 with Secure Connections) */
  uint8_t localrand[8];
  uint8_t localltk[16];
  uint8_t dev_addr_type;
  uint8_t reserved;
} rsi_bt_event_encryption_enabled_t;

/* The phone starts encryption and asks for the key of (ediv, rand). */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t localediv;
  uint8_t localrand[8];
  uint8_t dev_addr_type;
  uint8_t reserved;
} rsi_bt_event_le_ltk_request_t;

/* The keys of a pairing once distributed (the phone's identity and IRK,
 * this device's IRK). */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t local_irk[16];
  uint8_t remote_irk[16];
  uint16_t remote_ediv;
  uint8_t remote_rand[16];
  uint8_t remote_ltk[16];
  uint8_t Identity_addr_type;
  uint8_t Identity_addr[RSI_DEV_ADDR_LEN];
  uint8_t dev_addr_type;
} rsi_bt_event_le_security_keys_t;

/* Pairing failed (the SMP reason, RSI_SMP_*, is the callback's first
 * argument). */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_failed_t;

/* Records of the events this radio does not raise as a peripheral (its
 * scanner and GATT client are not served): registered callbacks for them
 * are kept and never called. */
typedef struct {
  uint8_t dev_addr_type;
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  int8_t rssi;
  uint8_t report_type;
  uint8_t adv_data_len;
  uint8_t adv_data[RSI_BLE_MAX_ADV_DATA_LEN];
} rsi_ble_event_adv_report_t;
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t status;
  uint16_t length;
  uint8_t data[RSI_BLE_MAX_ATT_VALUE_LEN];
} rsi_ble_event_gatt_client_t;
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t conn_interval_min;
  uint16_t conn_interval_max;
  uint16_t conn_latency;
  uint16_t timeout;
} rsi_ble_event_remote_conn_param_req_t;
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint32_t passkey;
} rsi_bt_event_smp_passkey_t;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(uuid_t) == 20, "uuid_t is 20 bytes");
static_assert(sizeof(rsi_ble_req_adv_t) == 16, "advertising parameters are 16 bytes");
static_assert(sizeof(rsi_ble_event_enhance_conn_status_t) == 30, "connection event is 30 bytes");
static_assert(sizeof(rsi_ble_event_disconnect_t) == 7, "disconnection event is 7 bytes");
static_assert(sizeof(rsi_ble_event_phy_update_t) == 8, "PHY event is 8 bytes");
static_assert(sizeof(rsi_ble_event_conn_update_t) == 12, "connection update event is 12 bytes");
static_assert(sizeof(rsi_ble_event_data_length_update_t) == 14, "data length event is 14 bytes");
static_assert(sizeof(rsi_ble_event_remote_features_t) == 14, "remote features event is 14 bytes");
static_assert(sizeof(rsi_ble_read_req_t) == 12, "read request event is 12 bytes");
static_assert(sizeof(rsi_ble_event_write_t) == 251, "write event is 251 bytes");
static_assert(sizeof(rsi_ble_event_mtu_t) == 8, "MTU event is 8 bytes");
static_assert(sizeof(rsi_bt_event_smp_resp_t) == 12, "SMP response event is 12 bytes");
static_assert(sizeof(rsi_bt_event_encryption_enabled_t) == 36, "encryption event is 36 bytes");
static_assert(sizeof(rsi_bt_event_le_ltk_request_t) == 18, "LTK request event is 18 bytes");
static_assert(sizeof(rsi_bt_event_le_security_keys_t) == 80, "security keys event is 80 bytes");
static_assert(sizeof(rsi_bt_event_smp_failed_t) == 6, "SMP failed event is 6 bytes");
#endif

/* ---- Callbacks (all on the SDK's event thread) ------------------------ */

typedef void (*rsi_ble_on_adv_report_event_t)(rsi_ble_event_adv_report_t* adv_report);
typedef void (*rsi_ble_on_connect_t)(rsi_ble_event_enhance_conn_status_t* conn_status);
typedef void (*rsi_ble_on_enhance_connect_t)(rsi_ble_event_enhance_conn_status_t* conn_status);
typedef void (*rsi_ble_on_disconnect_t)(rsi_ble_event_disconnect_t* disconnect, uint16_t reason);
typedef void (*rsi_ble_on_le_ping_payload_timeout_t)(rsi_ble_event_disconnect_t* timeout);
typedef void (*rsi_ble_on_phy_update_complete_t)(rsi_ble_event_phy_update_t* phy_update);
typedef void (*rsi_ble_on_data_length_update_t)(rsi_ble_event_data_length_update_t* data_length);
typedef void (*rsi_ble_on_directed_adv_report_event_t)(rsi_ble_event_adv_report_t* report);
typedef void (*rsi_ble_on_conn_update_complete_t)(rsi_ble_event_conn_update_t* conn_update, uint16_t resp_status);
typedef void (*rsi_ble_on_remote_conn_params_request_t)(rsi_ble_event_remote_conn_param_req_t* request,
                                                        uint16_t status);
typedef void (*rsi_ble_on_remote_features_t)(rsi_ble_event_remote_features_t* features);
typedef void (*rsi_ble_on_le_more_data_req_t)(rsi_ble_event_le_dev_buf_ind_t* more_data);
typedef void (*rsi_ble_on_gatt_client_event_t)(uint16_t event_status, rsi_ble_event_gatt_client_t* event);
typedef void (*rsi_ble_on_gatt_write_event_t)(uint16_t event_id, rsi_ble_event_write_t* write);
typedef void (*rsi_ble_on_read_req_event_t)(uint16_t event_id, rsi_ble_read_req_t* read);
typedef void (*rsi_ble_on_mtu_event_t)(rsi_ble_event_mtu_t* mtu);
typedef void (*rsi_ble_on_event_indication_confirmation_t)(uint16_t resp_status, rsi_ble_set_att_resp_t* confirm);
typedef void (*rsi_bt_on_smp_request_t)(rsi_bt_event_smp_resp_t* request);
typedef void (*rsi_bt_on_smp_response_t)(rsi_bt_event_smp_resp_t* response);
typedef void (*rsi_bt_on_smp_passkey_t)(rsi_bt_event_smp_passkey_t* passkey);
typedef void (*rsi_bt_on_smp_passkey_display_t)(rsi_bt_event_smp_passkey_t* passkey);
typedef void (*rsi_bt_on_sc_passkey_t)(rsi_bt_event_smp_passkey_t* passkey);
typedef void (*rsi_bt_on_sc_method_t)(rsi_bt_event_smp_passkey_t* method);
typedef void (*rsi_bt_on_smp_failed_t)(uint16_t resp_status, rsi_bt_event_smp_failed_t* failed);
typedef void (*rsi_bt_on_encrypt_started_t)(uint16_t resp_status, rsi_bt_event_encryption_enabled_t* enc_enabled);
typedef void (*rsi_bt_on_le_ltk_req_event_t)(rsi_bt_event_le_ltk_request_t* ltk_request);
typedef void (*rsi_bt_on_le_security_keys_t)(rsi_bt_event_le_security_keys_t* keys);

/* Each registration replaces the whole set of its group (null slots drop
 * their events). Returns 0; allowed before sl_wifi_init, and registrations
 * survive an NWP reset. Any thread. */
int32_t rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t ble_on_adv_report_event,
                                       rsi_ble_on_connect_t ble_on_connect,
                                       rsi_ble_on_disconnect_t ble_on_disconnect,
                                       rsi_ble_on_le_ping_payload_timeout_t ble_on_le_ping_time_expired,
                                       rsi_ble_on_phy_update_complete_t ble_on_phy_update_complete,
                                       rsi_ble_on_data_length_update_t rsi_ble_on_data_length_update_event,
                                       rsi_ble_on_enhance_connect_t ble_on_enhance_conn_status,
                                       rsi_ble_on_directed_adv_report_event_t ble_on_directed_adv_report,
                                       rsi_ble_on_conn_update_complete_t ble_on_conn_update_complete,
                                       rsi_ble_on_remote_conn_params_request_t ble_on_remote_conn_params_request);
/* The connection event goes to ble_on_enhance_conn_status when set, else to
 * ble_on_connect (same record). */

int32_t rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t ble_on_remote_features_event,
                                                rsi_ble_on_le_more_data_req_t ble_on_le_more_data_req_event);

int32_t rsi_ble_gatt_register_callbacks(rsi_ble_on_gatt_client_event_t ble_on_profiles_list_resp,
                                        rsi_ble_on_gatt_client_event_t ble_on_profile_resp,
                                        rsi_ble_on_gatt_client_event_t ble_on_char_services_resp,
                                        rsi_ble_on_gatt_client_event_t ble_on_inc_services_resp,
                                        rsi_ble_on_gatt_client_event_t ble_on_att_desc_resp,
                                        rsi_ble_on_gatt_client_event_t ble_on_read_resp,
                                        rsi_ble_on_gatt_client_event_t ble_on_write_resp,
                                        rsi_ble_on_gatt_write_event_t ble_on_gatt_event,
                                        rsi_ble_on_gatt_client_event_t ble_on_gatt_prepare_write_event,
                                        rsi_ble_on_gatt_client_event_t ble_on_execute_write_event,
                                        rsi_ble_on_read_req_event_t ble_on_read_req_event,
                                        rsi_ble_on_mtu_event_t ble_on_mtu_event,
                                        rsi_ble_on_gatt_client_event_t ble_on_gatt_error_resp_event,
                                        rsi_ble_on_gatt_client_event_t ble_on_gatt_desc_val_event,
                                        rsi_ble_on_event_indication_confirmation_t ble_on_indication_confirmation);

int32_t rsi_ble_smp_register_callbacks(rsi_bt_on_smp_request_t bt_on_smp_request_event,
                                       rsi_bt_on_smp_response_t bt_on_smp_response_event,
                                       rsi_bt_on_smp_passkey_t bt_on_smp_passkey_event,
                                       rsi_bt_on_smp_failed_t bt_on_smp_failed_event,
                                       rsi_bt_on_encrypt_started_t bt_on_encrypt_started_event,
                                       rsi_bt_on_smp_passkey_display_t bt_on_smp_passkey_display_event,
                                       rsi_bt_on_sc_passkey_t bt_on_sc_passkey,
                                       rsi_bt_on_le_ltk_req_event_t bt_on_le_ltk_req_event,
                                       rsi_bt_on_le_security_keys_t bt_on_le_security_keys_event,
                                       rsi_bt_on_smp_response_t bt_on_client_smp_response_event,
                                       rsi_bt_on_sc_method_t bt_on_sc_method_event);

#ifdef __cplusplus
}
#endif
