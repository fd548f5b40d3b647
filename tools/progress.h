#ifndef ZENORA_TOOLS_PROGRESS_H
#define ZENORA_TOOLS_PROGRESS_H

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>

#include <zenora/analysis/study.h>

namespace zenora::tool {

// Work done, rate and time left on one rewritten line. Disabled (for
// instance when standard error is not a terminal) it prints nothing.
// Advance may be called from several threads.
class Progress : public analysis::ProgressSink {
 public:
  Progress(std::ostream* out, bool enabled) : out_(out), enabled_(enabled) {}
  ~Progress() override { Finish(); }
  void Start(const std::string& unit, long long total) override;
  void Advance(long long done = 1) override;
  void Finish() override;

 private:
  void Print(bool final);

  std::ostream* out_;
  bool enabled_;
  std::mutex mutex_;
  std::string unit_;
  long long total_ = 0;
  long long done_ = 0;
  bool active_ = false;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point lastPrint_{};
};

// True when standard error is a terminal.
bool StandardErrorIsTerminal();

}  // namespace zenora::tool

#endif
