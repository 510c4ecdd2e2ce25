// quorvel-bench-parallel: runs a check COUNT times, JOBS at a time, as an engine's scheduler does.
//
//   quorvel-bench-parallel --jobs P --count N [--ids K] [--ok CODES] -- PROGRAM ARGS... [--and PROGRAM ARGS...]
//
// One job is the programs between the "--and"s, run one after the other (the next starts when the
// last ends). In every argument "{id}" becomes the job's number modulo K (default 1), so that the
// P jobs in flight never share an id while P <= K. A job fails when a program exits with a code
// outside CODES (default "0", a list such as "0,1,2") or dies of a signal. Standard output and error
// go to /dev/null. Prints "checks N", "seconds S", "per_second R", "user_s U", "system_s S" (the CPU
// of all the programs) and "failed F"; exits 1 when a job failed, with its first failure on stderr.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: quorvel-bench-parallel --jobs P --count N [--ids K] [--ok CODES] -- PROGRAM ARGS... "
               "[--and PROGRAM ARGS...]\n");
  std::exit(2);
}

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

long number(const char* text, long least = 1) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < least) usage();
  return v;
}

std::string withId(std::string arg, long id) {
  const std::string key = "{id}", value = std::to_string(id);
  for (size_t at = arg.find(key); at != std::string::npos; at = arg.find(key, at + value.size()))
    arg.replace(at, key.size(), value);
  return arg;
}

// The spawn attributes every child shares: its output to /dev/null.
class Spawner {
 public:
  Spawner() {
    if (posix_spawn_file_actions_init(&actions_) != 0) std::exit(1);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  ~Spawner() { posix_spawn_file_actions_destroy(&actions_); }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  pid_t start(const std::vector<std::string>& argv, long id) const {
    std::vector<std::string> args;
    for (const auto& a : argv) args.push_back(withId(a, id));
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, raw[0], &actions_, nullptr, raw.data(), environ);
    if (error != 0) {
      std::fprintf(stderr, "quorvel-bench-parallel: %s: %s\n", raw[0], std::strerror(error));
      std::exit(1);
    }
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_{};
};

struct Running {
  long job;
  size_t step;
};

}  // namespace

int main(int argc, char** argv) {
  long jobs = 0, count = 0, ids = 1;
  std::set<int> ok{0};
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view key = argv[i];
    if (key == "--") break;
    if (i + 1 >= argc) usage();
    if (key == "--jobs") jobs = number(argv[++i]);
    else if (key == "--count") count = number(argv[++i]);
    else if (key == "--ids") ids = number(argv[++i]);
    else if (key == "--ok") {
      ok.clear();
      std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        ok.insert(static_cast<int>(number(list.substr(at, comma - at).c_str(), 0)));
        at = comma + 1;
      }
    } else usage();
  }
  std::vector<std::vector<std::string>> steps(1);
  for (++i; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--and") steps.emplace_back();
    else steps.back().emplace_back(argv[i]);
  }
  if (jobs < 1 || count < 1) usage();
  for (const auto& s : steps)
    if (s.empty()) usage();

  Spawner spawner;
  std::map<pid_t, Running> running;
  long next = 0, done = 0, failed = 0;
  std::string firstFailure;
  double user = 0, system = 0;
  const double start = now();
  while (done < count) {
    while (next < count && static_cast<long>(running.size()) < jobs) {
      running[spawner.start(steps[0], next % ids)] = {next, 0};
      ++next;
    }
    int status = 0;
    rusage usage{};
    pid_t pid = ::wait4(-1, &status, 0, &usage);
    if (pid < 0) {
      if (errno == EINTR) continue;
      std::perror("quorvel-bench-parallel: wait4");
      return 1;
    }
    auto it = running.find(pid);
    if (it == running.end()) continue;
    user += seconds(usage.ru_utime);
    system += seconds(usage.ru_stime);
    Running job = it->second;
    running.erase(it);
    bool good = WIFEXITED(status) && ok.count(WEXITSTATUS(status));
    if (!good) {
      ++failed;
      if (firstFailure.empty())
        firstFailure = steps[job.step][0] + (WIFEXITED(status) ? " exited " + std::to_string(WEXITSTATUS(status))
                                                               : " died of signal " + std::to_string(WTERMSIG(status)));
    }
    if (good && job.step + 1 < steps.size()) {
      running[spawner.start(steps[job.step + 1], job.job % ids)] = {job.job, job.step + 1};
    } else {
      ++done;
    }
  }
  const double took = now() - start;
  std::printf("checks %ld\nseconds %.6f\nper_second %.3f\nuser_s %.6f\nsystem_s %.6f\nfailed %ld\n", count, took,
              static_cast<double>(count) / took, user, system, failed);
  if (failed) {
    std::fprintf(stderr, "quorvel-bench-parallel: %ld of %ld failed; the first: %s\n", failed, count,
                 firstFailure.c_str());
    return 1;
  }
  return 0;
}
