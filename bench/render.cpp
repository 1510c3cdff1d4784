// How fast tessalunde-render turns documents into pictures: one sample document at its full size, and
// a batch of 32 copies at -j equal to the CPUs the benchmark was started on against -j 1 (how well
// separate processes scale).
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "measure.h"

namespace fs = std::filesystem;

namespace {

// Wall time of one shell command, so the shell's own start and the renderer's process start count
// in each figure. Any nonzero status ends the benchmark, so a failed run can't pass for a fast
// one.
double Seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "render bench: failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const int cpus = bench::PrintCpus("render", true);
  // readlink writes no terminator; the zeroed extra byte supplies it even for a path of PATH_MAX
  // bytes.
  char self[PATH_MAX + 1] = {};
  if (readlink("/proc/self/exe", self, PATH_MAX) <= 0) return 1;
  // Two steps up: the first drops the program's name, the second its folder.
  const fs::path build = fs::path(self).parent_path().parent_path();
  const std::string renderer = (build / "tessalunde-render").string();
  const std::string sample = (build / "sav/sample.sav").string();
  const fs::path work = fs::temp_directory_path() / ("tl_render_bench_" + std::to_string(getpid()));
  fs::create_directories(work / "out");

  std::vector<double> one;
  for (int i = 0; i < 7; ++i) one.push_back(Seconds(renderer + " " + sample + " " + (work / "one.bmp").string()));
  std::sort(one.begin(), one.end());
  // With seven sorted times, index 3 is the median, so one slow first run doesn't shift it.
  std::printf("render.ms: %.1f ms\n", one[one.size() / 2] * 1000);

  constexpr int kDocuments = 32;
  std::string batch;
  for (int i = 0; i < kDocuments; ++i) {
    const fs::path copy = work / ("doc" + std::to_string(i) + ".sav");
    fs::copy_file(sample, copy);
    batch += " " + copy.string();
  }
  // Documents per second: 32 documents in 4 s give 8.
  auto rate = [&](int jobs) {
    return kDocuments / Seconds(renderer + " -j " + std::to_string(jobs) + " -o " + (work / "out").string() + batch);
  };
  const double serial = rate(1);
  const double parallel = rate(cpus);
  std::printf("render.docs_per_s: %.1f docs/s\n", parallel);
  std::printf("render.docs_per_s_j1: %.1f docs/s\n", serial);
  // The goal stops growing at 8 CPUs: 4 give 2.8, 16 give 5.6.
  std::printf("render.scaling: %.2f x (cpus %d, goal %.1f)\n", parallel / serial, cpus, 0.7 * std::min(cpus, 8));
  fs::remove_all(work);
  return 0;
}
