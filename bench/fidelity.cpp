// How faithfully the export keeps a photo: for each picture, a document whose one hole (an opaque
// pattern scaled over the whole picture) opens the mask everywhere is exported as "SAVE AS CG FILE"
// does (export_document, the real program on the headless backend), and the bitmap is compared with
// the decoded picture: PSNR and the largest difference of a channel, which must be inf and 0.
// The photos are the desktop background pictures of Debian's plasma-workspace-wallpapers (JPEG and
// PNG, none with a power-of-two side; scripts/setup installs the package); synthetic pictures of
// 6000 x 4000, 12000 x 8000 and 16384 x 16384 (2^28 pixels, about 4 GiB of memory in all) follow, with
// the export's own speed (export.ms_24mp, export.mp_per_s).
// Arguments: picture files in place of the photos; --no-large leaves the 2^28-pixel one out.
// TL_FIDELITY_PHASES=1 says on standard error how each run divides between opening the document,
// drawing the tiles and writing the file.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/sequencer.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "measure.h"
#include "platform/headless/backend.h"
#include "platform/image/image.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const char* const kPhotos[] = {
    "Autumn/contents/images/2560x1600.jpg",     "Autumn/contents/images/1638x1024.jpg",
    "FallenLeaf/contents/images/2560x1600.jpg", "Path/contents/images/1920x1080.jpg",
    "EveningGlow/contents/images/1680x1050.jpg", "Elarun/contents/images/2560x1600.png",
    "Altai/contents/images/1080x1920.png",       "Kokkini/contents/images/3840x2160.png",
    "IceCold/contents/images/5120x2880.png",
};
constexpr const char* kWallpapers = "/usr/share/wallpapers/";

void Put32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
void PutFloat(Bytes* out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(out, v);
}

