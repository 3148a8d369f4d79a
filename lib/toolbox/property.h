// Key/value properties (the device information report): a key made of
// several parts joined by a separator, and a text value, handed to a
// receiver one property at a time.
#pragma once

#include <stddef.h>

struct QuorString;

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

struct PropertyValueContext {
  QuorString* key;    // rebuilt for each property
  QuorString* value;  // scratch for formatted values
  PropertyValueCallback out;
  char sep;   // between key parts
  bool last;  // passed through to `out`
  void* context;
};

// Emits one property. The variadic arguments are the `nparts` key parts
// (const char*), then either the value text (fmt null) or the arguments of
// `fmt`, which formats the value.
void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...);
