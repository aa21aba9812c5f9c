/* failing_pwrite OFFSET PROGRAM [ARGUMENT...]: runs PROGRAM with every
 * pwrite(2) that starts at OFFSET bytes or more failing with EIO, as a disk
 * that fails part way (a seccomp filter, which the program inherits). For
 * the tests of rewriting a file in place. */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: failing_pwrite OFFSET PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const unsigned long offset = strtoul(argv[1], NULL, 10);
  /* The offset is the fourth argument; its high and low 32 bits. */
  const unsigned offset_low = offsetof(struct seccomp_data, args[3]), offset_high = offset_low + 4;
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 6),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwrite64, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_high),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 0, 3, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_low),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, (unsigned)offset, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("failing_pwrite: seccomp");
    return 2;
  }
  execvp(argv[2], argv + 2);
  perror("failing_pwrite: exec");
  return 127;
}
