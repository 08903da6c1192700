/*
 * Copies ten argument words onto a deliberately shifted stack, calls the function and hands back
 * its eax.
 */
#include "support/misaligned_call.h"

namespace kro::test {

#if defined(__i386__)
int CallMisaligned(const void* function, const uint32_t (&args)[kMisalignedArgs]) {
  int result;
  // The old stack pointer waits in esi, which a cdecl callee preserves. From esp 0x1008 the steps
  // give 0xFC8, 0xFC0, then 0xFC4.
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "sub $64, %%esp\n\t"
      "and $-16, %%esp\n\t"
      "add $4, %%esp\n\t"
      "xor %%ecx, %%ecx\n"
      "1:\n\t"
      "mov (%[args],%%ecx,4), %%eax\n\t"
      "mov %%eax, (%%esp,%%ecx,4)\n\t"
      "inc %%ecx\n\t"
      "cmp $10, %%ecx\n\t"
      "jne 1b\n\t"
      "call *%[function]\n\t"
      "mov %%esi, %%esp\n\t"
      : "=&a"(result)
      : [function] "r"(function), [args] "r"(args)
      : "ecx", "edx", "esi", "memory", "cc");
  return result;
}
#endif

}  // namespace kro::test
