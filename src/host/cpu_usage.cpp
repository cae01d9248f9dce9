#include "host/cpu_usage.h"

namespace haldo {

std::optional<double> cpuUsageBetween(const platform::cpuTimes& previous, const platform::cpuTimes& current) {
  // Unsigned subtraction wraps, so a counter that wrapped around still gives the right delta.
  const std::uint64_t idleDelta = current.idle - previous.idle;
  const std::uint64_t kernelDelta = current.kernel - previous.kernel;
  const std::uint64_t userDelta = current.user - previous.user;
  const std::uint64_t total = kernelDelta + userDelta;
  if (total == 0) return std::nullopt;
  const std::uint64_t used = total - idleDelta;
  return static_cast<double>(used) / static_cast<double>(total) * 100;
}

result<std::optional<double>> cpuSampler::sample(const reader& read) {
  std::lock_guard lock(cpuMu);
  result<platform::cpuTimes> now = read();
  if (!now.ok()) return now.err();
  const platform::cpuTimes previous{cpuLastIdle, cpuLastKernel, cpuLastUser};
  const bool first = cpuLastTime == std::chrono::system_clock::time_point{};
  cpuLastIdle = now->idle;
  cpuLastKernel = now->kernel;
  cpuLastUser = now->user;
  cpuLastTime = std::chrono::system_clock::now();
  if (first) return std::optional<double>{};
  return cpuUsageBetween(previous, *now);
}

cpuSampler& processCpuSampler() {
  static cpuSampler sampler;
  return sampler;
}

}  // namespace haldo
