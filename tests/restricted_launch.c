/* Runs a program the way a restrictive container runtime would: with a
 * seccomp filter that answers some system calls with an error of its
 * choosing, as the profiles of older runtimes answer calls they do not know.
 *
 *   restricted-launch [--refuse CALL:ERROR]... [--ignore-sigchld] PROGRAM [ARGUMENTS...]
 *
 * CALL is pidfd_open or pidfd_send_signal, ERROR is EPERM, EACCES or ENOSYS.
 * The filter stays with the program and everything it starts. With
 * --ignore-sigchld the program starts with SIGCHLD ignored, as a parent that
 * ignores it leaves it to the programs it runs: the kernel then reaps their
 * children as they end. */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define OWN_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define OWN_ARCH AUDIT_ARCH_AARCH64
#else
#error "no audit architecture known for this machine"
#endif

enum { kMostRefused = 8 };

struct Refusal {
  unsigned number;
  unsigned error;
};

static int Lookup(const char* text, struct Refusal* refusal) {
  static const struct {
    const char* name;
    unsigned number;
  } calls[] = {{"pidfd_open", SYS_pidfd_open}, {"pidfd_send_signal", SYS_pidfd_send_signal}};
  static const struct {
    const char* name;
    unsigned error;
  } errors[] = {{"EPERM", EPERM}, {"EACCES", EACCES}, {"ENOSYS", ENOSYS}};
  const char* colon = strchr(text, ':');
  if (colon == NULL) return 0;
  int found = 0;
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    if (strlen(calls[i].name) == (size_t)(colon - text) &&
        strncmp(calls[i].name, text, (size_t)(colon - text)) == 0) {
      refusal->number = calls[i].number;
      found = 1;
    }
  }
  for (size_t i = 0; found && i < sizeof errors / sizeof errors[0]; ++i) {
    if (strcmp(errors[i].name, colon + 1) == 0) {
      refusal->error = errors[i].error;
      return 1;
    }
  }
  return 0;
}

static int Usage(void) {
  (void)fprintf(stderr,
                "usage: restricted-launch [--refuse CALL:ERROR]... [--ignore-sigchld] PROGRAM "
                "[ARGUMENTS...]\n");
  return 2;
}

int main(int argc, char** argv) {
  struct Refusal refused[kMostRefused];
  size_t count = 0;
  int next = 1;
  for (; next < argc && argv[next][0] == '-'; ++next) {
    if (strcmp(argv[next], "--refuse") == 0 && next + 1 < argc && count < kMostRefused &&
        Lookup(argv[next + 1], &refused[count])) {
      ++count;
      ++next;
    } else if (strcmp(argv[next], "--ignore-sigchld") == 0) {
      if (signal(SIGCHLD, SIG_IGN) == SIG_ERR) return 1;
    } else {
      return Usage();
    }
  }
  if (next >= argc) return Usage();

  if (count > 0) {
    /* Checks the architecture first: a call's number means another call on
     * another one (and, on x86-64, in the x32 range). */
    struct sock_filter program[6 + 2 * kMostRefused + 1];
    size_t length = 0;
    program[length++] =
        (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
    program[length++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OWN_ARCH, 1, 0);
    program[length++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    program[length++] =
        (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
#if defined(__x86_64__)
    program[length++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);
    program[length++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
#endif
    for (size_t i = 0; i < count; ++i) {
      program[length++] =
          (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refused[i].number, 0, 1);
      program[length++] = (struct sock_filter)BPF_STMT(
          BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (refused[i].error & SECCOMP_RET_DATA));
    }
    program[length++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    struct sock_fprog filter = {(unsigned short)length, program};
    /* Without this only a privileged process may install a filter. */
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
      perror("restricted-launch: seccomp");
      return 1;
    }
  }
  execv(argv[next], argv + next);
  perror("restricted-launch: execv");
  return 127;
}
