// Failure routines of the compiler's stack and buffer checks. The raw path
// reports through the early console and stops; libfdt and every image
// object share the one guard word.
#include <stdint.h>

#include "head/console.h"

extern "C" {
// Initialised data: the guard must not be zero, or a check of a zeroed frame
// would pass. A fixed value is all that is available before anything runs.
uintptr_t __stack_chk_guard = 0x5e1f0a4dc3b29716ULL;

[[noreturn]] void __stack_chk_fail() { fatal_error("stack-protector: stack is corrupted"); }

[[noreturn]] void __chk_fail() { fatal_error("buffer overflow detected"); }
}
