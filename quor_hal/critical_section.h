// A critical section for the length of a scope, from a thread or an
// interrupt handler, before or after the scheduler starts.
#pragma once

#include "quor/core/kernel.h"

class QuorHalCriticalSection {
 public:
  QuorHalCriticalSection() : info_(__quor_critical_enter()) {}
  ~QuorHalCriticalSection() { __quor_critical_exit(info_); }
  QuorHalCriticalSection(const QuorHalCriticalSection&) = delete;
  QuorHalCriticalSection& operator=(const QuorHalCriticalSection&) = delete;

 private:
  __QuorCriticalInfo info_;
};
