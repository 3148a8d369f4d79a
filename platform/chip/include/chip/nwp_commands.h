/* The commands and events the network processor (NWP) serves through its
 * host interface (chip/nwp.h), with their payloads. Encodings are ours;
 * every multi-byte field is little-endian, as both processors are.
 *
 * Each command belongs to one queue (NwpQueue). A response carries a
 * status (sl_status_t numbering, 0 = success); its payload is meaningful
 * only on success. */
#pragma once

#include <stdint.h>

enum NwpCommand {
  /* Management queue. */
  NwpCommandGetFirmwareVersion = 0x0010, /* -> NwpFirmwareVersion */
  NwpCommandGetMacAddress = 0x0011,      /* NwpMacRequest -> 6 bytes, first byte first on the air */
  NwpCommandFlashRead = 0x0020,          /* NwpFlashRequest -> `length` bytes */
  NwpCommandFlashWrite = 0x0021,         /* NwpFlashRequest + `length` data bytes (none when erasing) -> nothing */
  /* BT queue. */
  NwpCommandGetBtAddress = 0x0100,       /* -> 6 bytes, least significant byte first */
  /* Crypto queue. */
  NwpCommandTrngEntropy = 0x0200,        /* start the TRNG and check its entropy source -> nothing */
  NwpCommandTrngProgramKey = 0x0201,     /* NwpTrngKeyRequest + words x 4 bytes -> nothing */
  NwpCommandTrngGetRandom = 0x0202,      /* NwpTrngRandomRequest -> `bytes` bytes */
  /* Crypto accelerator (0x0210-0x02FF). */
  NwpCommandAes = 0x0210,                /* NwpAesRequest + message -> `message_length` bytes */
  NwpCommandEcdsaSign = 0x0211,          /* NwpEcdsaRequest + message -> DER signature (ASN.1 SEQUENCE of r, s) */
  NwpCommandWrapKey = 0x0212,            /* NwpWrapRequest + key -> the wrapped key */
  /* WLAN queue: the Wi-Fi station, 0x0400-0x047F (events 0x0480-0x04FF). */
  NwpCommandWifiInit = 0x0400,           /* NwpWifiInitRequest -> nothing; starts the station (before every other Wi-Fi command) */
  NwpCommandWifiSetAdvancedClient = 0x0401, /* NwpWifiAdvancedClient -> nothing */
  NwpCommandWifiScan = 0x0402,           /* NwpWifiScanRequest -> nothing, status SL_STATUS_IN_PROGRESS; NwpEventWifiScanDone follows */
  NwpCommandWifiGetScanResults = 0x0403, /* NwpWifiScanResultsRequest -> NwpWifiScanResultsHeader + `returned` NwpWifiScanEntry */
  NwpCommandWifiFlushScanResults = 0x0404, /* -> nothing; the stored scan results are dropped */
  NwpCommandWifiSetCredential = 0x0405,  /* NwpWifiCredentialRequest + `length` bytes -> nothing */
  NwpCommandWifiJoin = 0x0406,           /* NwpWifiJoinRequest -> nothing, answered once joined or failed */
  NwpCommandWifiDisconnect = 0x0407,     /* -> nothing */
  NwpCommandWifiGetInterfaceInfo = 0x0408, /* -> NwpWifiInterfaceInfo */
  NwpCommandWifiGetRssi = 0x0409,        /* -> int32_t, dBm (negative) */
  NwpCommandWifiSendFrame = 0x040A,      /* an Ethernet frame (14..1514 bytes) -> nothing */
  /* BT queue: Bluetooth LE, 0x0500-0x057F (events 0x0580-0x05FF); records
   * below and rsi_ble_apis.h. Every answer is nothing unless given. */
  NwpCommandBleSetAdvertiseData = 0x0500,   /* 0..31 bytes */
  NwpCommandBleStartAdvertising = 0x0501,   /* rsi_ble_req_adv_t */
  NwpCommandBleStopAdvertising = 0x0502,    /* nothing */
  NwpCommandBleSetRandomAddress = 0x0503,   /* 6 bytes */
  NwpCommandBleClearAcceptList = 0x0504,    /* nothing */
  NwpCommandBleAddToAcceptList = 0x0505,    /* NwpBlePeerByte (value: address type) */
  NwpCommandBleDisconnect = 0x0506,         /* NwpBlePeerByte (value unused) */
  NwpCommandBleSetPhy = 0x0507,             /* NwpBlePhyRequest */
  NwpCommandBleSetDataLength = 0x0508,      /* NwpBleDataLengthRequest */
  NwpCommandBleSetNotifyBuffers = 0x0509,   /* NwpBleNotifyBuffers */
  NwpCommandBleAddService = 0x050A,         /* uuid_t -> NwpBleServiceAnswer */
  NwpCommandBleAddAttribute = 0x050B,       /* NwpBleAttribute + data_len bytes */
  NwpCommandBleReadResponse = 0x050C,       /* NwpBleReadResponse + length bytes */
  NwpCommandBleWriteResponse = 0x050D,      /* NwpBlePeerByte (value: response type) */
  NwpCommandBleNotify = 0x050E,             /* NwpBleValue + length bytes */
  NwpCommandBleIndicate = 0x050F,           /* NwpBleValue + length bytes */
  NwpCommandBleIndicateConfirm = 0x0510,    /* NwpBlePeerByte (value unused) */
  NwpCommandBlePairResponse = 0x0511,       /* NwpBlePairing */
  NwpCommandBlePairRequest = 0x0512,        /* NwpBlePairing */
  NwpCommandBleLtkReply = 0x0513,           /* NwpBleLtkReply */
  NwpCommandBleSetLocalIrk = 0x0514,        /* 16 bytes */
  NwpCommandBleGetResolvingListSize = 0x0515, /* nothing -> 1 byte */
  NwpCommandBleResolvingList = 0x0516,      /* NwpBleResolvingList */
  NwpCommandBleSetAddressResolution = 0x0517, /* NwpBleAddressResolution */
  NwpCommandBleSetPrivacyMode = 0x0518,     /* NwpBlePrivacyMode */
};

