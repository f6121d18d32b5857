// Stands in for the Java launcher in the black-box tests: prints how it was
// started, then a line for every SIGQUIT, until it is ended or its time runs
// out. Its environment steers it:
//   STAND_IN_SECONDS   how long it runs (30 by default; 0 exits at once)
//   STAND_IN_LOG       a file to write to instead of the standard output
//   STAND_IN_LIST_FDS  list the open descriptors beyond the standard three
//   STAND_IN_CHILD     start a child in the same process group that reports
//                      its breaks too; "plain": a child that does not catch
//                      SIGQUIT, as most programs a service starts
//   STAND_IN_CATCH_AFTER  catch SIGQUIT only from this second on ("never":
//                      not at all), as a JVM that is still starting
//   STAND_IN_CATCH_UNTIL  stop catching it at this second
//   STAND_IN_ORPHAN    leave an orphan: a grandchild whose parent has ended,
//                      which ends once the file this names exists
//   STAND_IN_UNTIL     end once the file this names exists
//   STAND_IN_STATUS    the status it ends with when its time runs out or the
//                      file of STAND_IN_UNTIL appears (0 by default)
//   STAND_IN_SPINNERS  start this many threads named "spinner-N" that keep a
//                      processor busy
//   STAND_IN_SPINNER_NAME  name the spinners this instead (at most 15 bytes,
//                      any bytes but zero: a thread's name is its process's
//                      choice)
//   STAND_IN_IDLERS    start this many threads named "idler-N" that sleep
//   STAND_IN_THREAD_NAME  name the spinners and idlers "NAME-1", "NAME-2", ...
//                      instead, spinners first, as a pool names its workers;
//                      the system keeps 15 bytes of each (as HotSpot sets
//                      them), its dumps the whole name
//   STAND_IN_STOPS     catch SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 from
//                      its start, say which arrived (after every break that
//                      came before it), then end by it as if it had not
//                      caught it
//   STAND_IN_ADOPTED   leave an orphan that stays in the group, catches
//                      SIGQUIT and reports its breaks ("stand-in orphan")
//                      for this many seconds from its parent's end
//   STAND_IN_DETACHED  start a child that leaves the group for a session of
//                      its own, catches SIGQUIT and reports its breaks
//                      ("stand-in detached")
//   STAND_IN_THREAD_CHILD  start, from a thread other than the main one (as
//                      a JVM starts processes), a child that starts a child
//                      of its own; both catch SIGQUIT and report their
//                      breaks ("stand-in thread child", "stand-in grandchild")
//   STAND_IN_BECOME_ROOT  run as root from the start, all its user ids (the
//                      program file must be set-user-ID root), so that a
//                      watchdog run by another user may not signal it
//   STAND_IN_WRITE     write this file's bytes on the standard output at the
//                      start, exactly, then say so ("stand-in: wrote N
//                      bytes"); in pieces of STAND_IN_WRITE_PIECE bytes with
//                      STAND_IN_WRITE_PAUSE_MS between them where given
//   STAND_IN_WRITE_ERROR  write this file's bytes on the standard error as
//                      STAND_IN_WRITE does on the standard output, in the
//                      same pieces, taking turns with it piece by piece
//                      (with the pause between each two)
//   STAND_IN_DUMP      after each break, print a thread dump on the standard
//                      output as HotSpot does: "threads" one of its own
//                      threads (its main thread, spinners and idlers, with
//                      their ids), else the bytes of the file it names;
//                      on the standard error with STAND_IN_DUMP_ON_ERROR, as
//                      a JVM with -XX:+DisplayVMOutputToStderr does
//   STAND_IN_DUMP_EVERY  print that dump every this many seconds too, as a
//                      JVM does that is sent breaks from elsewhere
//   STAND_IN_LIBJVM    map the file this names (the tests' stand-in
//                      libjvm.so) at the start, before "ready", as a JVM maps
//                      HotSpot's library: --all's search finds it by that
//   STAND_IN_DUMP_LATE_MS  print each break's dump this many milliseconds
//                      after the break came (in the order they came), as a
//                      JVM slow to reach a safepoint; a "threads" dump then
//                      names its break in its first line ("(1 mixed mode,
//                      answer to break N):"), and the log says "stand-in:
//                      answer N" once it is printed
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

