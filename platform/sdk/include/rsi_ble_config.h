/* The radio's Bluetooth LE limits and the codes of its calls' arguments
 * (rsi_ble_apis.h). */
#pragma once

/* Advertising data and scan response: the legacy PDU's 31 bytes. */
#define RSI_BLE_MAX_ADV_DATA_LEN 31u
/* Accept list and resolving list entries. */
#define RSI_BLE_ACCEPTLIST_SIZE 8u
#define RSI_BLE_RESOLVING_LIST_SIZE 5u
/* The most value bytes one attribute holds, and the largest ATT MTU the
 * radio offers in an exchange (a phone's larger offer is cut to it). */
#define RSI_BLE_MAX_ATT_VALUE_LEN 240u
#define RSI_BLE_MAX_MTU 251u
#define RSI_BLE_DEFAULT_MTU 23u
/* GATT database: services, and attribute handles each service gets after
 * its declaration. */
#define RSI_BLE_MAX_SERVICES 10u
#define RSI_BLE_MAX_ATTRIBUTES_PER_SERVICE 20u
/* Notification buffers of a link (rsi_ble_set_wo_resp_notify_buf_info). */
#define RSI_BLE_DEFAULT_NOTIFY_BUFFERS 2u
#define RSI_BLE_MAX_NOTIFY_BUFFERS 10u

/* Attribute properties (rsi_ble_req_add_att_t.property, the characteristic
 * declaration's property byte). */
#define RSI_BLE_ATT_PROPERTY_BROADCAST 0x01u
#define RSI_BLE_ATT_PROPERTY_READ 0x02u
#define RSI_BLE_ATT_PROPERTY_WRITE_NO_RESPONSE 0x04u
#define RSI_BLE_ATT_PROPERTY_WRITE 0x08u
#define RSI_BLE_ATT_PROPERTY_NOTIFY 0x10u
#define RSI_BLE_ATT_PROPERTY_INDICATE 0x20u
/* Attribute configuration bits (rsi_ble_req_add_att_t.config_bitmap). With
 * RSI_BLE_ATT_CONFIG_FIRMWARE_ANSWERS the radio raises read events for the
 * value and waits for the firmware's answer, and raises write requests that
 * the firmware answers; without it the radio answers reads from the stored
 * value and answers writes itself. A CCCD's value is taken by the radio at
 * once in both cases (notifications and indications follow it). */
#define RSI_BLE_ATT_CONFIG_FIRMWARE_ANSWERS 0x01u
#define RSI_BLE_ATT_CONFIG_SECURE_READ_WRITE 0x10u /* kept; the model does not enforce it */

/* Well-known attribute types. */
#define RSI_BLE_CHAR_SERV_UUID 0x2803u
#define RSI_BLE_CLIENT_CHAR_UUID 0x2902u

/* PHY bits (rsi_ble_setphy) and values (PHY-update event). */
#define RSI_BLE_PHY_1M 0x01u
#define RSI_BLE_PHY_2M 0x02u
#define RSI_BLE_PHY_CODED 0x04u

/* Read event types. */
#define RSI_BLE_READ_REQ 0x00u
#define RSI_BLE_READ_BLOB_REQ 0x01u
/* Write event packet types. */
#define RSI_BLE_WRITE_COMMAND 0x01u
#define RSI_BLE_WRITE_REQUEST 0x02u
#define RSI_BLE_NOTIFICATION 0x03u
#define RSI_BLE_INDICATION 0x04u

/* SMP I/O capabilities. */
#define RSI_BLE_IO_DISPLAY_ONLY 0x00u
#define RSI_BLE_IO_DISPLAY_YES_NO 0x01u
#define RSI_BLE_IO_KEYBOARD_ONLY 0x02u
#define RSI_BLE_IO_NO_INPUT_NO_OUTPUT 0x03u
#define RSI_BLE_IO_KEYBOARD_DISPLAY 0x04u
/* SMP failure reasons (the SMP-failed event's status; the pairing PDU's
 * codes). */
#define RSI_SMP_PASSKEY_ENTRY_FAILED 0x01u
#define RSI_SMP_AUTHENTICATION_REQUIREMENTS 0x03u
#define RSI_SMP_CONFIRM_VALUE_FAILED 0x04u
#define RSI_SMP_PAIRING_NOT_SUPPORTED 0x05u
#define RSI_SMP_ENCRYPTION_KEY_SIZE 0x06u
#define RSI_SMP_UNSPECIFIED_REASON 0x08u
#define RSI_SMP_INVALID_PARAMETERS 0x0Au
#define RSI_SMP_DHKEY_CHECK_FAILED 0x0Bu
#define RSI_SMP_TIMEOUT 0xFFu /* no answer from the phone within 30 s */
/* rsi_ble_ltk_req_reply's reply type bits. */
#define RSI_BLE_LTK_REPLY_POSITIVE 0x01u
#define RSI_BLE_LTK_REPLY_SECURE_CONNECTIONS 0x80u

/* rsi_ble_resolvlist's process types and the privacy modes. */
#define RSI_BLE_ADD_TO_RESOLVE_LIST 1u
#define RSI_BLE_REMOVE_FROM_RESOLVE_LIST 2u
#define RSI_BLE_CLEAR_RESOLVE_LIST 3u
#define RSI_BLE_NETWORK_PRIVACY_MODE 0u
#define RSI_BLE_DEVICE_PRIVACY_MODE 1u

/* Disconnection reasons (HCI codes, the disconnect event's reason). */
#define RSI_BLE_REASON_CONNECTION_TIMEOUT 0x08u     /* supervision timeout: the phone went out of range */
#define RSI_BLE_REASON_AUTHENTICATION_FAILURE 0x05u /* the phone's encryption failed (no key) */
#define RSI_BLE_REASON_REMOTE_USER_TERMINATED 0x13u /* the phone disconnected */
#define RSI_BLE_REASON_LOCAL_HOST_TERMINATED 0x16u  /* rsi_ble_disconnect */
#define RSI_BLE_REASON_MIC_FAILURE 0x3Du             /* a packet failed its integrity check */
