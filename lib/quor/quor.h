// Bringing the runtime up, and the firmware's start-up sequence.
#pragma once

#include "version/version.h"

void quor_init();
[[noreturn]] void quor_run();
[[noreturn]] void quor_background();

void vorlix_init();
void vorlix_init_services();
void vorlix_print_version(const char* target, const Version* version);