/* Events from the NWP (the `id` of an event packet). */
enum NwpEvent {
  NwpEventWifiScanDone = 0x0480,     /* NwpWifiScanDone */
  NwpEventWifiModuleState = 0x0481,  /* NwpWifiModuleState */
  NwpEventWifiData = 0x0482,         /* a data packet (NWP_PACKET_DATA): NwpDataDescriptor + the Ethernet frame */
  /* Bluetooth LE: each payload is a 16-bit status (or reason) followed by
   * the rsi_ble_apis.h record named. */
  NwpEventBleConnected = 0x0580,         /* rsi_ble_event_enhance_conn_status_t */
  NwpEventBleDisconnected = 0x0581,      /* reason; rsi_ble_event_disconnect_t */
  NwpEventBlePhyUpdate = 0x0582,         /* rsi_ble_event_phy_update_t */
  NwpEventBleConnUpdate = 0x0583,        /* rsi_ble_event_conn_update_t */
  NwpEventBleDataLength = 0x0584,        /* rsi_ble_event_data_length_update_t */
  NwpEventBleRemoteFeatures = 0x0585,    /* rsi_ble_event_remote_features_t */
  NwpEventBleReadRequest = 0x0586,       /* rsi_ble_read_req_t */
  NwpEventBleWrite = 0x0587,             /* rsi_ble_event_write_t */
  NwpEventBleMtu = 0x0588,               /* rsi_ble_event_mtu_t */
  NwpEventBleIndicationConfirm = 0x0589, /* rsi_ble_set_att_resp_t */
  NwpEventBleMoreData = 0x058A,          /* rsi_ble_event_le_dev_buf_ind_t */
  NwpEventBlePairingRequest = 0x058B,    /* rsi_bt_event_smp_resp_t */
  NwpEventBleEncryptionEnabled = 0x058C, /* rsi_bt_event_encryption_enabled_t */
  NwpEventBleLtkRequest = 0x058D,        /* rsi_bt_event_le_ltk_request_t */
  NwpEventBleSecurityKeys = 0x058E,      /* rsi_bt_event_le_security_keys_t */
  NwpEventBleSmpFailed = 0x058F,         /* SMP reason; rsi_bt_event_smp_failed_t */
};