volatile sig_atomic_t breaks = 0;

void OnQuit(int /*signal*/) { breaks = breaks + 1; }

volatile sig_atomic_t stop = 0;

void OnStop(int signal) {
  if (stop == 0) stop = signal;
}

void CatchStops() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
    sigaction(signal, &action, nullptr);
}

void PrintDump();

long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

// STAND_IN_DUMP_LATE_MS: the breaks whose dumps are still to come, with the
// time each is due, in the order the breaks came; the break a dump answers.
struct LateDump {
  int ordinal;
  long dueMs;
};
std::vector<LateDump> lateDumps;
int answering = 0;

// Reports the breaks not reported yet, each with its dump when one is asked
// for (later with STAND_IN_DUMP_LATE_MS).
void ReportNewBreaks(std::FILE* out, const char* who, sig_atomic_t& seen) {
  const char* late = std::getenv("STAND_IN_DUMP_LATE_MS");
  while (seen < breaks) {
    seen = seen + 1;
    std::fprintf(out, "%s: break %d\n", who, static_cast<int>(seen));
    std::fflush(out);
    if (late != nullptr) {
      lateDumps.push_back({static_cast<int>(seen), NowMs() + std::atol(late)});
    } else {
      PrintDump();
    }
  }
}

// Prints the late dumps that are due, each after the one before it.
void PrintDueDumps(std::FILE* out, const char* who) {
  while (!lateDumps.empty() && lateDumps.front().dueMs <= NowMs()) {
    answering = lateDumps.front().ordinal;
    lateDumps.erase(lateDumps.begin());
    PrintDump();
    std::fprintf(out, "%s: answer %d\n", who, answering);
    std::fflush(out);
  }
}

// Says which stop signal arrived, after every break that came before it
// (the kernel delivers a pending SIGQUIT before a later stop signal), and
// ends by it.
void EndIfStopped(std::FILE* out, const char* who, sig_atomic_t& seen) {
  const int signal = stop;
  if (signal == 0) return;
  ReportNewBreaks(out, who, seen);
  std::fprintf(out, "%s: signal %d\n", who, signal);
  std::fflush(out);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);
}

void ListDescriptors(std::FILE* out) {
  std::fprintf(out, "stand-in: fds [");
  if (DIR* fds = opendir("/proc/self/fd")) {
    const char* separator = "";
    while (const dirent* entry = readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(fds)) continue;
      std::fprintf(out, "%s%d", separator, fd);
      separator = " ";
    }
    closedir(fds);
  }
  std::fprintf(out, "]\n");
}

// The threads it started, for its dumps: name, id, and the method it runs.
struct Started {
  std::string name;
  long tid;
  const char* method;
};
std::vector<Started> started;

// Writes all of `bytes` on the standard output, as they are.
void WriteOut(const std::string& bytes, int fd = STDOUT_FILENO) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + at, bytes.size() - at);
    if (written <= 0) return;
    at += static_cast<std::size_t>(written);
  }
}

