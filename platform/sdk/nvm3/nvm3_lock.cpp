// The library's own lock: none. A firmware that calls the store from more
// than one thread defines both functions (its definitions win over these
// weak ones); kept in a file of their own so that no call is inlined.
#include "nvm3.h"

extern "C" {

__attribute__((weak)) void nvm3_lockBegin(void) {}
__attribute__((weak)) void nvm3_lockEnd(void) {}

}  // extern "C"
