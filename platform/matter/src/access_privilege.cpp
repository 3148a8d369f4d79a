// The privilege order of access control.
#include "access/AccessControl.h"

namespace chip {
namespace Access {

bool PrivilegeCovers(Privilege held, Privilege requested) {
  if (held == requested) return true;
  if (held == Privilege::kProxyView) return requested == Privilege::kView;
  // ProxyView is granted only by itself or by Administer, which includes
  // every other privilege.
  if (requested == Privilege::kProxyView) return held == Privilege::kAdminister;
  return static_cast<uint8_t>(held) >= static_cast<uint8_t>(requested);
}

}  // namespace Access
}  // namespace chip
