// Event flags: up to 24 bits that threads wait on, any or all.
#pragma once

#include "quor/core/common.h"

struct QuorEventFlag;

QuorEventFlag* quor_event_flag_alloc();
void quor_event_flag_free(QuorEventFlag* flag);
uint32_t quor_event_flag_set(QuorEventFlag* flag, uint32_t flags);
uint32_t quor_event_flag_clear(QuorEventFlag* flag, uint32_t flags);
uint32_t quor_event_flag_wait(QuorEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);
