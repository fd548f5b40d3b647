#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace zenora::tool {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void Progress::Start(const std::string& unit, long long total) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  unit_ = unit;
  total_ = total;
  done_ = 0;
  active_ = true;
  started_ = lastPrint_ = std::chrono::steady_clock::now();
}

void Progress::Advance(long long done) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  if (!active_) return;
  done_ += done;
  // Redrawing more often than a few times a second only costs time.
  if (std::chrono::steady_clock::now() - lastPrint_ >= std::chrono::milliseconds(200)) Print(false);
}

void Progress::Finish() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  if (!active_) return;
  Print(true);
  active_ = false;
}

void Progress::Print(bool final) {
  const auto now = std::chrono::steady_clock::now();
  lastPrint_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
  char line[160];
  if (final) {
    std::snprintf(line, sizeof line, "\r%lld/%lld %s done in %.1f s\033[K\n", done_, total_,
                  unit_.c_str(), seconds);
  } else {
    const double left = rate > 0 ? static_cast<double>(total_ - done_) / rate : 0.0;
    std::snprintf(line, sizeof line, "\r%lld/%lld %s, %.1f/s, %.0f s left\033[K", done_, total_,
                  unit_.c_str(), rate, left);
  }
  *out_ << line << std::flush;
}

}  // namespace zenora::tool