/* The radio firmware's version, one byte each, in this order. */
typedef struct {
  uint8_t chip_id;
  uint8_t rom_id;
  uint8_t major;
  uint8_t minor;
  uint8_t security_version;
  uint8_t patch_num;
  uint8_t customer_id;
  uint8_t build_num;
} NwpFirmwareVersion;
static_assert(sizeof(NwpFirmwareVersion) == 8, "version is 8 bytes");

/* Which MAC: the Wi-Fi station's is the only one served. */
#define NWP_MAC_STATION 0u
typedef struct {
  uint8_t which; /* NWP_MAC_* */
  uint8_t reserved[3];
} NwpMacRequest;

/* Common flash: the radio's own flash region that the core may read, program
 * and erase, from address 0. */
#define NWP_FLASH_ERASE 1u
typedef struct {
  uint32_t address;
  uint32_t length; /* bytes read or programmed; for an erase, the bytes whose sectors are erased */
  uint8_t flags;   /* NWP_FLASH_ERASE on a write: erase, program nothing */
  uint8_t reserved[3];
} NwpFlashRequest;
static_assert(sizeof(NwpFlashRequest) == 12, "flash request is 12 bytes");

typedef struct {
  uint16_t words; /* key words that follow */
  uint16_t reserved;
} NwpTrngKeyRequest;

typedef struct {
  uint16_t bytes;
  uint16_t reserved;
} NwpTrngRandomRequest;


/* ---- Wi-Fi station ---------------------------------------------------- */

/* Security modes, as the station and the access points announce them. The
 * numbers are sl_wifi_security_t's (sl_wifi_types.h). */
#define NWP_WIFI_SECURITY_MAX 10u

/* Station start: what sl_wifi_init hands the NWP (the bitmaps' meaning is
 * the radio firmware's; the model keeps them). */
typedef struct {
  uint32_t oper_mode;
  uint32_t coex_mode;
  uint8_t band;   /* sl_wifi_band_mode_t */
  uint8_t region; /* sl_wifi_region_code_t */
  uint8_t reserved[2];
} NwpWifiInitRequest;

/* How the NWP rejoins a network it lost by itself. */
typedef struct {
  uint32_t max_retry_attempts;  /* rejoin attempts before giving up; 0xFFFFFFFF: no limit, 0: none */
  uint32_t scan_interval;       /* seconds between two rejoin attempts */
  uint32_t beacon_missed_count; /* beacons (102.4 ms apart) missed before the link counts as lost */
  uint32_t first_time_retry_enable; /* 1: a first join that fails is retried the same way */
} NwpWifiAdvancedClient;
static_assert(sizeof(NwpWifiAdvancedClient) == 16, "advanced client configuration is 16 bytes");

/* Scan types (sl_wifi_scan_type_t's numbers). */
#define NWP_WIFI_SCAN_ACTIVE 0u
#define NWP_WIFI_SCAN_PASSIVE 1u
#define NWP_WIFI_SCAN_EXTENDED 2u
typedef struct {
  uint8_t type;          /* NWP_WIFI_SCAN_* */
  uint8_t ssid_length;   /* 0: every network; else only this SSID */
  uint16_t channel_bitmap_2g4; /* bit n-1: channel n (1..13); 0: channels 1..11 */
  uint8_t ssid[32];
} NwpWifiScanRequest;
static_assert(sizeof(NwpWifiScanRequest) == 36, "scan request is 36 bytes");

/* The scan's end: its status (0, or why it failed) and how many networks
 * the NWP stored. */
typedef struct {
  uint32_t status;
  uint32_t count;
} NwpWifiScanDone;
static_assert(sizeof(NwpWifiScanDone) == 8, "scan done event is 8 bytes");