std::string ReadFile(const char* path) {
  std::string bytes;
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return bytes;
  char buffer[65536];
  ssize_t count = 0;
  while ((count = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(count));
  close(fd);
  return bytes;
}

// A thread dump in HotSpot's form: the time, the first line, the Java
// threads' addresses, each thread with its id as nid=0x..., a thread of the
// VM's own, the JNI line and a heap summary.
std::string ThreadDump() {
  std::vector<Started> threads{{"main", static_cast<long>(getpid()), "main"}};
  threads.insert(threads.end(), started.begin(), started.end());
  char line[512];
  const std::time_t now = std::time(nullptr);
  std::strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S\n", std::localtime(&now));
  std::string dump = line;
  if (answering > 0) {
    std::snprintf(line, sizeof line,
                  "Full thread dump stand-in VM (1 mixed mode, answer to break %d):\n", answering);
    dump += line;
  } else {
    dump += "Full thread dump stand-in VM (1 mixed mode):\n";
  }
  dump += "\nThreads class SMR info:\n";
  std::snprintf(line, sizeof line, "_java_thread_list=0x00007f0000000800, length=%zu, elements={\n",
                threads.size());
  dump += line;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    std::snprintf(line, sizeof line, "0x%016zx%s", 0x7f0000001000 + i * 0x1000,
                  i + 1 == threads.size() ? "\n" : (i % 4 == 3 ? ",\n" : ", "));
    dump += line;
  }
  dump += "}\n\n";
  for (std::size_t i = 0; i < threads.size(); ++i) {
    std::snprintf(line, sizeof line,
                  "\"%s\" #%zu prio=5 os_prio=0 cpu=1.00ms elapsed=1.00s tid=0x%016zx "
                  "nid=0x%lx runnable  [0x00007f0000100000]\n"
                  "   java.lang.Thread.State: RUNNABLE\n"
                  "\tat StandIn.%s(StandIn.java:%zu)\n"
                  "\tat java.lang.Thread.run(java.base/Thread.java:840)\n\n",
                  threads[i].name.c_str(), i + 1, 0x7f0000001000 + i * 0x1000, threads[i].tid,
                  threads[i].method, i + 1);
    dump += line;
  }
  dump +=
      "\"VM Thread\" os_prio=0 cpu=1.00ms elapsed=1.00s tid=0x00007f0000090000 nid=0x1 "
      "runnable  \n\nJNI global refs: 4, weak refs: 0\n\nHeap\n"
      " garbage-first heap   total 1024K, used 512K [0x00000000fc000000, 0x0000000100000000)\n"
      " Metaspace       used 356K, committed 512K, reserved 1114112K\n"
      "  class space    used 25K, committed 128K, reserved 1048576K\n\n";
  return dump;
}

// Prints the dump STAND_IN_DUMP asks for, if it asks for one.
void PrintDump() {
  const char* dump = std::getenv("STAND_IN_DUMP");
  if (dump == nullptr) return;
  WriteOut(std::strcmp(dump, "threads") == 0 ? ThreadDump() : ReadFile(dump),
           std::getenv("STAND_IN_DUMP_ON_ERROR") != nullptr ? STDERR_FILENO : STDOUT_FILENO);
}

// Writes the files STAND_IN_WRITE and STAND_IN_WRITE_ERROR name, as they ask.
void WriteFileOut(std::FILE* out) {
  const char* path = std::getenv("STAND_IN_WRITE");
  const char* errorPath = std::getenv("STAND_IN_WRITE_ERROR");
  if (path == nullptr && errorPath == nullptr) return;
  const std::string bytes = path != nullptr ? ReadFile(path) : std::string();
  const std::string errors = errorPath != nullptr ? ReadFile(errorPath) : std::string();
  const char* piece = std::getenv("STAND_IN_WRITE_PIECE");
  const char* pause = std::getenv("STAND_IN_WRITE_PAUSE_MS");
  const std::size_t size =
      piece != nullptr ? std::strtoul(piece, nullptr, 10) : std::max(bytes.size(), errors.size());
  const std::pair<const std::string*, int> streams[] = {{&bytes, STDOUT_FILENO},
                                                        {&errors, STDERR_FILENO}};
  bool first = true;
  for (std::size_t at = 0; at < bytes.size() || at < errors.size(); at += size) {
    for (const auto& [what, fd] : streams) {
      if (at >= what->size()) continue;
      if (!first && pause != nullptr) usleep(static_cast<useconds_t>(std::atol(pause) * 1000));
      first = false;
      WriteOut(what->substr(at, size), fd);
    }
  }
  std::fprintf(out, "stand-in: wrote %zu bytes\n", bytes.size());
  if (errorPath != nullptr)
    std::fprintf(out, "stand-in: wrote %zu bytes of errors\n", errors.size());
  std::fflush(out);
}

void* Spin(void* /*unused*/) {
  volatile unsigned long n = 0;
  for (;;) n = n + 1;
}

void* Idle(void* /*unused*/) {
  for (;;) pause();
}

