// quorvel-bench-peak-rss: runs a program and reports its own peak resident set, CPU and wall time.
//
//   quorvel-bench-peak-rss REPORT PROGRAM [ARGS...]
//
// Writes "maxrss_kib K", then "user_s U", "system_s S" and "wall_s W" lines to REPORT and exits as
// the program did. Linux carries a process's peak resident set over from its parent across fork
// and exec, so a program started straight from a larger runner reports the runner's figure;
// started from this small one, it reports its own. The wall time runs from just before the fork
// to the end of the wait, so every program timed through here pays the same small fork.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorvel-bench-peak-rss REPORT PROGRAM [ARGS...]\n");
    return 2;
  }
  const double start = now();
  const pid_t child = ::fork();
  if (child < 0) return 127;
  if (child == 0) {
    ::execv(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  const double wall = now() - start;
  if (std::FILE* report = std::fopen(argv[1], "w")) {
    std::fprintf(report, "maxrss_kib %ld\nuser_s %.6f\nsystem_s %.6f\nwall_s %.6f\n", usage.ru_maxrss,
                 seconds(usage.ru_utime), seconds(usage.ru_stime), wall);
    std::fclose(report);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