/* One network of the stored scan results. */
typedef struct {
  uint8_t rf_channel;     /* 1..13 */
  uint8_t security_mode;  /* sl_wifi_security_t */
  uint8_t rssi;           /* signal strength as dBm below zero: 45 is -45 dBm */
  uint8_t network_type;   /* 1: infrastructure */
  uint8_t ssid[34];       /* NUL-padded text, at most 32 characters */
  uint8_t bssid[6];
  uint8_t reserved[2];
} NwpWifiScanEntry;
static_assert(sizeof(NwpWifiScanEntry) == 46, "scan entry is 46 bytes");

/* Reads stored results from entry `first`, at most `max` of them. */
typedef struct {
  uint16_t first;
  uint16_t max;
} NwpWifiScanResultsRequest;
typedef struct {
  uint16_t stored;   /* entries the NWP holds */
  uint16_t returned; /* entries that follow */
} NwpWifiScanResultsHeader;
/* The most entries one answer carries. */
#define NWP_WIFI_SCAN_ENTRIES_PER_ANSWER 32u
/* The most networks the NWP stores from one scan. */
#define NWP_WIFI_MAX_STORED_SCAN_RESULTS 64u

/* Credential types (sl_net_credential_type_t's numbers). */
#define NWP_WIFI_CREDENTIAL_PSK 1u
typedef struct {
  uint32_t id;     /* sl_net_credential_id_t */
  uint8_t type;    /* NWP_WIFI_CREDENTIAL_* */
  uint8_t length;  /* 1..64 bytes follow */
  uint8_t reserved[2];
} NwpWifiCredentialRequest;

typedef struct {
  uint8_t ssid[32];
  uint8_t ssid_length;   /* 1..32 */
  uint8_t security;      /* sl_wifi_security_t */
  uint8_t reserved[2];
  uint32_t credential_id; /* 0: none (open network) */
} NwpWifiJoinRequest;
static_assert(sizeof(NwpWifiJoinRequest) == 40, "join request is 40 bytes");

/* The station's link. */
typedef struct {
  uint8_t state;          /* 0: not associated, 1: associated, 2: rejoining */
  uint8_t security;       /* sl_wifi_security_t of the network */
  uint16_t channel_number;
  uint8_t bssid[6];
  uint8_t mac_address[6]; /* the station's own */
  uint8_t ssid[33];       /* NUL-terminated */
  uint8_t ssid_length;
  uint8_t reserved[2];
} NwpWifiInterfaceInfo;
static_assert(sizeof(NwpWifiInterfaceInfo) == 52, "interface info is 52 bytes");

/* Module state codes (upper four bits of state_code) and reason codes. */
#define NWP_WIFI_STATE_SCANNING 0x10u      /* the station scans (a join or rejoin) */
#define NWP_WIFI_STATE_ASSOCIATED 0x80u    /* joined (or rejoined) */
#define NWP_WIFI_STATE_UNASSOCIATED 0x90u  /* not associated; see the reason */
#define NWP_WIFI_REASON_NONE 0u
#define NWP_WIFI_REASON_BEACON_LOST 1u       /* the AP stopped answering (beacons missed) */
#define NWP_WIFI_REASON_WRONG_CREDENTIALS 2u /* a rejoin failed its authentication: the passphrase changed */
#define NWP_WIFI_REASON_AP_NOT_FOUND 3u      /* a (re)join found no such network */
#define NWP_WIFI_REASON_BY_REQUEST 6u        /* disconnected by sl_wifi_disconnect */
#define NWP_WIFI_REASON_DEAUTHENTICATED 16u  /* the AP ended the association */
typedef struct {
  uint32_t timestamp_ms; /* NWP time since its boot */
  uint8_t state_code;
  uint8_t reason_code;
  uint8_t channel;
  uint8_t rssi;          /* as dBm below zero, 0 when not associated */
  uint8_t bssid[6];
  uint8_t reserved[2];
} NwpWifiModuleState;
static_assert(sizeof(NwpWifiModuleState) == 16, "module state is 16 bytes");

/* A received frame's descriptor, the first 16 bytes of a data packet's
 * payload; the Ethernet frame follows. */
