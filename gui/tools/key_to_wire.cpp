// quillmar-key-to-wire: measures the time from a hotkey press in the focused window to the order
// request arriving at the demo platform. Presses Shift+B through XTest, then waits for the next
// "order" line of the platform's output, whose at_ns= is the arrival on the same steady clock.
// A percentile is printed only when at least two presses lie above it (p99 from 200 presses on);
// the slowest press is always printed, as the maximum.
//
//   quillmar-key-to-wire PLATFORM_LOG [PRESSES]     (default 200; DISPLAY names the X server)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct OrderLines {
  size_t count = 0;
  long long last_at_ns = 0;
};

OrderLines read_orders(const std::string& path) {
  OrderLines out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("order ", 0) != 0) continue;
    const size_t at = line.find("at_ns=");
    if (at == std::string::npos) continue;
    ++out.count;
    out.last_at_ns = std::stoll(line.substr(at + 6));
  }
  return out;
}

// Nearest rank on sorted times.
double percentile(const std::vector<double>& sorted, double p) {
  const size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

// "p99 1.23 ms", or what it would take when too few presses stand behind it (with fewer, the
// nearest rank is the slowest press or next to it).
std::string percentile_text(const std::vector<double>& sorted, std::string_view name, double p) {
  const auto needed = static_cast<size_t>(2.0 / (1.0 - p) + 0.5);
  char text[96];
  if (sorted.size() < needed) {
    std::snprintf(text, sizeof text, "%.*s needs %zu presses", static_cast<int>(name.size()), name.data(), needed);
  } else {
    std::snprintf(text, sizeof text, "%.*s %.2f ms", static_cast<int>(name.size()), name.data(),
                  percentile(sorted, p));
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: quillmar-key-to-wire PLATFORM_LOG [PRESSES]\n";
    return 2;
  }
  const std::string log = argv[1];
  const int presses = argc > 2 ? std::stoi(argv[2]) : 200;
  if (presses < 1) {
    std::cerr << "quillmar-key-to-wire: PRESSES must be at least 1\n";
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::cerr << "quillmar-key-to-wire: cannot open the display\n";
    return 1;
  }
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const KeyCode b = XKeysymToKeycode(display, XK_b);

  std::vector<double> ms;
  for (int i = 0; i < presses; ++i) {
    const OrderLines before = read_orders(log);
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XSync(display, False);
    const auto pressed = Clock::now();
    XTestFakeKeyEvent(display, b, True, CurrentTime);
    XFlush(display);
    XTestFakeKeyEvent(display, b, False, CurrentTime);
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XFlush(display);

    OrderLines after = before;
    const auto give_up = pressed + std::chrono::seconds(10);
    while (after.count == before.count && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      after = read_orders(log);
    }
    if (after.count == before.count) {
      std::cerr << "quillmar-key-to-wire: press " << i + 1 << " sent no order\n";
      return 1;
    }
    const long long pressed_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(pressed.time_since_epoch()).count();
    ms.push_back(static_cast<double>(after.last_at_ns - pressed_ns) / 1e6);
    // Let the fill and its state updates settle before the next press.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  XCloseDisplay(display);

  std::sort(ms.begin(), ms.end());
  std::printf("key to wire over %d presses: %s, %s, %s, max %.2f ms\n", presses,
              percentile_text(ms, "p50", 0.50).c_str(), percentile_text(ms, "p90", 0.90).c_str(),
              percentile_text(ms, "p99", 0.99).c_str(), ms.back());
  return 0;
}
