// quillmar-demo-platform: a DXtrade platform to try quillmar against (see demo_platform.hpp).
// Prints its address on the first line, then one line per order request (with its arrival time on
// the steady clock, for latency measurements), and runs until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "testing/demo_platform.hpp"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // The platform's threads inherit the mask, so the signal is taken here only.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  quillmar::testing::DemoPlatform platform;
  platform.on_order([](const quillmar::testing::DemoOrderArrival& o) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(o.arrived.time_since_epoch()).count();
    std::cout << fmt::format("order {} {} {} {} {} {} at_ns={}\n", o.number, o.account, o.side, o.type, o.quantity,
                             o.symbol, ns)
              << std::flush;
  });
  std::cout << platform.base_url() << "\n"
            << "user name demo, password demo; accounts DEMO-1 and DEMO-2 (paper)\n"
            << std::flush;

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