bool ReadFile(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A 256 x 256 32-bit TGA, opaque white: the pattern of the one hole.
Bytes SolidPattern() {
  Bytes b(18, 0);
  b[2] = 2;
  b[12] = 0, b[13] = 1, b[14] = 0, b[15] = 1;
  b[16] = 32;
  b[17] = 8 | 0x20;
  b.resize(18 + 256 * 256 * 4, 0xFF);
  return b;
}

// A peephole document of this base picture, no added picture, one hole of pattern 1 covering it.
Bytes OpenedDocument(const Bytes& base, int width, int height) {
  Bytes b = {'H', 'S', 'L', 'S', '0', '1', '0', '0'};
  Put32(&b, uint32_t(base.size()));
  b.insert(b.end(), base.begin(), base.end());
  Put32(&b, 0);
  Put32(&b, 1);
  for (float f : {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}) PutFloat(&b, f);
  for (int c : {10, 20, 30}) Put32(&b, uint32_t(c));
  Put32(&b, 1);
  Put32(&b, 0);
  PutFloat(&b, 0);
  PutFloat(&b, 0);
  PutFloat(&b, float((width > height ? width : height) / 256 + 2));
  return b;
}

struct Run {
  std::string document, bitmap;
  bool started = false, finished = false;
  ExportResult result;
  std::chrono::steady_clock::time_point began, opened, drawn, ended;  // export_document called and
                                                                     // returned, tiles in, the end
  int frames = 0;                                      // frames from the one after the call to the end
};
Run* Current = nullptr;

void Hook(int) {
  Run& r = *Current;
  if (r.finished || SceneSequencer.state != kSeqRun) return;
  if (!r.started) r.began = std::chrono::steady_clock::now();
  else ++r.frames;
  r.result = r.started ? export_result() : export_document(r.document, r.bitmap);
  if (!r.started) r.opened = std::chrono::steady_clock::now();
  if (EditorState.export_done == 1 && r.drawn == std::chrono::steady_clock::time_point{})
    r.drawn = std::chrono::steady_clock::now();
  r.started = true;
  if (r.result.status == ExportResult::Running) return;
  r.ended = std::chrono::steady_clock::now();
  r.finished = true;
  platform::PostQuitMessage(0);
}

// Exports the document through the real program; the seconds it took (start, reading and decoding the
// document included), or a negative value. `open_seconds`: export_document opening the document;
// `run_seconds` and `frames`: the run from then on, tiles and the file written (as after the menu's
// command: no pacing, the headless clock is virtual), and the frames it took.
double Export(const std::string& data, const std::string& document, const std::string& bitmap,
              double* run_seconds = nullptr, int* frames = nullptr, double* open_seconds = nullptr) {
  Run run;
  run.document = document;
  run.bitmap = bitmap;
  Current = &run;
  headless::Reset();
  headless::SetModulePath(data + "/tessalunde");
  headless::SetFrameHook(Hook);
  headless::EndAfterFrames(2000000);
  EditorStartEmpty();
  const auto start = std::chrono::steady_clock::now();
  const int status = AppMain(kEditorScenes);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  headless::SetFrameHook(nullptr);
  Current = nullptr;
  if (run_seconds) *run_seconds = std::chrono::duration<double>(run.ended - run.opened).count();
  if (open_seconds) *open_seconds = std::chrono::duration<double>(run.opened - run.began).count();
  if (std::getenv("TL_FIDELITY_PHASES"))
    std::fprintf(stderr, "phases: open %.0f ms, tiles %.0f ms, write %.0f ms\n",
                 std::chrono::duration<double, std::milli>(run.opened - run.began).count(),
                 std::chrono::duration<double, std::milli>(run.drawn - run.opened).count(),
                 std::chrono::duration<double, std::milli>(run.ended - run.drawn).count());
  if (frames) *frames = run.frames;
  if (status != 0 || run.result.status != ExportResult::Written) {
    std::fprintf(stderr, "fidelity: export failed: %s %s\n", run.result.failure.title.c_str(),
                 run.result.failure.body.c_str());
    return -1;
  }
  return seconds;
}

struct Difference {
  double psnr = INFINITY;
  int max = 0;
};

// The bitmap's pixels against 0xAARRGGBB texels (alpha ignored), row 0 at the top.
Difference Compare(const Bytes& bmp, const uint32_t* texels, int width, int height) {
  Difference d;
  const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
  if (bmp.size() != 54 + stride * size_t(height)) {
    d.psnr = 0;
    d.max = 255;
    return d;
  }
  double squares = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = bmp.data() + 54 + stride * size_t(height - 1 - y);
    const uint32_t* src = texels + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int diff = int(row[3 * x + c]) - int((src[x] >> (8 * c)) & 0xFF);
        if (diff) {
          squares += double(diff) * diff;
          if (std::abs(diff) > d.max) d.max = std::abs(diff);
        }
      }
  }
  if (squares > 0) d.psnr = 10 * std::log10(255.0 * 255.0 / (squares / (3.0 * width * height)));
  return d;
}

