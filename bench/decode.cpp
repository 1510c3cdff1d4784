// How long building a texture from a large photo takes against libjpeg-turbo decoding it alone.
// The benchmark makes its own 6000 x 4000 (24-megapixel) quality-90 4:4:4 JPEG, then times (medians)
// the editor's texture build (decoded at its own size, ready to draw), its first build (fresh memory)
// against libjpeg-turbo's first decode into a fresh buffer, the bare decode, the reduced copies made
// for zoomed-out display, the power-of-two texture every other picture gets (decode and stretch to
// 8192 x 4096), and that texture once more through the registry of a headless device (TexLoadMemory).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "device/device.h"
#include "platform/headless/headless.h"
#include "platform/image/image.h"
#include "platform/platform.h"
#include "resource/registry.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000, kQuality = 90;
constexpr int kRuns = 15;

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Something with the detail of a photograph: smooth light, hard edges and fine grain, so the
// entropy decoder has about as much to do as with a camera's picture.
std::vector<unsigned char> MakeJpeg() {
  std::vector<unsigned char> row(size_t(kWidth) * 3);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  uint32_t seed = 12345;
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = int(cinfo.next_scanline);
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = int(seed >> 28) - 8;
      const double light = 0.5 + 0.5 * std::sin(x * 0.0021 + std::cos(y * 0.0017) * 2.0);
      const bool stripe = ((x / 37 + y / 53) & 3) == 0;
      const double pattern = 0.5 + 0.5 * std::sin(x * 0.09) * std::cos(y * 0.07);
      for (int c = 0; c < 3; ++c) {
        double v = 40 + 150 * light * (0.6 + 0.4 * c / 2.0) + 40 * pattern * (c == 1);
        if (stripe) v = 255 - v * 0.7;
        row[size_t(x) * 3 + c] = (unsigned char)std::clamp(int(v) + grain, 0, 255);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<unsigned char> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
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

}  // namespace

int main() {
  const std::vector<unsigned char> file = MakeJpeg();
  std::printf("decode.file_mb: %.2f MB\n", file.size() / 1048576.0);

  // First builds: the editor's picture into fresh memory, against libjpeg-turbo into a fresh buffer.
  double picture_first = 0, libjpeg_first = 0;
  {
    std::vector<unsigned char> fresh;
    libjpeg_first = DecodeAlone(file, &fresh);
    image::DecodedTexture t{};
    image::DecodeError error{};
    const double start = NowMs();
    if (!image::DecodeTextureMemory(file.data(), file.size(), &t, &error, true) || t.info.width != kWidth) {
      std::fprintf(stderr, "decode: %s\n", error.text);
      return 1;
    }
    picture_first = NowMs() - start;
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
  std::printf("decode.picture_ms: %.1f ms\n", picture_ms);
  std::printf("decode.libjpeg_ms: %.1f ms\n", libjpeg_ms);
  std::printf("decode.ratio: %.2f x (goal 1.2)\n", picture_ms / libjpeg_ms);
  std::printf("decode.reduced_ms: %.1f ms\n", Median(reduced));
  std::printf("decode.stretched_first_ms: %.1f ms\n", first);
  std::printf("decode.stretched_ms: %.1f ms\n", texture_ms);
  std::printf("decode.stretched_ratio: %.2f x (goal 1.5)\n", texture_ms / libjpeg_ms);
  if (registry_ms >= 0) std::printf("decode.registry_texture_ms: %.1f ms\n", registry_ms);
  if (checksum == 0x12345678u) std::printf("\n");  // keeps the texels observable
  return 0;
}
