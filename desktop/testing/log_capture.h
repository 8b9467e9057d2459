// Collects log records for a test ("LEVEL target: message" per record) and
// drops the backend again when it goes away.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace plumwick::testing {

// The backend is set for the whole log module, and the destructor sets null instead of the one
// from before, so two captures must not overlap.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { log::set_backend(sink_); }
  ~LogCapture() { log::set_backend(nullptr); }

  // Returns a copy made under the lock, so a test can walk it while other threads go on logging.
  std::vector<std::string> lines() const {
    std::lock_guard g(sink_->mu);
    return sink_->lines;
  }
  bool contains(std::string_view text) const {
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  struct Sink final : log::Backend {
    bool enabled(std::string_view, log::Level) const override { return true; }
    void write(std::string_view target, log::Level level, std::string_view message) override {
      // Indexed by the numeric level, so the names must keep the order of log::Level: value 2
      // gives "WARN target: message".
      static constexpr const char* kNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
      std::lock_guard g(mu);
      lines.push_back(std::string(kNames[static_cast<int>(level)]) + " " + std::string(target) + ": " +
                      std::string(message));
    }
    mutable std::mutex mu;
    std::vector<std::string> lines;
  };
  // Shared with the log module, which is handed the same pointer in the constructor.
  std::shared_ptr<Sink> sink_;
};

}  // namespace plumwick::testing
