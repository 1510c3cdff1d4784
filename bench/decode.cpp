// How long building a texture from a large photo takes against libjpeg-turbo decoding it alone.
// The benchmark makes its own 6000 x 4000 (24-megapixel) quality-90 4:4:4 JPEG, then times (medians)
// the editor's texture build (decoded at its own size, ready to draw), its first build (fresh memory)
// against libjpeg-turbo's first decode into a fresh buffer, the bare decode, the reduced copies made
// for zoomed-out display, the power-of-two texture every other picture gets (decode and stretch to
// 8192 x 4096), and that texture once more through the registry of a headless device (TexLoadMemory).
// Then progressive files: real ones as libjpeg's own script writes them (the photo, and a grey
// 8192 x 8192 one), with how many more refinement scans over the whole picture their work budget
// leaves room for, against the baseline grey picture; and the worst crafted files within the
// budget at 8192 x 8192 (a refinement scan repeated as often as the budget lets it), grey and
// CMYK (against a baseline CMYK photo), and the time a file of 5000 such scans takes to be refused.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/resource.h>

#include "device/device.h"
#include "measure.h"
#include "platform/headless/headless.h"
#include "platform/image/image.h"
#include "platform/platform.h"
#include "resource/registry.h"
#include "fixtures.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000, kQuality = 90;
constexpr int kRuns = 15;

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Minor page faults of the process so far: each the first touch of a page.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Something with the detail of a photograph: smooth light, hard edges and fine grain, so the
// entropy decoder has about as much to do as with a camera's picture.
std::vector<unsigned char> MakeJpeg(int width = kWidth, int height = kHeight, int components = 3,
                                    bool progressive = false) {
  uint32_t seed = 12345;
  return fixtures::CompressJpeg(
      width, height, components,
      [&](jpeg_compress_struct* cinfo) {
        jpeg_set_quality(cinfo, kQuality, TRUE);
        for (int c = 0; c < components; ++c) cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
        if (progressive) jpeg_simple_progression(cinfo);
      },
      [&](int y, uint8_t* row) {
        for (int x = 0; x < width; ++x) {
          seed = seed * 1664525u + 1013904223u;
          const int grain = int(seed >> 28) - 8;
          const double light = 0.5 + 0.5 * std::sin(x * 0.0021 + std::cos(y * 0.0017) * 2.0);
          const bool stripe = ((x / 37 + y / 53) & 3) == 0;
          const double pattern = 0.5 + 0.5 * std::sin(x * 0.09) * std::cos(y * 0.07);
          for (int c = 0; c < components; ++c) {
            double v = 40 + 150 * light * (0.6 + 0.4 * c / 2.0) + 40 * pattern * (c == 1);
            if (stripe) v = 255 - v * 0.7;
            row[size_t(x) * size_t(components) + size_t(c)] = uint8_t(std::clamp(int(v) + grain, 0, 255));
          }
        }
      });
}

// libjpeg-turbo alone: the whole picture as 32-bit texels into one buffer kept across runs.
double DecodeAlone(const std::vector<unsigned char>& file, std::vector<unsigned char>* out) {
  const double start = NowMs();
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t(cinfo.output_width) * 4;
  out->resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = out->data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return NowMs() - start;
}

intptr_t Procedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return platform::DefWindowProc(w, m, wp, lp);
}

// The same texture the way the editor asks for it: TexLoadMemory into the registry of a started
// (headless) device, released to a mark before the next load. Negative when no device starts.
double RegistryLoadMs(const std::vector<unsigned char>& file) {
  headless::Reset();
  platform::WindowHandle window = platform::CreateMainWindow(
      "KV", "decode bench", platform::kStyleVisible, 0, 0, 640, 480, Procedure);
  if (!window || !InitGraphicsDevice(window, 640, 480, 640, 480, nullptr, nullptr)) return -1;
  RegistryInit();
  std::vector<double> times;
  for (int i = 0; i <= kRuns; ++i) {
    ResourceMark mark{};
    ResMarkTake(&mark);
    const double start = NowMs();
    const int id = TexLoadMemory("load", "xa", file.data(), file.size(), false);
    const double ms = NowMs() - start;
    if (!id || TexGet(id)->width != 8192) return -1;
    ResMarkRelease(&mark);
    if (i > 0) times.push_back(ms);
  }
  RegistryShutdown();
  ShutdownGraphicsDevice();
  platform::DestroyWindow(window);
  return Median(times);
}

