/* The touch floor without any C library: its own entry point and its own
   system calls (x86-64 Linux only).  It measures what the C library's start
   costs a static program: compare it with floor_touch.
   Build: cc -static -O2 -nostdlib -fno-stack-protector floor_touch_nolibc.c */
#if !defined(__x86_64__) || !defined(__linux__)
#error "x86-64 Linux only"
#endif

enum { kAtFdcwd = -100, kSysUtimensat = 280, kSysExitGroup = 231 };

static long syscall4(long number, long a, long b, long c, long d) {
  long result;
  register long r10 __asm__("r10") = d;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                   : "rcx", "r11", "memory");
  return result;
}

/* Called from _start with the initial stack: argc, then argv. */
__attribute__((noreturn, used)) void start_main(long *stack) {
  long argc = stack[0];
  char **argv = (char **)(stack + 1);
  long result = argc < 2 ? -1 : syscall4(kSysUtimensat, kAtFdcwd, (long)argv[1], 0, 0);
  syscall4(kSysExitGroup, result == 0 ? 0 : 1, 0, 0, 0);
  for (;;) {
  }
}

__asm__(
    ".globl _start\n"
    "_start:\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call start_main\n");