typedef struct {
  uint16_t length;    /* the frame's bytes (14..1514), little-endian */
  uint8_t interface;  /* 0: the station */
  uint8_t reserved[13];
} NwpDataDescriptor;
static_assert(sizeof(NwpDataDescriptor) == 16, "data descriptor is 16 bytes");
#define NWP_ETHERNET_MIN_FRAME 14u
#define NWP_ETHERNET_MAX_FRAME 1514u
/* Crypto accelerator. A key travels either plain (NWP_KEY_PLAIN) or wrapped
 * (NWP_KEY_WRAPPED: as NwpCommandWrapKey gave it, under the same wrap IV);
 * only the NWP can unwrap. A plain AES or ECDSA key wraps to
 * NWP_WRAPPED_KEY_BYTES bytes; an HMAC key, padded, to its length rounded up
 * to the next multiple of 16 (always at least one byte more). */
#define NWP_KEY_PLAIN 0u
#define NWP_KEY_WRAPPED 1u
#define NWP_WRAPPED_KEY_BYTES 32u
#define NWP_WRAP_IV_BYTES 16u

#define NWP_AES_CBC 1u
#define NWP_AES_ECB 2u
#define NWP_AES_CTR 3u
#define NWP_AES_ENCRYPT 1u
#define NWP_AES_DECRYPT 2u
typedef struct {
  uint8_t mode;      /* NWP_AES_* */
  uint8_t direction; /* NWP_AES_ENCRYPT or NWP_AES_DECRYPT */
  uint8_t key_form;  /* NWP_KEY_* */
  uint8_t key_size;  /* the AES key's size: 16, 24 or 32 */
  uint16_t key_length;     /* bytes of `key` in use: key_size plain, NWP_WRAPPED_KEY_BYTES wrapped */
  uint16_t message_length; /* a multiple of 16 */
  uint8_t iv[16];          /* CBC: the IV; CTR: the first counter block; ECB: unused */
  uint8_t wrap_iv[NWP_WRAP_IV_BYTES];
  uint8_t key[32];
} NwpAesRequest;
static_assert(sizeof(NwpAesRequest) == 72, "AES request is 72 bytes");

#define NWP_ECC_SECP224R1 1u
#define NWP_ECC_SECP256R1 2u
#define NWP_SHA_256 1u
#define NWP_SHA_384 2u
#define NWP_SHA_512 3u
typedef struct {
  uint8_t curve;    /* NWP_ECC_* */
  uint8_t sha_mode; /* NWP_SHA_*: the hash of the message that is signed */
  uint8_t key_form; /* NWP_KEY_* */
  uint8_t reserved;
  uint16_t key_length;     /* bytes of `key` in use: the curve's size plain (28 or 32), NWP_WRAPPED_KEY_BYTES wrapped */
  uint16_t message_length;
  uint8_t wrap_iv[NWP_WRAP_IV_BYTES];
  uint8_t key[32];
} NwpEcdsaRequest;
static_assert(sizeof(NwpEcdsaRequest) == 56, "ECDSA request is 56 bytes");

#define NWP_HMAC_NONE 0u /* an AES or ECDSA key: no padding */
#define NWP_HMAC_SHA_1 1u
#define NWP_HMAC_SHA_256 2u
#define NWP_HMAC_SHA_384 3u
#define NWP_HMAC_SHA_512 4u
typedef struct {
  uint8_t padding;   /* 1: an HMAC key, padded to a multiple of 16; 0: a key of at most 32 bytes */
  uint8_t hmac_mode; /* NWP_HMAC_*: 0 unless padding */
  uint16_t key_length;
  uint8_t wrap_iv[NWP_WRAP_IV_BYTES];
} NwpWrapRequest;
static_assert(sizeof(NwpWrapRequest) == 20, "wrap request is 20 bytes");


/* ---- Bluetooth LE ------------------------------------------------------ */

/* A peer's address (least significant byte first) and one byte whose
 * meaning the command gives. */
