// Processor usage between two samples of the system's processor times (platform::processorTimes).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "platform/host_probes.h"

namespace haldo {

// Usage in percent between two readings, in wrapping unsigned arithmetic; absent when no processor
// time was accounted in between. Neither rounded nor clamped.
std::optional<double> cpuUsageBetween(const platform::cpuTimes& previous, const platform::cpuTimes& current);

// The stored sample and its lock. Each successful sample measures the interval since the previous
// successful one and moves the stored sample forward.
class cpuSampler {
 public:
  using reader = std::function<result<platform::cpuTimes>()>;

  // Reads the times with `read` while holding cpuMu, so that concurrent callers store their
  // readings in the order they took them and the sample never moves backwards. Returns no value on
  // the first sample and when no time passed; a failed read returns its error and leaves the stored
  // sample as it was.
  result<std::optional<double>> sample(const reader& read);

 private:
  std::mutex cpuMu;
  std::uint64_t cpuLastIdle = 0;
  std::uint64_t cpuLastKernel = 0;
  std::uint64_t cpuLastUser = 0;
  std::chrono::system_clock::time_point cpuLastTime{};  // zero: no sample stored yet
};

// The one sample of this process, used by getHostInfo.
cpuSampler& processCpuSampler();

}  // namespace haldo