// One texture build, in ms, or -1 with the reason in `error` when the file is refused.
double TextureMs(const std::vector<unsigned char>& file, std::string* error = nullptr) {
  image::DecodedTexture t{};
  image::DecodeError e{};
  const double start = NowMs();
  const bool ok = image::DecodeTextureMemory(file.data(), file.size(), &t, &e);
  const double ms = NowMs() - start;
  image::FreeTexture(&t);
  if (error) *error = ok ? "" : e.text;
  return ok ? ms : -1;
}

double MedianTextureMs(const std::vector<unsigned char>& file, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(TextureMs(file));
  return Median(times);
}

// The scan a budget refusal names ("JPEG: scan 17 would take ..."), or 0.
int RefusedScan(const std::string& error) {
  const size_t at = error.find("scan ");
  return at == std::string::npos ? 0 : std::atoi(error.c_str() + at + 5);
}

// How many more copies of its last scan a file takes before the work budget refuses it. The
// budget depends only on the picture's size, channels and scans, not on what the scans hold, so
// a flat picture written with the same script stands for a real one (whose scans cannot simply be
// repeated: a refinement repeated over real coefficients reads bits that are not there).
int SpareScans(const fixtures::Bytes& flat) {
  const int scans = int(fixtures::JpegScanStarts(flat).size());
  std::string error;
  TextureMs(fixtures::RepeatLastJpegScan(flat, 100), &error);
  const int refused = RefusedScan(error);
  return refused > 0 ? refused - 1 - scans : -1;
}

void Progressive() {
  constexpr int kSide = 8192;
  // Real files: photo-like detail through libjpeg's own progressive script (cjpeg -progressive).
  const std::vector<unsigned char> photo = MakeJpeg(kWidth, kHeight, 3, true);
  std::printf("decode.progressive_photo_ms: %.1f ms\n", MedianTextureMs(photo, 3));
  std::printf("decode.progressive_photo_spare_scans: %d scans\n",
              SpareScans(fixtures::WriteJpegScans(kWidth, kHeight, 3, {}, true)));
  const std::vector<unsigned char> baseline = MakeJpeg(kSide, kSide, 1, false);
  std::printf("decode.baseline_grey_ms: %.1f ms\n", MedianTextureMs(baseline, 3));
  const std::vector<unsigned char> grey = MakeJpeg(kSide, kSide, 1, true);
  std::printf("decode.progressive_grey_ms: %.1f ms\n", MedianTextureMs(grey, 3));
  const fixtures::Bytes flat = fixtures::WriteJpegScans(kSide, kSide, 1, {});
  const int spare = SpareScans(flat);
  std::printf("decode.progressive_grey_spare_scans: %d scans\n", spare);

  // Crafted: the last refinement repeated as often as the budget lets it.
  const fixtures::Bytes worst = fixtures::RepeatLastJpegScan(flat, spare);
  std::printf("decode.worst_progressive_kb: %.0f kB\n", worst.size() / 1000.0);
  std::printf("decode.worst_progressive_ms: %.1f ms\n", MedianTextureMs(worst, 3));
  const fixtures::Bytes cmyk = fixtures::WriteJpegScans(kSide, kSide, 4, {});
  std::printf("decode.baseline_cmyk_ms: %.1f ms\n", MedianTextureMs(MakeJpeg(kSide, kSide, 4, false), 3));
  std::printf("decode.worst_progressive_cmyk_ms: %.1f ms\n",
              MedianTextureMs(fixtures::RepeatLastJpegScan(cmyk, SpareScans(cmyk)), 3));
  std::string error;
  const fixtures::Bytes many = fixtures::RepeatLastJpegScan(flat, 5000);
  const double start = NowMs();
  TextureMs(many, &error);
  if (!error.empty()) std::printf("decode.refuse_5000_scans_ms: %.1f ms\n", NowMs() - start);
}

}  // namespace

