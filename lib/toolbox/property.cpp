/*
 * Builds one property's key from its parts and its value from text or a format, then hands both to
 * the context's out callback.
 */
#include "toolbox/property.h"

#include <stdarg.h>

#include "quor/core/check.h"
#include "quor/core/string.h"

void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...) {
  quor_check(ctx != nullptr);
  quor_check(ctx->key != nullptr);
  quor_check(ctx->out != nullptr);

  va_list args;
  va_start(args, nparts);
  quor_string_set_str(ctx->key, "");
  for (size_t part = 0; part < nparts; part++) {
    if (part != 0) quor_string_push_back(ctx->key, ctx->sep);
    // Each key part consumes one variadic argument, so afterwards `args` points at the value or
    // the format arguments.
    quor_string_cat_str(ctx->key, va_arg(args, const char*));
  }

  const char* value = nullptr;
  if (fmt != nullptr) {
    quor_check(ctx->value != nullptr);
    // The value buffer is overwritten on every call.
    quor_string_vprintf(ctx->value, fmt, args);
    value = quor_string_get_cstr(ctx->value);
  } else {
    value = va_arg(args, const char*);
  }
  va_end(args);

  ctx->out(quor_string_get_cstr(ctx->key), value, ctx->last, ctx->context);
}
