// The early-return helpers the stack's code is written with.
#pragma once

#include <lib/core/CHIPError.h>

// Returns the error of `expr` from the calling function when it is one.
#define ReturnErrorOnFailure(expr)            \
  do {                                        \
    CHIP_ERROR _chip_err = (expr);            \
    if (!_chip_err.IsSuccess()) return _chip_err; \
  } while (false)

// Returns `error` from the calling function when `condition` does not hold.
#define VerifyOrReturnError(condition, error) \
  do {                                        \
    if (!(condition)) return (error);         \
  } while (false)