// Starts `count` threads of one kind; each says its name and thread id.
// Under STAND_IN_THREAD_NAME they are numbered on from those started before.
void StartThreads(std::FILE* out, const char* env, const char* kind, void* (*body)(void*)) {
  struct Start {
    void* (*body)(void*);
    char name[128];
    long tid;
    sem_t known;
  };
  const char* value = std::getenv(env);
  const long count = value != nullptr ? std::atol(value) : 0;
  const char* pool = std::getenv("STAND_IN_THREAD_NAME");
  for (long i = 1; i <= count; ++i) {
    // Kept for the thread's life, which is the program's.
    auto* start = new Start{body, {}, 0, {}};
    const char* chosen = body == Spin ? std::getenv("STAND_IN_SPINNER_NAME") : nullptr;
    if (chosen != nullptr) {
      std::snprintf(start->name, sizeof start->name, "%s", chosen);
    } else if (pool != nullptr) {
      std::snprintf(start->name, sizeof start->name, "%.100s-%zu", pool, started.size() + 1);
    } else {
      std::snprintf(start->name, sizeof start->name, "%s-%ld", kind, i);
    }
    sem_init(&start->known, 0, 0);
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void* argument) -> void* {
          auto* own = static_cast<Start*>(argument);
          // The system takes 15 bytes of a name and a zero.
          pthread_setname_np(pthread_self(), std::string(own->name).substr(0, 15).c_str());
          own->tid = static_cast<long>(syscall(SYS_gettid));
          sem_post(&own->known);
          return own->body(nullptr);
        },
        start);
    sem_wait(&start->known);
    std::fprintf(out, "stand-in: thread %s tid %ld\n", start->name, start->tid);
    started.push_back({start->name, start->tid, body == Spin ? "spin" : "idle"});
  }
}

void Catch(bool on) {
  struct sigaction action {};
  action.sa_handler = on ? OnQuit : SIG_DFL;
  sigaction(SIGQUIT, &action, nullptr);
}

long SecondsFrom(const char* name, long otherwise) {
  const char* value = std::getenv(name);
  if (value == nullptr) return otherwise;
  return std::strcmp(value, "never") == 0 ? -1 : std::atol(value);
}

bool Exists(const char* path) { return path != nullptr && access(path, F_OK) == 0; }

