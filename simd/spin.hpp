#pragma once
// A hint to the processor that the thread is waiting in a loop: it lets the
// other hardware thread of the core run and saves power while spinning.

namespace quorin {

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

}  // namespace quorin