typedef struct {
  uint8_t address[6];
  uint8_t value;
  uint8_t reserved;
} NwpBlePeerByte;
static_assert(sizeof(NwpBlePeerByte) == 8, "peer byte is 8 bytes");

typedef struct {
  uint8_t address[6];
  uint8_t tx_phy;
  uint8_t rx_phy;
  uint16_t coded_phy;
  uint16_t reserved;
} NwpBlePhyRequest;
static_assert(sizeof(NwpBlePhyRequest) == 12, "PHY request is 12 bytes");

typedef struct {
  uint8_t address[6];
  uint16_t tx_octets;
  uint16_t tx_time_us;
  uint16_t reserved;
} NwpBleDataLengthRequest;
static_assert(sizeof(NwpBleDataLengthRequest) == 12, "data length request is 12 bytes");

typedef struct {
  uint8_t address[6];
  uint8_t mode;
  uint8_t count;
} NwpBleNotifyBuffers;
static_assert(sizeof(NwpBleNotifyBuffers) == 8, "notify buffers request is 8 bytes");

typedef struct {
  uint32_t service;      /* the NWP's token of the service, never 0 */
  uint16_t start_handle;
  uint16_t reserved;
} NwpBleServiceAnswer;
static_assert(sizeof(NwpBleServiceAnswer) == 8, "service answer is 8 bytes");

/* A UUID as rsi_ble_apis.h's uuid_t: size (2, 4 or 16), 3 reserved, 16
 * bytes of value (uuid16_t, uuid32_t or uuid128_t, little-endian fields). */
typedef struct {
  uint8_t size;
  uint8_t reserved[3];
  uint8_t value[16];
} NwpBleUuid;
static_assert(sizeof(NwpBleUuid) == 20, "UUID is 20 bytes");

typedef struct {
  uint32_t service;    /* NwpBleServiceAnswer.service */
  uint16_t handle;
  uint16_t data_len;   /* bytes that follow, 0..240 */
  NwpBleUuid uuid;
  uint8_t property;
  uint8_t config_bitmap;
  uint8_t reserved[2];
} NwpBleAttribute;
static_assert(sizeof(NwpBleAttribute) == 32, "attribute is 32 bytes");

typedef struct {
  uint8_t address[6];
  uint8_t read_type;
  uint8_t reserved;
  uint16_t handle;
  uint16_t offset;
  uint16_t length; /* bytes that follow */
  uint16_t reserved2;
} NwpBleReadResponse;
static_assert(sizeof(NwpBleReadResponse) == 16, "read response is 16 bytes");

typedef struct {
  uint8_t address[6];
  uint16_t handle;
  uint16_t length; /* bytes that follow */
  uint16_t reserved;
} NwpBleValue;
static_assert(sizeof(NwpBleValue) == 12, "value is 12 bytes");

typedef struct {
  uint8_t address[6];
  uint8_t io_capability;
  uint8_t mitm;
} NwpBlePairing;
static_assert(sizeof(NwpBlePairing) == 8, "pairing is 8 bytes");

typedef struct {
  uint8_t address[6];
  uint8_t reply_type;
  uint8_t reserved;
  uint8_t ltk[16];
} NwpBleLtkReply;
static_assert(sizeof(NwpBleLtkReply) == 24, "LTK reply is 24 bytes");

typedef struct {
  uint8_t process;
  uint8_t address_type;
  uint8_t address[6];
  uint8_t peer_irk[16];
  uint8_t local_irk[16];
} NwpBleResolvingList;
static_assert(sizeof(NwpBleResolvingList) == 40, "resolving list change is 40 bytes");

typedef struct {
  uint8_t enable;
  uint8_t reserved;
  uint16_t rpa_timeout_s;
} NwpBleAddressResolution;
static_assert(sizeof(NwpBleAddressResolution) == 4, "address resolution is 4 bytes");

typedef struct {
  uint8_t address_type;
  uint8_t mode;
  uint8_t address[6];
} NwpBlePrivacyMode;
static_assert(sizeof(NwpBlePrivacyMode) == 8, "privacy mode is 8 bytes");
