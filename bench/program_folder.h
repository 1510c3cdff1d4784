// The program folder a benchmark runs the real editor in, as a user's copy is laid out: the shipped
// data's files in bin/, a configuration of the client size, and a state folder of its own so that no
// recovery file of another run is offered.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

// The shipped data folder beside the benchmarks (build/bin), found from the benchmark's own path.
inline std::string DataBin() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  return (std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path().parent_path() / "bin")
      .string();
}

// A fresh folder under /tmp laid out as above, with XDG_STATE_HOME set to its state/; "" (after a
// line naming the benchmark) when there is no data folder beside the benchmarks.
inline std::string MakeProgramFolder(const char* bench, int width, int height) {
  namespace fs = std::filesystem;
  const std::string data = DataBin();
  if (!fs::exists(fs::path(data) / "icon.bin")) {
    std::fprintf(stderr, "%s: no data folder beside the benchmarks (%s)\n", bench, data.c_str());
    return "";
  }
  std::string pattern = std::string("/tmp/tl_bench_") + bench + "_XXXXXX";
  if (!mkdtemp(pattern.data())) return "";
  const std::string folder = pattern;
  fs::create_directories(folder + "/bin");
  for (const auto& entry : fs::directory_iterator(data))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), fs::path(folder) / "bin" / entry.path().filename());
  if (std::FILE* config = std::fopen((folder + "/KV01.CF").c_str(), "w")) {
    std::fprintf(config, "CLIENTW %d\nCLIENTH %d\n", width, height);
    std::fclose(config);
  }
  setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  return folder;
}

}  // namespace bench
