// quorvel-bench-peak-rss: runs a program and reports its own peak resident set.
//
//   quorvel-bench-peak-rss REPORT PROGRAM [ARGS...]
//
// Writes "maxrss_kib K" to REPORT and exits as the program did. Linux carries a process's peak
// resident set over from its parent across fork and exec, so a program started straight from a
// larger runner reports the runner's figure; started from this small one, it reports its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorvel-bench-peak-rss REPORT PROGRAM [ARGS...]\n");
    return 2;
  }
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
  if (std::FILE* report = std::fopen(argv[1], "w")) {
    std::fprintf(report, "maxrss_kib %ld\n", usage.ru_maxrss);
    std::fclose(report);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
