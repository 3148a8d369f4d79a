// Access control as the Interaction Model asks it: may this subject do this
// with this privilege on this cluster instance? The privileges are ordered
// (Administer includes Manage, Manage includes Operate, Operate includes
// View); ProxyView includes View and is included only in Administer.
//
// Who is asking comes from the session the request arrived on:
//   - a PASE session (commissioning) is implicitly Administer on the node;
//   - a CASE session names its peer's operational node ID and the CATs of
//     its certificate, within one fabric;
//   - a group session names a group ID.
// Context: the Matter thread, under the stack lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/core/CHIPError.h"
#include "lib/core/DataModelTypes.h"

namespace chip {
namespace Access {

// The numbers are those of the Access Control cluster's privilege enum.
enum class Privilege : uint8_t { kView = 1, kProxyView = 2, kOperate = 3, kManage = 4, kAdminister = 5 };

// The numbers are those of the Access Control cluster's auth-mode enum; kNone
// is an unsecured or not yet established session, which is granted nothing.
enum class AuthMode : uint8_t { kNone = 0, kPase = 1, kCase = 2, kGroup = 3 };

struct SubjectDescriptor {
  FabricIndex fabric_index = kUndefinedFabricIndex;
  AuthMode auth_mode = AuthMode::kNone;
  // kCase: the peer's operational node ID; kGroup: the group ID; kPase: 0.
  NodeId subject = kUndefinedNodeId;
  // kCase: the CATs of the peer's NOC (0 where absent).
  CASEAuthTag cats[kMaxSubjectCATs] = {};
};

struct RequestPath {
  ClusterId cluster = 0;
  EndpointId endpoint = 0;
};

// Privilege `held` covers `requested` when it is at least as strong in the
// chain View < Operate < Manage < Administer; ProxyView covers itself and
// View, and is covered by itself and Administer.
bool PrivilegeCovers(Privilege held, Privilege requested);

class AccessControl {
 public:
  virtual ~AccessControl() = default;
  // CHIP_NO_ERROR when granted, CHIP_ERROR_ACCESS_DENIED when not; never
  // anything else for a well-formed subject.
  virtual CHIP_ERROR Check(const SubjectDescriptor& subject, const RequestPath& path, Privilege requested) const = 0;
};

}  // namespace Access
}  // namespace chip
