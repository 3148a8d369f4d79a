// Translations between the host protocol's values and the radio SDK's.
#include "quor/core/check.h"
#include "sl_net.h"
#include "wifi.h"

// Each status not listed here, including any other SDK error, becomes Error, so the host gets a
// specific code only for the four radio statuses named and for success.
WifiStatus wifi_decode_sl_status(sl_status_t status) {
  switch (status) {
    case SL_STATUS_OK:
      return WifiStatusOk;
    case SL_STATUS_SI91X_SCAN_WHILE_ASSOCIATED:
      return WifiStatusScanNotPossible;
    case SL_STATUS_SI91X_NO_AP_FOUND:
      return WifiStatusAccessPointNotFound;
    case SL_STATUS_SI91X_WRONG_PASSPHRASE:
    case SL_STATUS_SI91X_SECURITY_MISMATCH:
      return WifiStatusAuthenticationFailed;
    default:
      return WifiStatusError;
  }
}

sl_wifi_security_t wifi_encode_security_mode(uint8_t mode) {
  // The table is indexed by WifiSecurityMode, so its order must follow that enum. For example,
  // mode 2 (Wpa2) reads kEncoded[2], SL_WIFI_WPA2, and the last entry maps Unsupported to open.
  static const sl_wifi_security_t kEncoded[WifiSecurityModeMax] = {
      SL_WIFI_OPEN,           SL_WIFI_WPA,  SL_WIFI_WPA2,           SL_WIFI_WEP,
      SL_WIFI_WPA_WPA2_MIXED, SL_WIFI_WPA3, SL_WIFI_WPA3_TRANSITION, SL_WIFI_OPEN,  // Unsupported
  };
  // The check comes before the index, so a mode of 8 or more never reads past the eight-entry
  // table.
  if (mode >= WifiSecurityModeMax) quor_crash("Invalid WifiSecurityMode value");
  return kEncoded[mode];
}

// The four enterprise modes have no host value and fold into Unsupported. The default crashes
// instead of returning, so any SDK value outside these eleven cases ends the program.
WifiSecurityMode wifi_decode_security_mode(uint32_t security) {
  switch (security) {
    case SL_WIFI_OPEN:
      return WifiSecurityModeOpen;
    case SL_WIFI_WPA:
      return WifiSecurityModeWpa;
    case SL_WIFI_WPA2:
      return WifiSecurityModeWpa2;
    case SL_WIFI_WEP:
      return WifiSecurityModeWep;
    case SL_WIFI_WPA_WPA2_MIXED:
      return WifiSecurityModeWpaWpa2Mixed;
    case SL_WIFI_WPA3:
      return WifiSecurityModeWpa3;
    case SL_WIFI_WPA3_TRANSITION:
      return WifiSecurityModeWpa3Transition;
    case SL_WIFI_WPA_ENTERPRISE:
    case SL_WIFI_WPA2_ENTERPRISE:
    case SL_WIFI_WPA3_ENTERPRISE:
    case SL_WIFI_WPA3_TRANSITION_ENTERPRISE:
      return WifiSecurityModeUnsupported;
    default:
      quor_crash("Invalid sl_wifi_security_t value");
  }
}

// Every mode but Open uses the default client credential id, including Unsupported, which is
// encoded as open.
uint32_t wifi_get_credential_id(uint8_t mode) {
  return mode == WifiSecurityModeOpen ? SL_NET_NO_CREDENTIAL_ID : SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
}