int main() {
  bench::PrintCpus("decode", false);
  const std::vector<unsigned char> file = MakeJpeg();
  std::printf("decode.file_mb: %.2f MB\n", file.size() / 1048576.0);

  // First builds: the editor's picture into fresh memory, against libjpeg-turbo into a fresh buffer.
  // Both pay the first touch of fresh memory in the same ordinary pages; the page faults of each
  // show it (the editor's texels are gathered into huge pages later, off the decoding thread).
  double picture_first = 0, libjpeg_first = 0;
  long picture_faults = 0, libjpeg_faults = 0;
  {
    std::vector<unsigned char> fresh;
    long faults = MinorFaults();
    libjpeg_first = DecodeAlone(file, &fresh);
    libjpeg_faults = MinorFaults() - faults;
    image::DecodedTexture t{};
    image::DecodeError error{};
    faults = MinorFaults();
    const double start = NowMs();
    if (!image::DecodeTextureMemory(file.data(), file.size(), &t, &error, true) || t.info.width != kWidth) {
      std::fprintf(stderr, "decode: %s\n", error.text);
      return 1;
    }
    picture_first = NowMs() - start;
    picture_faults = MinorFaults() - faults;
    image::FreeTexture(&t);
  }

  // The two are timed in turns, so a change of clock speed or load on the machine falls on both.
  std::vector<unsigned char> reused;
  std::vector<double> alone, texture, picture, reduced;
  double first = 0;
  uint32_t checksum = 0;
  DecodeAlone(file, &reused);  // first touch of the reused buffer
  for (int i = 0; i <= kRuns; ++i) {
    image::DecodedTexture t{};
    image::DecodeError error{};
    const double start = NowMs();
    if (!image::DecodeTextureMemory(file.data(), file.size(), &t, &error)) {
      std::fprintf(stderr, "decode: %s\n", error.text);
      return 1;
    }
    const double ms = NowMs() - start;
    if (t.info.width != 8192 || t.info.height != 4096 || t.info.source_width != kWidth) {
      std::fprintf(stderr, "decode: unexpected texture %d x %d\n", t.info.width, t.info.height);
      return 1;
    }
    checksum ^= t.pixels[size_t(4095) * 8192 + 8191] ^ t.pixels[size_t(2000) * 8192 + 4000];
    // Freed texels stay with the decoder for the next texture, as when the editor swaps pictures.
    image::FreeTexture(&t);
    if (i == 0) {
      first = ms;
      continue;
    }
    texture.push_back(ms);
    alone.push_back(DecodeAlone(file, &reused));
    // The editor's own-size picture and its reduced copies (halved four times, as the canvas does).
    const double own_start = NowMs();
    if (!image::DecodeTextureMemory(file.data(), file.size(), &t, &error, true) || t.info.width != kWidth) return 1;
    picture.push_back(NowMs() - own_start);
    const double reduce_start = NowMs();
    std::vector<uint32_t*> levels;
    const uint32_t* src = t.pixels;
    int w = kWidth, h = kHeight;
    for (int k = 0; k < 4; ++k) {
      const int rw = (w + 1) / 2, rh = (h + 1) / 2;
      uint32_t* level = image::AllocPixels(size_t(rw) * size_t(rh));
      image::HalvePicture(src, w, h, size_t(w), level);
      levels.push_back(level);
      src = level, w = rw, h = rh;
    }
    reduced.push_back(NowMs() - reduce_start);
    checksum ^= t.pixels[size_t(3999) * kWidth + 5999] ^ src[0];
    w = kWidth, h = kHeight;
    for (uint32_t* level : levels) {
      w = (w + 1) / 2, h = (h + 1) / 2;
      image::FreePixels(level, size_t(w) * size_t(h));
    }
    image::FreeTexture(&t);
  }
  const double registry_ms = RegistryLoadMs(file);
  image::TrimPixelCache();

  const double texture_ms = Median(texture), libjpeg_ms = Median(alone), picture_ms = Median(picture);
  std::printf("decode.picture_first_ms: %.1f ms\n", picture_first);
  std::printf("decode.libjpeg_first_ms: %.1f ms\n", libjpeg_first);
  std::printf("decode.first_ratio: %.2f x (goal 1.5)\n", picture_first / libjpeg_first);
  std::printf("decode.picture_first_faults: %ld faults\n", picture_faults);
  std::printf("decode.libjpeg_first_faults: %ld faults\n", libjpeg_faults);
  std::printf("decode.picture_ms: %.1f ms\n", picture_ms);
  std::printf("decode.libjpeg_ms: %.1f ms\n", libjpeg_ms);
  std::printf("decode.ratio: %.2f x (goal 1.2)\n", picture_ms / libjpeg_ms);
  std::printf("decode.reduced_ms: %.1f ms\n", Median(reduced));
  std::printf("decode.stretched_first_ms: %.1f ms\n", first);
  std::printf("decode.stretched_ms: %.1f ms\n", texture_ms);
  std::printf("decode.stretched_ratio: %.2f x (goal 1.5)\n", texture_ms / libjpeg_ms);
  if (registry_ms >= 0) std::printf("decode.registry_texture_ms: %.1f ms\n", registry_ms);
  if (checksum == 0x12345678u) std::printf("\n");  // keeps the texels observable
  Progressive();
  image::TrimPixelCache();
  return 0;
}
