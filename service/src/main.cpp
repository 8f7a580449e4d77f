// velmora-service: wiring only. Parses flags, opens the data folder, serves.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app.h"
#include "backup.h"
#include "config.h"
#include "convert/pdf_reader.h"
#include "store/migrate.h"

using namespace velmora;

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "pdf-reader") return convert::pdf_reader_main(argc, argv);
  // Tesseract's OpenMP loops take every core; with several uploads OCRed at once they fight and
  // each takes minutes instead of seconds (measured: 331 s against 4 s for four photos). OpenMP
  // reads its limit only as the program loads, so the service starts itself once more with it.
  if (!std::getenv("OMP_THREAD_LIMIT") && ::setenv("OMP_THREAD_LIMIT", "1", 1) == 0) {
    ::execv("/proc/self/exe", argv);  // on failure, carry on as we are
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "promote") {
    Config config;
    std::string err;
    if (args.size() < 2 || !parse_config({args.begin() + 2, args.end()}, process_env(), &config, &err)) {
      std::cerr << "usage: velmora-service promote EMAIL --data DIR" << (err.empty() ? "" : "\n" + err) << "\n";
      return 1;
    }
    if (!promote_user(config.data_dir, args[1], &err)) {
      std::cerr << "velmora-service: " << err << "\n";
      return 1;
    }
    std::cout << args[1] << " is now an administrator\n";
    return 0;
  }

  if (!args.empty() && args[0] == "backup") {
    const char* usage = "usage: velmora-service backup --data DIR --to FILE";
    std::string from, to;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (i + 1 < args.size() && args[i] == "--data")
        from = args[++i];
      else if (i + 1 < args.size() && args[i] == "--to")
        to = args[++i];
      else {
        std::cerr << usage << "\n";
        return 1;
      }
    }
    if (from.empty() || to.empty()) {
      std::cerr << usage << "\n";
      return 1;
    }
    std::string report, err;
    if (!backup_sqlite(from, to, &report, &err)) {
      std::cerr << "velmora-service: " << err << "\n";
      return 1;
    }
    std::cout << report;
    return 0;
  }

  if (!args.empty() && args[0] == "migrate") {
    const char* usage = "usage: velmora-service migrate --from-sqlite DIR --database postgresql://...";
    std::string from, url;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (i + 1 < args.size() && args[i] == "--from-sqlite")
        from = args[++i];
      else if (i + 1 < args.size() && args[i] == "--database")
        url = args[++i];
      else {
        std::cerr << usage << "\n";
        return 1;
      }
    }
    if (from.empty() || url.empty()) {
      std::cerr << usage << "\n";
      return 1;
    }
    std::string report, err;
    if (!migrate_sqlite_to_postgres(from, url, &report, &err)) {
      std::cerr << "velmora-service: " << err << "\n";
      return 1;
    }
    std::cout << report;
    return 0;
  }

  Config config;
  std::string err;
  if (!parse_config(args, process_env(), &config, &err)) {
    std::cerr << "velmora-service: " << err << "\n";
    return 1;
  }
  if (std::string problem = folder_problem(config); !problem.empty()) {
    std::cerr << "velmora-service: " << problem << "\n";
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Every connection is a descriptor, and the usual soft limit of 1,024 is reached by a classroom's
  // browsers; the hard limit is what the system allows us.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // Stopping the server from inside a signal handler can deadlock on its own locks, so the stop
  // signals are blocked in every thread (the server's threads inherit the mask) and one thread waits
  // for them and stops the server as ordinary code.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  try {
    App app(config);
    int port = app.bind();
    if (port <= 0) {
      std::cerr << "velmora-service: cannot listen on " << config.listen_host << ":" << config.listen_port << "\n";
      return 1;
    }
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&stops, &sig);
      app.stop();
    });
    std::cout << "velmora-service listening on http://" << url_host(config.listen_host) << ":" << port << std::endl;
    bool ok = app.listen();
    // Wakes the waiter when the server ended for another reason; a waiter that already ran ignores it.
    // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): every thread blocks SIGTERM; the waiter only sigwaits for it
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "velmora-service: " << e.what() << "\n";
    return 1;
  }
}
