// Types shared by the whole runtime: status codes, time-outs, flag options.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int32_t QuorStatus;
enum : int32_t {
  QuorStatusOk = 0,
  QuorStatusError = -1,
  QuorStatusErrorTimeout = -2,
  QuorStatusErrorResource = -3,
  QuorStatusErrorParameter = -4,
  QuorStatusErrorNoMemory = -5,
  QuorStatusErrorISR = -6,
  QuorStatusReserved = 0x7FFFFFFF,
};

// Time-outs are kernel ticks (one millisecond); 0 means do not wait.
constexpr uint32_t QuorWaitForever = 0xFFFFFFFFu;

// Options and error results of thread flags and event flags.
enum QuorFlag : uint32_t {
  QuorFlagWaitAny = 0,
  QuorFlagWaitAll = 1,
  QuorFlagNoClear = 2,
  QuorFlagError = 0x80000000u,
  QuorFlagErrorUnknown = 0xFFFFFFFFu,
  QuorFlagErrorTimeout = 0xFFFFFFFEu,
  QuorFlagErrorResource = 0xFFFFFFFDu,
  QuorFlagErrorParameter = 0xFFFFFFFCu,
  QuorFlagErrorISR = 0xFFFFFFFAu,
};
