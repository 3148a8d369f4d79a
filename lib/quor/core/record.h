// The record registry: services publish objects under short names; others
// open them by name and wait until they exist.
#pragma once

#include <stdint.h>

void quor_record_init();
void quor_record_create(const char* name, void* data);
void* quor_record_open_ex(const char* name, uint32_t timeout);
void* quor_record_open(const char* name);
void quor_record_close(const char* name);