std::string Key(const std::string& path) {
  std::string key;
  const fs::path p(path);
  const std::string folder = p.parent_path().parent_path().parent_path().filename().string();
  key = (folder.empty() ? "" : folder + "_") + p.stem().string() + "_" + p.extension().string().substr(1);
  for (char& c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  return key;
}

void Print(const std::string& key, const Difference& d, double seconds) {
  if (std::isinf(d.psnr)) std::printf("fidelity.%s.psnr_db: inf dB\n", key.c_str());
  else std::printf("fidelity.%s.psnr_db: %.2f dB\n", key.c_str(), d.psnr);
  std::printf("fidelity.%s.max_diff: %d levels\n", key.c_str(), d.max);
  std::printf("fidelity.%s.export_ms: %.0f ms\n", key.c_str(), seconds * 1000);
}

// A 24-bit bitmap of pseudo-random pixels, with its texels for the comparison.
Bytes NoiseBitmap(int width, int height, std::vector<uint32_t>* texels) {
  const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
  Bytes b(54 + stride * size_t(height), 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, uint32_t(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  b[26] = 1;
  b[28] = 24;
  texels->resize(size_t(width) * size_t(height));
  uint32_t state = 0x12345678u;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = b.data() + 54 + stride * size_t(height - 1 - y);
    uint32_t* t = texels->data() + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      const uint32_t c = state & 0xFFFFFF;
      t[x] = c;
      row[3 * x] = uint8_t(c), row[3 * x + 1] = uint8_t(c >> 8), row[3 * x + 2] = uint8_t(c >> 16);
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  const fs::path build = fs::path(self).parent_path().parent_path();
  bench::PrintCpus("fidelity", false);
  bool large = true;
  std::vector<std::string> pictures;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-large") == 0) large = false;
    else pictures.push_back(argv[i]);
  }
  if (pictures.empty())
    for (const char* p : kPhotos)
      if (fs::exists(std::string(kWallpapers) + p)) pictures.push_back(std::string(kWallpapers) + p);
  if (pictures.empty())
    std::fprintf(stderr, "fidelity: no photos in %s (scripts/setup installs plasma-workspace-wallpapers)\n",
                 kWallpapers);

  const fs::path work = fs::temp_directory_path() / ("tl_fidelity_" + std::to_string(getpid()));
  fs::create_directories(work);
  // The program's data as built (menu icons, patterns), the first pattern replaced by the opaque one.
  fs::copy(build / "bin", work / "bin", fs::copy_options::recursive);
  WriteFile((work / "bin/m0001.png").string(), SolidPattern());
  const std::string data = work.string();
  const std::string document = (work / "doc.sav").string(), bitmap = (work / "out.bmp").string();

  int exact = 0, total = 0;
  for (const std::string& path : pictures) {
    Bytes bytes;
    image::DecodedTexture decoded{};
    image::DecodeError error{};
    if (!ReadFile(path, &bytes) ||
        !image::DecodeTextureMemory(bytes.data(), bytes.size(), &decoded, &error, true)) {
      std::fprintf(stderr, "fidelity: %s does not decode: %s\n", path.c_str(), error.text);
      continue;
    }
    const int w = decoded.info.width, h = decoded.info.height;
    WriteFile(document, OpenedDocument(bytes, w, h));
    const double seconds = Export(data, document, bitmap);
    Bytes out;
    Difference d{0, 255};
    if (seconds >= 0 && ReadFile(bitmap, &out)) d = Compare(out, decoded.pixels, w, h);
    image::FreeTexture(&decoded);
    Print(Key(path), d, seconds);
    ++total;
    exact += std::isinf(d.psnr) && d.max == 0;
  }
  // Synthetic pictures: 24 megapixels and 12000 x 8000 always (the export figures), 2^28 pixels unless
  // --no-large. The run's own time (export_document to its end) gives export.ms_*; on the desktop each of
  // its frames is also paced to 1/60 s, so add frames x 16.7 ms there.
  const int sizes[][2] = {{6000, 4000}, {12000, 8000}, {16384, 16384}};
  for (const auto& size : sizes) {
    if (!large && size[0] == 16384) continue;
    std::vector<uint32_t> texels;
    {
      const Bytes picture = NoiseBitmap(size[0], size[1], &texels);
      WriteFile(document, OpenedDocument(picture, size[0], size[1]));
    }
    double run = 0, open = 0;
    int frames = 0;
    const double seconds = Export(data, document, bitmap, &run, &frames, &open);
    Bytes out;
    Difference d{0, 255};
    if (seconds >= 0 && ReadFile(bitmap, &out)) d = Compare(out, texels.data(), size[0], size[1]);
    fs::remove(bitmap);
    const std::string name = std::to_string(size[0]) + "x" + std::to_string(size[1]);
    Print("synthetic_" + name, d, seconds);
    const double mp = double(size[0]) * size[1] / 1e6;
    if (size[0] == 6000) std::printf("export.ms_24mp: %.0f ms (goal 1500)\n", run * 1000);
    if (size[0] == 12000) {
      std::printf("export.ms_12000x8000: %.0f ms (goal 3000)\n", run * 1000);
      std::printf("export.mp_per_s: %.1f MP/s\n", mp / run);
    }
    std::printf("export.frames_%s: %d frames (paced on the desktop: + %.0f ms)\n", name.c_str(), frames,
                frames * 1000.0 / 60);
    std::printf("export.open_ms_%s: %.0f ms\n", name.c_str(), open * 1000);
    ++total;
    exact += std::isinf(d.psnr) && d.max == 0;
  }
  std::printf("fidelity.exact: %d of %d pictures\n", exact, total);
  fs::remove_all(work);
  return exact == total ? 0 : 1;
}
