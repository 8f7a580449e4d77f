// velmora-startup-bench RUNS COMMAND...: starts COMMAND RUNS times and reports the time from exec
// to the first "load " line on its standard output (the page's load event), and the memory of the
// process with all its descendants (the web view's helper processes) at that moment plus 1 s:
// peak RSS (sum of VmHWM) and PSS (sum of Pss). Prints median, minimum and maximum.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> all{root};
  for (bool grew = true; grew;) {
    grew = false;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0 || std::find(all.begin(), all.end(), pid) != all.end()) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t ppid;
      rest >> state >> ppid;
      if (std::find(all.begin(), all.end(), ppid) != all.end()) {
        all.push_back(pid);
        grew = true;
      }
    }
    if (proc) closedir(proc);
  }
  return all;
}

long field_kb(const std::string& file, const char* name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
  return 0;
}

struct Run {
  double ms = 0;
  double hwm_mib = 0;
  double pss_mib = 0;
  int processes = 0;
};

bool run_once(char** command, Run* out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    execvp(command[0], command);
    _exit(127);
  }
  close(pipefd[1]);
  std::string seen;
  bool loaded = false;
  while (!loaded) {
    pollfd p{pipefd[0], POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    loaded = seen.find("load ") == 0 || seen.find("\nload ") != std::string::npos;
  }
  out->ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (loaded) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long hwm = 0, pss = 0;
    const auto pids = descendants(child);
    for (pid_t pid : pids) {
      hwm += field_kb("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
      pss += field_kb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
    }
    out->hwm_mib = hwm / 1024.0;
    out->pss_mib = pss / 1024.0;
    out->processes = static_cast<int>(pids.size());
  }
  kill(-child, SIGTERM);
  close(pipefd[0]);
  waitpid(child, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return loaded;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: velmora-startup-bench RUNS COMMAND...\n");
    return 1;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<double> ms, hwm, pss;
  int processes = 0;
  for (int i = 0; i < runs; ++i) {
    Run r;
    if (!run_once(argv + 2, &r)) {
      std::fprintf(stderr, "run %d: no load event within 30 s\n", i + 1);
      return 1;
    }
    ms.push_back(r.ms);
    hwm.push_back(r.hwm_mib);
    pss.push_back(r.pss_mib);
    processes = r.processes;
  }
  std::printf("exec to load event: median %.0f ms (min %.0f, max %.0f) over %d runs\n", median(ms),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), runs);
  std::printf("peak RSS, %d processes summed: median %.0f MiB; PSS: median %.0f MiB\n", processes, median(hwm),
              median(pss));
  return 0;
}
