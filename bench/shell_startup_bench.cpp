// velmora-startup-bench RUNS NAME COMMAND... [-- NAME COMMAND...]...: starts each COMMAND RUNS
// times, interleaved (round k starts them in an order rotated by k, so that a slow moment of the
// machine falls on each alike), and reports the time from exec to the first "load " line on its
// standard output (the page's load event). At that moment plus 1 s, and again plus 6 s (the
// intro has ended), it reads the memory of the process and all its descendants (the web view's
// helper processes): PSS of each process by kind
// (UI: the started program; web: WebKitWebProcess; network: WebKitNetworkProcess; other), their
// sum, and peak RSS (sum of VmHWM). Prints median, minimum and maximum per command; each run goes to
// standard error as it ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <poll.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

enum Kind { ui, web, network, other, kinds };
const char* const kKindNames[kinds] = {"UI", "web", "network", "other"};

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

Kind kind_of(pid_t pid, pid_t root) {
  if (pid == root) return ui;
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string exe;
  std::getline(in, exe, '\0');
  if (exe.find("WebKitWebProcess") != std::string::npos) return web;
  if (exe.find("WebKitNetworkProcess") != std::string::npos) return network;
  return other;
}

struct Memory {
  double hwm_mib = 0;
  double pss_mib[kinds] = {};
  double pss_total_mib = 0;
  int processes = 0;
};

struct Run : Memory {
  double ms = 0;
  Memory settled;
};

void measure(pid_t child, Memory* out) {
  long hwm = 0, total = 0;
  long pss[kinds] = {};
  const auto pids = descendants(child);
  for (pid_t pid : pids) {
    hwm += field_kb("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
    const long kb = field_kb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
    pss[kind_of(pid, child)] += kb;
    total += kb;
  }
  out->hwm_mib = hwm / 1024.0;
  for (int k = 0; k < kinds; ++k) out->pss_mib[k] = pss[k] / 1024.0;
  out->pss_total_mib = total / 1024.0;
  out->processes = static_cast<int>(pids.size());
}

bool run_once(const std::vector<char*>& command, Run* out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(pipefd[1], 1);
    // The programs' warnings would mix with the figures on standard error.
    if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);
    close(pipefd[0]);
    close(pipefd[1]);
    execvp(command[0], command.data());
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
    // What a program holds once its page has settled, not while it is still decoding; and again
    // once the intro (5.1 s) has ended, when the page no longer moves.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    measure(child, out);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    measure(child, &out->settled);
  }
  kill(-child, SIGTERM);
  close(pipefd[0]);
  waitpid(child, nullptr, 0);
  // The helper processes leave after their parent; let them go before the next start.
  for (int i = 0; i < 100 && kill(-child, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(-child, SIGKILL);
  return loaded;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Subject {
  std::string name;
  std::vector<char*> command;  // null-terminated
  std::vector<Run> runs;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: velmora-startup-bench RUNS NAME COMMAND... [-- NAME COMMAND...]...\n");
    return 1;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<Subject> subjects(1);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      subjects.emplace_back();
      continue;
    }
    Subject& s = subjects.back();
    if (s.name.empty())
      s.name = argv[i];
    else
      s.command.push_back(argv[i]);
  }
  for (Subject& s : subjects) {
    if (s.command.empty()) {
      std::fprintf(stderr, "%s: no command\n", s.name.c_str());
      return 1;
    }
    s.command.push_back(nullptr);
  }
  for (int round = 0; round < runs; ++round) {
    for (std::size_t j = 0; j < subjects.size(); ++j) {
      Subject& s = subjects[(j + static_cast<std::size_t>(round)) % subjects.size()];
      Run r;
      if (!run_once(s.command, &r)) {
        std::fprintf(stderr, "%s, run %d: no load event within 30 s\n", s.name.c_str(), round + 1);
        return 1;
      }
      s.runs.push_back(r);
      std::fprintf(stderr,
                   "%s run %d: %.0f ms, PSS %.1f MiB (UI %.1f, web %.1f, network %.1f, other %.1f), peak RSS %.0f MiB;"
                   " 6 s after: PSS %.1f MiB (UI %.1f, web %.1f, network %.1f)\n",
                   s.name.c_str(), round + 1, r.ms, r.pss_total_mib, r.pss_mib[ui], r.pss_mib[web], r.pss_mib[network],
                   r.pss_mib[other], r.hwm_mib, r.settled.pss_total_mib, r.settled.pss_mib[ui], r.settled.pss_mib[web],
                   r.settled.pss_mib[network]);
    }
  }
  for (const Subject& s : subjects) {
    std::vector<double> ms;
    for (const Run& r : s.runs) ms.push_back(r.ms);
    std::printf("%s: exec to load event median %.0f ms (min %.0f, max %.0f) over %d runs\n", s.name.c_str(), median(ms),
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), runs);
    for (const bool settled : {false, true}) {
      std::vector<double> hwm, total, pss[kinds];
      for (const Run& r : s.runs) {
        const Memory& m = settled ? r.settled : r;
        hwm.push_back(m.hwm_mib);
        total.push_back(m.pss_total_mib);
        for (int k = 0; k < kinds; ++k) pss[k].push_back(m.pss_mib[k]);
      }
      std::printf("%s: %s median %.1f MiB (min %.1f, max %.1f) over %d processes:", s.name.c_str(),
                  settled ? "PSS 6 s after" : "PSS", median(total), *std::min_element(total.begin(), total.end()),
                  *std::max_element(total.begin(), total.end()), s.runs.back().processes);
      for (int k = 0; k < kinds; ++k)
        if (median(pss[k]) > 0 || k != other) std::printf(" %s %.1f", kKindNames[k], median(pss[k]));
      std::printf("; peak RSS summed %.0f MiB\n", median(hwm));
    }
  }
  return 0;
}
