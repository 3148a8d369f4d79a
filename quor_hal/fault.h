// The processor's fault exceptions turned into readable reports and a stop
// through the crash path.
#pragma once

void quor_hal_fault_install_handlers();
