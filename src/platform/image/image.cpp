// Picture decoding entry points: which reader a file goes to, the texture size rule, the start of
// every decode, the owned-buffer variants and the texel storage kept between textures.
// The per-format readers are jpeg.cpp, png.cpp, bmp.cpp, tga.cpp and dds.cpp beside this file.
#include "platform/image/image.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/decode_internal.h"
#include "platform/realtime.h"
#include "platform/translate.h"

namespace image {
namespace detail {

bool Fail(DecodeError* error, const char* format, ...) {
  if (error) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error->text, sizeof error->text, format, args);
    va_end(args);
  }
  return false;
}

bool CheckPictureSize(const char* format, uint64_t width, uint64_t height, DecodeError* error) {
  if (width * height <= kMaxPicturePixels && width <= uint64_t(kMaxPictureSide) &&
      height <= uint64_t(kMaxPictureSide))
    return true;
  return Fail(error, TR("%s: picture of %llu x %llu pixels is larger than the limit of %llu pixels (%d a side)"),
              format, static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
              static_cast<unsigned long long>(kMaxPicturePixels), kMaxPictureSide);
}

bool Decode::Begin(FileKind kind, int width, int height, bool has_alpha, int row_width,
                   int row_height) {
  if (width <= 0 || height <= 0) return Fail(error, TR("picture has no size (%d x %d)"), width, height);
  static constexpr const char* kNames[] = {"picture", "JPEG", "PNG", "BMP", "TGA", "DDS"};
  if (!CheckPictureSize(kNames[int(kind)], uint64_t(width), uint64_t(height), error)) return false;
  TextureInfo t{};
  t.width = Side(width);
  t.height = Side(height);
  t.source_width = width;
  t.source_height = height;
  t.has_alpha = has_alpha;
  t.kind = kind;
  *info = t;
  size_t stride = 0;
  uint32_t* dst = sink->acquire ? sink->acquire(sink->user, t.width, t.height, &stride) : nullptr;
  if (!dst || stride < size_t(t.width))
    return Fail(error, TR("out of memory for a %d x %d texture"), t.width, t.height);
  stretcher->Begin(row_width > 0 ? row_width : width, row_height > 0 ? row_height : height, dst,
                   t.width, t.height, stride);
  return true;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// [SECTION] Kinds and sizes

FileKind DetectKind(const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (!p) return FileKind::kUnknown;
  if (size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return FileKind::kJpeg;
  if (size >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return FileKind::kPng;
  if (size >= 2 && p[0] == 'B' && p[1] == 'M') return FileKind::kBmp;
  if (size >= 4 && std::memcmp(p, "DDS ", 4) == 0) return FileKind::kDds;
  // TGA has no signature: its header must name a known image type and a plausible pixel depth.
  if (size >= 18) {
    const int type = p[2], depth = p[16], map_type = p[1];
    const bool known = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool depth_ok = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    if (known && depth_ok && map_type <= 1) return FileKind::kTga;
  }
  return FileKind::kUnknown;
}

int TextureSide(int picture_side) {
  int side = 1;
  while (side < picture_side && side < kMaxTextureSide) side <<= 1;
  return side;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Decoding

bool DecodeTextureInto(const void* bytes, size_t size, const PixelSink& sink, TextureInfo* info,
                       DecodeError* error) {
  TextureInfo scratch_info{};
  DecodeError scratch_error{};
  if (!info) info = &scratch_info;
  if (!error) error = &scratch_error;
  *info = TextureInfo{};
  error->text[0] = '\0';
  // One stretcher per thread, so its row buffers are reused by the next picture.
  static thread_local detail::Stretcher stretcher;
  detail::Decode decode{&sink, info, error, &stretcher};
  const auto* p = static_cast<const uint8_t*>(bytes);
  bool ok = false;
  switch (DetectKind(bytes, size)) {
    case FileKind::kJpeg: ok = detail::DecodeJpeg(p, size, &decode); break;
    case FileKind::kPng: ok = detail::DecodePng(p, size, &decode); break;
    case FileKind::kBmp: ok = detail::DecodeBmp(p, size, &decode); break;
    case FileKind::kTga: ok = detail::DecodeTga(p, size, &decode); break;
    case FileKind::kDds: ok = detail::DecodeDds(p, size, &decode); break;
    case FileKind::kUnknown:
      return detail::Fail(error, size == 0 ? TR("file is empty") : TR("not a picture file this program reads"));
  }
  if (ok && !stretcher.complete()) ok = detail::Fail(error, TR("picture data ended early"));
  if (!ok && !error->text[0]) detail::Fail(error, TR("picture could not be decoded"));
  return ok;
}

namespace {

struct OwnedSink {
  uint32_t* pixels = nullptr;
  size_t texels = 0;
};

uint32_t* AcquireOwned(void* user, int width, int height, size_t* stride) {
  auto* owned = static_cast<OwnedSink*>(user);
  owned->texels = size_t(width) * size_t(height);
  owned->pixels = AllocPixels(owned->texels);
  *stride = size_t(width);
  return owned->pixels;
}

}  // namespace

bool DecodeTextureMemory(const void* bytes, size_t size, DecodedTexture* out, DecodeError* error,
                         bool own_size) {
  *out = DecodedTexture{};
  OwnedSink owned;
  const bool ok =
      DecodeTextureInto(bytes, size, PixelSink{AcquireOwned, &owned, own_size}, &out->info, error);
  if (!ok) {
    if (owned.pixels) FreePixels(owned.pixels, owned.texels);
    out->info = TextureInfo{};
    return false;
  }
  out->pixels = owned.pixels;
  return true;
}

bool DecodeTextureFile(const char* path, DecodedTexture* out, DecodeError* error) {
  *out = DecodedTexture{};
  if (!path || !*path) return detail::Fail(error, TR("no file name"));
  std::string host(path);
  for (char& c : host)
    if (c == '\\') c = '/';
  std::FILE* file = std::fopen(host.c_str(), "rb");
  if (!file) return detail::Fail(error, TR("cannot open %s"), path);
  std::vector<uint8_t> bytes;
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  // No picture this program can show comes near 1 GiB; a larger file is refused unread.
  constexpr long kMaxFileBytes = 1L << 30;
  bool read_ok = length >= 0 && length <= kMaxFileBytes && std::fseek(file, 0, SEEK_SET) == 0;
  if (read_ok) {
    bytes.resize(size_t(length));
    read_ok = length == 0 || std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  std::fclose(file);
  if (!read_ok)
    return detail::Fail(error, length > kMaxFileBytes ? TR("%s is too large") : TR("cannot read %s"), path);
  return DecodeTextureMemory(bytes.data(), bytes.size(), out, error);
}

void FreeTexture(DecodedTexture* texture) {
  if (texture->pixels)
    FreePixels(texture->pixels, size_t(texture->info.width) * size_t(texture->info.height));
  *texture = DecodedTexture{};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Texel storage

namespace {

// Textures of at least this many bytes are mapped on their own, gathered into huge pages once filled
// (see GatherHugePages) and kept for reuse when freed.
constexpr size_t kLargeBytes = size_t(1) << 21;
constexpr size_t kHugePage = size_t(1) << 21;
// MADV_COLLAPSE (Linux 6.1), which older C library headers do not name.
constexpr int kCollapse = 25;
constexpr int kKeptBlocks = 4;
constexpr size_t kMaxKeptBytes = size_t(512) << 20;

// Written by AllocPixels, FreePixels and TrimPixelCache under the lock.
struct PixelCache {
  std::mutex lock;
  void* blocks[kKeptBlocks] = {};
  size_t bytes[kKeptBlocks] = {};
  int count = 0;  // blocks[0] is the oldest
  size_t in_use = 0;  // bytes of large blocks handed out and not yet freed
  size_t budget = 0;  // SetPixelBudgetForTests; 0 = none
};
PixelCache cache;

size_t LargeBytes(size_t texels) { return (texels * 4 + kHugePage - 1) & ~(kHugePage - 1); }

// A fresh mapping of `bytes` (a multiple of 2 MiB) that starts on a huge-page boundary.
void* MapHuge(size_t bytes) {
  void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const size_t tail = (start + bytes + kHugePage) - (aligned + bytes);
  if (tail) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  // No huge-page advice yet: asked for at the first touch, each huge page is found and cleared in the
  // fault, which on a virtual machine that hands free memory back to its host costs from a few to
  // hundreds of milliseconds per picture, all on the thread that decodes. Ordinary pages cost the
  // same as any fresh buffer; the huge pages come afterwards, off this thread.
  return reinterpret_cast<void*>(aligned);
}

// The thread that gathers filled blocks into huge pages (fewer TLB misses when a frame samples a
// large picture). Written under its lock by GatherHugePages, FreePixels and the thread itself; it
// lives to the process's end, like any thread that may still run at exit.
struct Gatherer {
  std::mutex lock;
  std::condition_variable wake;
  std::thread thread;
  std::deque<std::pair<void*, size_t>> queue;  // blocks and their bytes, oldest first
  void* current = nullptr;                      // the block being gathered now
};
Gatherer& TheGatherer() {
  static Gatherer* gatherer = new Gatherer;
  return *gatherer;
}

void GatherLoop() {
  platform::realtime::LowerCurrentThreadPriority();
  Gatherer& g = TheGatherer();
  std::unique_lock<std::mutex> hold(g.lock);
  for (;;) {
    g.wake.wait(hold, [&g] { return !g.queue.empty(); });
    const auto [block, bytes] = g.queue.front();
    g.queue.pop_front();
    g.current = block;
    hold.unlock();
    // The texels are copied into huge pages now. A kernel without the synchronous collapse gets the
    // advice and gathers the block in its own time.
    if (madvise(block, bytes, kCollapse) != 0) madvise(block, bytes, MADV_HUGEPAGE);
    hold.lock();
    g.current = nullptr;
    g.wake.notify_all();
  }
}

// A block on its way to FreePixels is no longer gathered: out of the queue, and waited for if the
// thread is at it, so it is never unmapped or handed out again under the collapse.
void ForgetGathering(void* block) {
  Gatherer& g = TheGatherer();
  std::unique_lock<std::mutex> hold(g.lock);
  for (auto it = g.queue.begin(); it != g.queue.end(); ++it)
    if (it->first == block) {
      g.queue.erase(it);
      break;
    }
  g.wake.wait(hold, [&] { return g.current != block; });
}

void DropBlock(int i) {
  munmap(cache.blocks[i], cache.bytes[i]);
  for (int j = i; j + 1 < cache.count; ++j) {
    cache.blocks[j] = cache.blocks[j + 1];
    cache.bytes[j] = cache.bytes[j + 1];
  }
  --cache.count;
}

}  // namespace

uint32_t* AllocPixels(size_t texels) {
  if (texels == 0 || texels > (size_t(1) << 40)) return nullptr;
  if (texels * 4 < kLargeBytes) return static_cast<uint32_t*>(std::malloc(texels * 4));
  const size_t bytes = LargeBytes(texels);
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (cache.budget && cache.in_use + bytes > cache.budget) {
      std::fprintf(stderr, "texel storage over budget: %zu bytes asked for, %zu in use, budget %zu\n",
                   bytes, cache.in_use, cache.budget);
      std::abort();
    }
    cache.in_use += bytes;
    // The kept block closest in size: a larger one is trimmed, a smaller one grown in place
    // where the address space allows; either way its pages already touched stay touched.
    int best = -1;
    for (int i = 0; i < cache.count; ++i) {
      if (best < 0) best = i;
      const auto distance = [&](int k) {
        return cache.bytes[k] > bytes ? cache.bytes[k] - bytes : bytes - cache.bytes[k];
      };
      if (distance(i) < distance(best)) best = i;
    }
    if (best >= 0) {
      void* block = cache.blocks[best];
      const size_t have = cache.bytes[best];
      for (int j = best; j + 1 < cache.count; ++j) {
        cache.blocks[j] = cache.blocks[j + 1];
        cache.bytes[j] = cache.bytes[j + 1];
      }
      --cache.count;
      if (have > bytes) {
        munmap(static_cast<char*>(block) + bytes, have - bytes);
        return static_cast<uint32_t*>(block);
      }
      if (have == bytes) return static_cast<uint32_t*>(block);
      void* grown = mremap(block, have, bytes, MREMAP_MAYMOVE);
      if (grown != MAP_FAILED) return static_cast<uint32_t*>(grown);
      munmap(block, have);
    }
  }
  void* block = MapHuge(bytes);
  if (!block) {
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.in_use -= bytes;
  }
  return static_cast<uint32_t*>(block);
}

void FreePixels(uint32_t* pixels, size_t texels) {
  if (!pixels) return;
  if (texels * 4 < kLargeBytes) {
    std::free(pixels);
    return;
  }
  const size_t bytes = LargeBytes(texels);
  ForgetGathering(pixels);
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.in_use -= bytes;
  if (bytes > kMaxKeptBytes) {
    munmap(pixels, bytes);
    return;
  }
  size_t kept = bytes;
  for (int i = 0; i < cache.count; ++i) kept += cache.bytes[i];
  while (cache.count > 0 && (cache.count == kKeptBlocks || kept > kMaxKeptBytes)) {
    kept -= cache.bytes[0];
    DropBlock(0);
  }
  cache.blocks[cache.count] = pixels;
  cache.bytes[cache.count] = bytes;
  ++cache.count;
}

void GatherHugePages(uint32_t* pixels, size_t texels) {
  if (!pixels || texels * 4 < kLargeBytes) return;
  Gatherer& g = TheGatherer();
  {
    std::lock_guard<std::mutex> hold(g.lock);
    g.queue.emplace_back(pixels, LargeBytes(texels));
    if (!g.thread.joinable()) g.thread = std::thread(GatherLoop);
  }
  g.wake.notify_all();
}

void TrimPixelCache() {
  std::lock_guard<std::mutex> hold(cache.lock);
  while (cache.count > 0) DropBlock(cache.count - 1);
}

void SetPixelBudgetForTests(size_t bytes) {
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.budget = bytes;
}

}  // namespace image