// Reports breaks until the time runs out or the file `until` exists; catches
// SIGQUIT from second `catchFrom` (never when negative) until second
// `catchUntil`.
void ReportBreaks(std::FILE* out, const char* who, long seconds, long catchFrom, long catchUntil,
                  const char* until) {
  sig_atomic_t seen = 0;
  const long dumpEvery = SecondsFrom("STAND_IN_DUMP_EVERY", 0);
  for (long tenths = 0; tenths < seconds * 10 && !Exists(until); ++tenths) {
    if (dumpEvery > 0 && tenths > 0 && tenths % (dumpEvery * 10) == 0) PrintDump();
    if (tenths == catchFrom * 10) Catch(true);
    if (tenths == catchUntil * 10) {
      Catch(false);
      std::fprintf(out, "%s: no longer catching\n", who);
      std::fflush(out);
    }
    usleep(100'000);
    ReportNewBreaks(out, who, seen);
    PrintDueDumps(out, who);
    EndIfStopped(out, who, seen);
  }
}

// Says its id, then reports breaks as `who` for `seconds`, and ends.
[[noreturn]] void ReportAs(std::FILE* out, const char* who, long seconds) {
  breaks = 0;
  std::fprintf(out, "%s: pid %ld\n", who, static_cast<long>(getpid()));
  std::fflush(out);
  ReportBreaks(out, who, seconds, 0, -1, nullptr);
  std::fflush(out);
  _exit(0);
}

// Starts, from a thread of its own that then stays, the child and grandchild
// that STAND_IN_THREAD_CHILD asks for; returns once they are started.
void StartChildrenFromAThread(std::FILE* out, long seconds) {
  struct Start {
    std::FILE* out;
    long seconds;
    sem_t forked;
  };
  // Kept for the thread's life, which is the program's.
  auto* start = new Start{out, seconds, {}};
  sem_init(&start->forked, 0, 0);
  std::fflush(out);
  pthread_t thread;
  pthread_create(
      &thread, nullptr,
      [](void* argument) -> void* {
        auto* own = static_cast<Start*>(argument);
        if (fork() == 0) {
          if (fork() == 0) ReportAs(own->out, "stand-in grandchild", own->seconds);
          ReportAs(own->out, "stand-in thread child", own->seconds);
        }
        sem_post(&own->forked);
        for (;;) pause();
      },
      start);
  sem_wait(&start->forked);
}

// Maps `path` as a shared library is mapped (readable, private), left
// mapped until the end.
void MapLibrary(std::FILE* out, const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  void* mapped = fd >= 0 ? mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  if (fd >= 0) close(fd);
  if (mapped == MAP_FAILED) {
    std::fprintf(out, "stand-in: %s cannot be mapped\n", path);
  } else {
    std::fprintf(out, "stand-in: mapped %s\n", path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("STAND_IN_BECOME_ROOT") != nullptr && setresuid(0, 0, 0) != 0) return 3;
  const char* log = std::getenv("STAND_IN_LOG");
  std::FILE* out = log != nullptr ? std::fopen(log, "a") : stdout;
  if (out == nullptr) return 2;

  if (std::getenv("STAND_IN_STOPS") != nullptr) CatchStops();
  std::fprintf(out, "stand-in: pid %ld group %ld\n", static_cast<long>(getpid()),
               static_cast<long>(getpgrp()));
  for (int i = 0; i < argc; ++i) std::fprintf(out, "stand-in: argv[%d]=[%s]\n", i, argv[i]);
  if (std::getenv("STAND_IN_LIST_FDS") != nullptr) ListDescriptors(out);

  long catchFrom = SecondsFrom("STAND_IN_CATCH_AFTER", 0);
  long catchUntil = SecondsFrom("STAND_IN_CATCH_UNTIL", -1);
  if (catchFrom == 0) Catch(true);

  const long limit = SecondsFrom("STAND_IN_SECONDS", 30);
  const char* who = "stand-in";
  if (const char* child = std::getenv("STAND_IN_CHILD")) {
    std::fflush(out);
    if (fork() == 0) {
      who = "stand-in child";
      std::fprintf(out, "stand-in child: pid %ld\n", static_cast<long>(getpid()));
      if (std::strcmp(child, "plain") == 0) {
        Catch(false);
        catchFrom = -1;
        catchUntil = -1;
      }
    }
  }
  if (const char* orphanUntil = std::getenv("STAND_IN_ORPHAN"); who[8] == '\0' && orphanUntil) {
    std::fflush(out);
    const pid_t child = fork();
    if (child == 0) {
      if (fork() == 0) {
        while (!Exists(orphanUntil)) usleep(10'000);
        _exit(0);
      }
      _exit(0);
    }
    waitpid(child, nullptr, 0);
  }
  if (who[8] == '\0') {
    if (const char* seconds = std::getenv("STAND_IN_ADOPTED")) {
      std::fflush(out);
      const pid_t child = fork();
      if (child == 0) {
        const pid_t parent = getpid();
        if (fork() == 0) {
          // Adopted once its parent has ended.
          while (getppid() == parent) usleep(1000);
          ReportAs(out, "stand-in orphan", std::atol(seconds));
        }
        _exit(0);
      }
      waitpid(child, nullptr, 0);
    }
    if (std::getenv("STAND_IN_DETACHED") != nullptr) {
      std::fflush(out);
      if (fork() == 0) {
        setsid();
        ReportAs(out, "stand-in detached", limit);
      }
    }
    if (std::getenv("STAND_IN_THREAD_CHILD") != nullptr) StartChildrenFromAThread(out, limit);
    StartThreads(out, "STAND_IN_SPINNERS", "spinner", Spin);
    StartThreads(out, "STAND_IN_IDLERS", "idler", Idle);
    if (const char* library = std::getenv("STAND_IN_LIBJVM")) MapLibrary(out, library);
    std::fprintf(out, "stand-in: ready\n");
    std::fflush(out);
    WriteFileOut(out);
  }
  std::fflush(out);
  ReportBreaks(out, who, limit, catchFrom, catchUntil, std::getenv("STAND_IN_UNTIL"));
  const char* status = std::getenv("STAND_IN_STATUS");
  return status != nullptr ? std::atoi(status) : 0;
}
