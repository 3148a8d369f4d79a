// The control string the handshake exchanges: this build's version hash,
// the same text the firmware of this build carries.
#pragma once

#include <string>

namespace vumo_host {

std::string build_control_string();

}  // namespace vumo_host
