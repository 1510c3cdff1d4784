// What every benchmark measures the same way: the memcpy of one 1280x1024 frame its ratios are held
// against (warm and cold, in the same run), the CPUs it was started on, and the medians it prints.
// A benchmark never changes its own affinity: it runs where it was started and says how many CPUs that was.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

inline double MsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The median time of `run` over `repetitions` runs after 3 warm-ups; `prepare`, when given, runs before
// each and is not timed.
inline double MedianMs(const std::function<void()>& prepare, const std::function<void()>& run, int repetitions) {
  std::vector<double> times;
  for (int i = 0; i < repetitions + 3; ++i) {
    if (prepare) prepare();
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= 3) times.push_back(MsBetween(t0, t1));
  }
  return Median(std::move(times));
}

// The CPUs this process may run on: its affinity as it was started (at least 1).
inline int GivenCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// How many draw threads the "given CPUs" figures use: one per given CPU, at most 8.
inline int PoolThreads(int cpus) { return std::clamp(cpus, 1, 8); }

// Prints `<name>.cpus: N`. A benchmark with goals for its given-CPU figures adds one line when it was
// given fewer than the 4 CPUs those goals are stated for.
inline int PrintCpus(const char* name, bool goalsForFourCpus) {
  const int cpus = GivenCpus();
  std::printf("%s.cpus: %d cpus\n", name, cpus);
  if (goalsForFourCpus && cpus < 4)
    std::printf("# %s: the goals of the given-CPU figures are for 4 CPUs; these were measured on %d\n", name, cpus);
  return cpus;
}

// A plain copy of one 1280x1024 frame (5 MiB) between two buffers of its own. Warm: the copy right after
// the same copy, so both buffers sit in the caches, as the pixels a frame keeps reusing do; every ratio is
// held against it. Cold: the copy after the caches were flushed by reading a buffer four times the size of
// the last-level cache, the worst a frame's first touch of memory can be. Sample() may be called several
// times in a run (between a benchmark's phases, never right before a timed frame it keeps), so that the
// reference sees the same moments of a shared machine as the figures; each figure takes the median of all.
class MemcpyReference {
 public:
  static constexpr int kWidth = 1280, kHeight = 1024;

  MemcpyReference() : from_(size_t(kWidth) * kHeight, 0x12345678u), to_(from_.size(), 0) {}

  void Sample(int warm, int cold) {
    Copy();
    for (int i = 0; i < warm; ++i) warm_.push_back(Copy());
    for (int i = 0; i < cold; ++i) {
      Evict();
      cold_.push_back(Copy());
    }
  }

  double WarmMs() const { return Median(warm_); }
  double ColdMs() const { return Median(cold_); }
  // A duration as a multiple of the warm copy.
  double Ratio(double ms) const { return WarmMs() > 0 ? ms / WarmMs() : 0; }

  // `<name>.memcpy_warm_ms` and `<name>.memcpy_cold_ms`.
  void Print(const char* name) const {
    std::printf("%s.memcpy_warm_ms: %.3f ms\n", name, WarmMs());
    std::printf("%s.memcpy_cold_ms: %.3f ms\n", name, ColdMs());
  }

 private:
  double Copy() {
    from_[copies_ % from_.size()] = static_cast<uint32_t>(copies_);
    ++copies_;
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(to_.data(), from_.data(), from_.size() * sizeof(uint32_t));
    const auto t1 = std::chrono::steady_clock::now();
    sink_ = sink_ + to_[copies_ % to_.size()];
    return MsBetween(t0, t1);
  }

  // Reads one byte of every cache line of a buffer much larger than the last-level cache.
  void Evict() {
    if (evict_.empty()) evict_.assign(EvictBytes(), 1);
    uint64_t sum = 0;
    for (size_t i = 0; i < evict_.size(); i += 64) sum += evict_[i];
    sink_ = sink_ + sum;
  }

  static size_t EvictBytes() {
    long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (llc <= 0) llc = sysconf(_SC_LEVEL2_CACHE_SIZE);
    if (llc <= 0) llc = 32L << 20;
    return std::clamp(size_t(llc) * 4, size_t(64) << 20, size_t(1) << 30);
  }

  std::vector<uint32_t> from_, to_;
  std::vector<uint8_t> evict_;
  std::vector<double> warm_, cold_;
  uint64_t copies_ = 0;
  volatile uint64_t sink_ = 0;
};

}  // namespace bench
