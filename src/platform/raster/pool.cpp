// Draw threads: a large frame is recorded as a list of commands (states, texture pointers and vertices
// copied) and drawn in horizontal bands by a pool of worker threads, each band replaying every command
// with its clip narrowed to the band's rows. A pixel lies in one band, so its blends keep their order and
// the pixels are those of one thread. Small frames are drawn directly on the calling thread, but for
// holes: on one thread they are recorded in every frame, so that consecutive ones are drawn together.
// The list may hold draws into several targets of the same height (the composite, then the back buffer
// it is brought to), as long as no band reads rows another band writes: a target the list draws into is
// read only row for row, and a texture the list reads is not drawn into. The frame's last list is drawn
// with the presentation's copy of its rows, so a frame costs the threads one job.
// Everything above the device stays on one thread: the calling thread records, takes a band itself when
// the list is drawn, and waits for the workers before it returns.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/raster/internal.h"
#include "platform/raster/spans.h"

namespace raster {

namespace {

constexpr int kMaxDefaultThreads = 8;  // 0 asks for the CPUs the process may use, at most this many
constexpr int kMaxThreads = 32;        // what SetDrawThreads takes at most
constexpr int64_t kDefaultBandArea = int64_t(1) << 20;  // pixels drawn in a frame (about a megapixel)
constexpr int kBandsPerThread = 4;  // bands are taken one after another: the threads even out uneven rows
constexpr int kMinBandRows = 8;
// A single draw call's copy larger than this draws what is held first, so the list stays bounded.
constexpr size_t kMaxRecordedBytes = size_t(256) << 20;

std::atomic<int> gRequestedThreads{0};
std::atomic<int> gSerialBands{0};  // tests: 1 or -1 draws the bands on the calling thread, first or last first
std::atomic<int64_t> gBandArea{-1};  // -1: not set, the environment or the default

int EnvironmentInt(const char* name, int64_t low, int64_t high, int64_t* out) {
  const char* text = std::getenv(name);
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || v < low || v > high) return 0;
  *out = v;
  return 1;
}

int DefaultThreads() {
  static const int threads = [] {
    int64_t v = 0;
    if (EnvironmentInt("TL_DRAW_THREADS", 0, kMaxThreads, &v) && v > 0) return int(v);
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    return std::clamp(cpus, 1, kMaxDefaultThreads);
  }();
  return threads;
}

int64_t BandArea() {
  int64_t area = gBandArea.load(std::memory_order_relaxed);
  if (area >= 0) return area;
  static const int64_t fromEnvironment = [] {
    int64_t v = 0;
    return EnvironmentInt("TL_DRAW_BAND_AREA", 0, int64_t(1) << 40, &v) ? v : kDefaultBandArea;
  }();
  return fromEnvironment;
}

enum class CommandKind { Triangles, Lines, Fill };

struct Command {
  CommandKind kind = CommandKind::Fill;
  DrawStates states;
  int rowTop = 0, rowBottom = 0;  // the rows the command may touch
  // Triangles and lines: offsets into the pool's bytes.
  size_t vertexOffset = 0, indexOffset = 0;
  int stride = 0, vertexCount = 0, primitiveCount = 0;
  bool indexed = false, indices32 = false;
  bool holes = false;  // triangles with the states of holes: drawn with their neighbours of the kind
  // Fills.
  Rect rect;
  uint32_t colour = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The pool of one device
// ---------------------------------------------------------------------------------------------
struct DrawPool {
  Device* device = nullptr;
  // Written by the calling thread only, between flushes.
  std::vector<Command> commands;
  std::vector<uint8_t> bytes;
  std::vector<const Surface*> targets;  // the surfaces the list draws into, all of `rows` rows
  std::vector<const Surface*> sampled;  // the texture levels it reads
  int rows = 0;
  int64_t listArea = 0;       // pixels the list draws, estimated
  int64_t frameArea = 0;      // pixels drawn since the last present, recorded or not
  bool lastFrameLarge = false;

  // The workers. A flush publishes a job under `mutex`; workers take bands from `nextBand` until none is
  // left, then count themselves out.
  std::mutex mutex;
  std::condition_variable wake, finished;
  std::vector<std::thread> workers;
  int workersWanted = 0;  // the count last asked for (fewer may have started)
  // Written under `mutex`; read without it by a worker or caller that spins a moment before it sleeps.
  std::atomic<uint64_t> generation{0};  // one more for every job
  std::atomic<bool> stopping{false};
  std::atomic<int> busy{0};  // workers still on the current job
  int bandCount = 0;
  std::vector<int> bandTops;  // bandCount + 1 rows: band b is rows bandTops[b] .. bandTops[b + 1] - 1
  // A row job (the presentation's copy of the frame) in place of the list: its bands go to `rowJob`.
  void (*rowJob)(void* context, int top, int bottom) = nullptr;
  void* rowJobContext = nullptr;
  bool rowJobDrawsList = false;  // each band draws the list's rows before the row job's
  std::atomic<int> nextBand{0};
};

namespace {

// Every pool that has workers, so that the end of the process joins them even for a device never released.
struct LivePools {
  std::mutex mutex;
  std::vector<DrawPool*> pools;
};
LivePools& Live() {
  static LivePools* live = new LivePools();  // kept to the very end: devices may be released by late destructors
  return *live;
}

// Draws handed to the hole groups at a time.
constexpr int kMaxHoleRun = 128;

void ReplayBand(DrawPool* p, const Band& band) {
  const uint8_t* bytes = p->bytes.data();
  auto inBand = [&](const Command& c) { return c.rowBottom > band.top && c.rowTop < band.bottom; };
  auto holes = [](const Command& c) { return c.kind == CommandKind::Triangles && c.holes; };
  const size_t count = p->commands.size();
  for (size_t i = 0; i < count; ++i) {
    const Command& c = p->commands[i];
    if (!inBand(c)) continue;
    if (holes(c)) {  // consecutive hole draws are drawn together
      TriangleDraw run[kMaxHoleRun];
      int n = 0;
      size_t j = i;
      for (; j < count && n < kMaxHoleRun && holes(p->commands[j]); ++j) {
        const Command& h = p->commands[j];
        if (!inBand(h)) continue;
        run[n++] = TriangleDraw{&h.states, bytes + h.vertexOffset, h.stride, h.vertexCount,
                                h.indexed ? bytes + h.indexOffset : nullptr, h.indices32, h.primitiveCount};
      }
      DrawHoleRunInBand(run, n, band);
      i = j - 1;
      continue;
    }
    switch (c.kind) {
      case CommandKind::Triangles:
        DrawTrianglesInBand(c.states, band, bytes + c.vertexOffset, c.stride, c.vertexCount,
                            c.indexed ? bytes + c.indexOffset : nullptr, c.indices32, c.primitiveCount);
        break;
      case CommandKind::Lines:
        DrawLinesInBand(c.states, band, bytes + c.vertexOffset, c.stride, c.primitiveCount);
        break;
      case CommandKind::Fill: {
        const int top = std::max(c.rect.top, band.top), bottom = std::min(c.rect.bottom, band.bottom);
        Surface* t = c.states.target;
        if (c.rect.left == 0 && c.rect.right == t->width) {  // whole rows lie end to end
          if (top < bottom) Fill32(t->argb + size_t(top) * t->width, size_t(bottom - top) * t->width, c.colour);
          break;
        }
        for (int y = top; y < bottom; ++y)
          Fill32(t->argb + size_t(y) * t->width + c.rect.left, size_t(c.rect.right - c.rect.left), c.colour);
        break;
      }
    }
  }
}

void DrawBand(DrawPool* p, int b) {
  const int top = p->bandTops[size_t(b)], bottom = p->bandTops[size_t(b) + 1];
  if (!p->rowJob || p->rowJobDrawsList) ReplayBand(p, Band{top, bottom});
  if (p->rowJob) p->rowJob(p->rowJobContext, top, bottom);
}

void TakeBands(DrawPool* p) {
  for (;;) {
    const int b = p->nextBand.fetch_add(1, std::memory_order_relaxed);
    if (b >= p->bandCount) return;
    DrawBand(p, b);
  }
}

// Waits up to `microseconds` for `done()`, pausing between looks; false when it did not come. The thread
// that hands out a job looks for a moment for the workers to finish it, where a sleep and a wake-up
// would cost more than the wait; the workers themselves sleep at once when they have nothing to do, since
// a look between jobs would burn a core's time after every frame's last job (a 60 Hz window with "ROT"
// on took twice the CPU time with 100 us looks).
constexpr int kCallerSpinMicroseconds = 100;
template <typename Done>
bool SpinFor(Done done, int microseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

void WorkerLoop(DrawPool* p) {
  uint64_t seen = 0;
  for (;;) {
    auto ready = [&] {
      return p->stopping.load(std::memory_order_acquire) || p->generation.load(std::memory_order_acquire) != seen;
    };
    if (!ready()) {
      std::unique_lock<std::mutex> lock(p->mutex);
      p->wake.wait(lock, ready);
    }
    if (p->stopping.load(std::memory_order_acquire)) return;
    seen = p->generation.load(std::memory_order_acquire);
    TakeBands(p);
    std::lock_guard<std::mutex> lock(p->mutex);
    if (p->busy.fetch_sub(1, std::memory_order_acq_rel) == 1) p->finished.notify_one();
  }
}

void StopWorkers(DrawPool* p) {
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    p->stopping = true;
  }
  p->wake.notify_all();
  for (std::thread& t : p->workers) t.join();
  p->workers.clear();
  p->stopping.store(false);
}

void StopAllAtExit() {
  LivePools& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  for (DrawPool* p : live.pools) StopWorkers(p);
  live.pools.clear();
}

// Makes the pool's worker count `count` (threads besides the caller); false when no thread could start.
bool EnsureWorkers(DrawPool* p, int count) {
  if (p->workersWanted == count) return !p->workers.empty();
  p->workersWanted = count;
  LivePools& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  StopWorkers(p);
  static const bool registered = std::atexit(StopAllAtExit) == 0;
  (void)registered;
  try {
    for (int i = 0; i < count; ++i) p->workers.emplace_back(WorkerLoop, p);
  } catch (...) {
    // Fewer threads than asked: the ones that started take the bands.
  }
  auto it = std::find(live.pools.begin(), live.pools.end(), p);
  if (p->workers.empty()) {
    if (it != live.pools.end()) live.pools.erase(it);
    return false;
  }
  if (it == live.pools.end()) live.pools.push_back(p);
  return true;
}

DrawPool* PoolOf(Device* d) {
  if (!d->pool) {
    d->pool = new (std::nothrow) DrawPool();
    if (d->pool) d->pool->device = d;
  }
  return d->pool;
}

bool Contains(const std::vector<const Surface*>& surfaces, const Surface* s) {
  return std::find(surfaces.begin(), surfaces.end(), s) != surfaces.end();
}

// Calls f(stage, level) for each stage before the first disabled one whose texture has pixels, with
// its first level.
template <typename F>
void ForEachSampled(const DrawStates& s, F f) {
  for (int k = 0; k < kMaxTextureStages; ++k) {
    if (s.stageStates[k][int(StageState::ColorOp)] == kOpDisable) return;
    const Texture* t = s.textures[k];
    if (t && t->levelCount > 0 && t->levels[0].argb) f(k, &t->levels[0]);
  }
}

bool Holding(const Device* d) { return d->pool && !d->pool->commands.empty(); }

// Pixels of the clip a triangle or line list may touch (half of each triangle's box) and its rows.
struct Extent {
  int64_t area = 0;
  int top = 0, bottom = 0;
};

Extent TriangleExtent(const Rect& clip, const uint8_t* vertices, int stride, int vertexCount, const void* indices,
                      bool indices32, int triangleCount) {
  Extent e;
  e.top = clip.bottom;
  e.bottom = clip.top;
  auto index = [&](int i) { return VertexIndex(indices, indices32, i); };
  for (int t = 0; t < triangleCount; ++t) {
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    bool valid = true;
    for (int k = 0; k < 3; ++k) {
      const int i = index(3 * t + k);
      if (i < 0 || i >= vertexCount) {
        valid = false;
        break;
      }
      float xy[2];
      std::memcpy(xy, vertices + size_t(i) * stride, 8);
      for (int a = 0; a < 2; ++a) {
        // Not a number or far out: the whole clip, to be safe.
        if (!(xy[a] > -1e7f && xy[a] < 1e7f)) xy[a] = a == 0 ? float(k & 1 ? clip.right : clip.left)
                                                              : float(k & 1 ? clip.bottom : clip.top);
        lo[a] = std::min(lo[a], xy[a]);
        hi[a] = std::max(hi[a], xy[a]);
      }
    }
    if (!valid) continue;
    const int x0 = std::max(clip.left, int(lo[0]) - 1), x1 = std::min(clip.right, int(hi[0]) + 2);
    const int y0 = std::max(clip.top, int(lo[1]) - 1), y1 = std::min(clip.bottom, int(hi[1]) + 2);
    if (x0 >= x1 || y0 >= y1) continue;
    e.area += int64_t(x1 - x0) * (y1 - y0) / 2;
    e.top = std::min(e.top, y0);
    e.bottom = std::max(e.bottom, y1);
  }
  return e;
}

// Whether a draw into the states' target is recorded: draw threads are on and the frame is large (the last
// one was, or this one has become so). On one thread, draws of holes are recorded whatever the frame, so
// that consecutive ones are drawn together (on the calling thread, when the list is drawn).
// A draw that is not recorded first draws what is held, in order.
bool Recording(Device* d, int64_t area, bool holes = false) {
  if (DrawThreads() <= 1) {
    if (holes && PoolOf(d)) return true;
    FlushDraws(d);
    return false;
  }
  DrawPool* p = PoolOf(d);
  if (!p) return false;
  // Only a target of about a megapixel or more is worth the threads: a smaller window's whole frame
  // costs less on one thread than the threads' setup and wake-ups cost in all.
  const Surface* target = d->targets[0];
  if (target && int64_t(target->width) * target->height < BandArea()) {
    FlushDraws(d);
    return false;
  }
  p->frameArea += area;
  if (!p->lastFrameLarge && p->frameArea < BandArea()) {
    FlushDraws(d);
    return false;
  }
  return true;
}

// Whether two triangles copy over every pixel of the target (the composite brought to the screen, a
// picture filling its target): one upright rectangle split along a diagonal, reaching past every pixel
// centre, copied without blending, culling off, coordinates in range, the clip the whole target. Such a
// draw drops a pending clear of its target, as it does drawn directly.
bool CopiesOverWholeTarget(const DrawStates& s, const Rect& clip, const uint8_t* vertices, int stride,
                           int vertexCount, const void* indices, bool indices32, int triangleCount) {
  const Surface* t = s.target;
  if (triangleCount != 2 || clip.left != 0 || clip.top != 0 || clip.right != t->width || clip.bottom != t->height)
    return false;
  if (ChooseBlend(s.renderStates[int(RenderState::AlphaBlendEnable)] != 0, s.renderStates[int(RenderState::SrcBlend)],
                  s.renderStates[int(RenderState::DestBlend)]) != BlendKind::Copy ||
      s.renderStates[int(RenderState::CullMode)] != kCullNone)
    return false;
  int corner[6];
  float x[6], y[6];
  for (int k = 0; k < 6; ++k) {
    const int i = VertexIndex(indices, indices32, k);
    if (i < 0 || i >= vertexCount) return false;
    float f[9];
    std::memcpy(f, vertices + size_t(i) * stride, sizeof f);
    for (int c : {5, 6, 7, 8})
      if (!(std::abs(f[c]) < 1e4f)) return false;
    x[k] = f[0];
    y[k] = f[1];
  }
  const float left = std::min({x[0], x[1], x[2]}), right = std::max({x[0], x[1], x[2]});
  const float top = std::min({y[0], y[1], y[2]}), bottom = std::max({y[0], y[1], y[2]});
  // Left and top edges through a pixel centre keep it; right and bottom ones must lie past the last.
  if (!(left <= 0 && top <= 0 && right > float(t->width - 1) && bottom > float(t->height - 1))) return false;
  if (!(right < 1e6f && bottom < 1e6f && left > -1e6f && top > -1e6f)) return false;
  for (int k = 0; k < 6; ++k) {
    if ((x[k] != left && x[k] != right) || (y[k] != top && y[k] != bottom)) return false;
    corner[k] = (x[k] == right ? 1 : 0) | (y[k] == bottom ? 2 : 0);
  }
  // Each triangle holds three different corners and the two leave out opposite ones: they share the
  // diagonal between the other two, and together cover the rectangle.
  for (int tri = 0; tri < 2; ++tri) {
    const int* c = corner + 3 * tri;
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) return false;
  }
  const int missing0 = 6 - corner[0] - corner[1] - corner[2], missing1 = 6 - corner[3] - corner[4] - corner[5];
  return (missing0 ^ missing1) == 3;
}

// The target's flags, settled as the draw would settle them, and the draw's pixels marked: a pending
// clear is drawn as a fill command ahead of the draw, unless the draw overwrites every pixel.
void SettleForRecording(DrawPool* p, Surface* target, bool overwritesAll) {
  if (target->clearPending && overwritesAll) target->clearPending = false;
  if (target->clearPending) {
    target->clearPending = false;
    if (!(target->solid && target->solidColour == target->clearColour)) {
      Command fill;
      fill.kind = CommandKind::Fill;
      fill.states.target = target;
      fill.rect = Rect{0, 0, target->width, target->height};
      fill.colour = target->clearColour;
      fill.rowTop = 0;
      fill.rowBottom = target->height;
      p->commands.push_back(fill);
      p->listArea += int64_t(target->width) * target->height;
    }
  }
  target->solid = false;
  MarkWritten(target);
}

// Whether a texture the states sample keeps a draw from being recorded: the target itself (a picture
// drawn onto itself reads the rows other bands write) or one with a pending clear (its pixels are filled
// in when a draw first reads them).
bool SamplesUnsettled(const DrawStates& s) {
  bool unsettled = false;
  ForEachSampled(s, [&](int, const Surface* read) { unsettled = unsettled || read == s.target || read->clearPending; });
  return unsettled;
}

// Draws what is held first when the draw `s` could not join it: a target of other rows, a target the list
// reads (a band would write rows another band still reads), or a target of the list read other than row
// for row (`rowForRow` tells, stage by stage). Called before anything about the draw is worked out, since
// that may read the textures (a hole's alpha plane is made from its texture's pixels).
template <typename RowForRow>
void JoinOrFlush(Device* d, const DrawStates& s, RowForRow rowForRow) {
  if (!Holding(d)) return;
  DrawPool* p = d->pool;
  bool joins = s.target && s.target->height == p->rows && !Contains(p->sampled, s.target);
  ForEachSampled(s, [&](int stage, const Surface* read) {
    if (joins && read != s.target && Contains(p->targets, read)) joins = rowForRow(stage);
  });
  if (!joins) FlushDraws(d);
}

// Starts a command of the list for the states: false leaves the draw to the direct path.
Command* BeginCommand(Device* d, const DrawStates& s, size_t copyBytes, bool overwritesAll = false) {
  DrawPool* p = d->pool;
  if (SamplesUnsettled(s) || copyBytes > kMaxRecordedBytes) {
    FlushDraws(d);
    return nullptr;
  }
  if (p->bytes.size() + copyBytes > kMaxRecordedBytes) FlushDraws(d);
  // Room for the command, a fill ahead of it and its bytes, grown by doubling so that recording a frame
  // copies each command once; nothing is allocated once the frames have reached their size.
  auto grow = [](auto& v, size_t need) {
    if (v.capacity() < need) v.reserve(std::max(need, v.capacity() * 2));
  };
  try {
    grow(p->commands, p->commands.size() + 2);
    grow(p->bytes, p->bytes.size() + copyBytes + 16);
  } catch (...) {
    FlushDraws(d);
    return nullptr;
  }
  if (p->commands.empty()) p->rows = s.target->height;
  if (!Contains(p->targets, s.target)) p->targets.push_back(s.target);
  ForEachSampled(s, [p](int, const Surface* read) {
    if (!Contains(p->sampled, read)) p->sampled.push_back(read);
  });
  SettleForRecording(p, s.target, overwritesAll);
  p->commands.emplace_back();
  Command* c = &p->commands.back();
  c->states = s;
  return c;
}

size_t Append(DrawPool* p, const void* data, size_t size) {
  const size_t at = (p->bytes.size() + 7) / 8 * 8;  // vertices and indices read as floats and integers
  p->bytes.resize(at + size);
  if (size) std::memcpy(p->bytes.data() + at, data, size);
  return at;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Recording
// ---------------------------------------------------------------------------------------------
bool RecordTriangles(Device* d, const uint8_t* vertices, int stride, int vertexCount, const void* indices,
                     bool indices32, int triangleCount) {
  // On one thread only holes are recorded: the states of holes, and every vertex in a colour of alpha
  // only (the diffuse colour is the vertex's fifth 32-bit word).
  const bool oneThread = DrawThreads() <= 1;
  bool holes = oneThread && DrawsHoles(*d, d->targets[0]);
  for (int i = 0; i < vertexCount && holes; ++i) {
    uint32_t colour;
    std::memcpy(&colour, vertices + size_t(i) * stride + 16, 4);
    holes = (colour & 0x00FFFFFFu) == 0;
  }
  if (oneThread && !Holding(d) && !holes) return false;
  DrawStates s;
  CaptureDrawStates(d, &s);
  JoinOrFlush(d, s, [&](int stage) {
    return SamplesRowForRow(s, stage, vertices, stride, vertexCount, indices, indices32, triangleCount);
  });
  const Rect clip = DrawClip(s);
  if (clip.left >= clip.right || clip.top >= clip.bottom) return true;  // nothing to draw, as directly
  const Extent e = TriangleExtent(clip, vertices, stride, vertexCount, indices, indices32, triangleCount);
  if (!Recording(d, e.area, holes)) return false;
  if (e.top >= e.bottom) return true;  // no triangle reaches the clip
  const size_t vertexBytes = size_t(vertexCount) * size_t(stride);
  const size_t indexBytes = indices ? size_t(triangleCount) * 3 * (indices32 ? 4 : 2) : 0;
  const bool overwritesAll =
      s.target->clearPending &&
      CopiesOverWholeTarget(s, clip, vertices, stride, vertexCount, indices, indices32, triangleCount);
  Command* c = BeginCommand(d, s, vertexBytes + indexBytes + 16, overwritesAll);
  if (!c) return false;
  DrawPool* p = d->pool;
  c->kind = CommandKind::Triangles;
  c->holes = DrawsHoles(s, s.target);
  c->rowTop = e.top;
  c->rowBottom = e.bottom;
  c->stride = stride;
  c->vertexCount = vertexCount;
  c->primitiveCount = triangleCount;
  c->indexed = indices != nullptr;
  c->indices32 = indices32;
  c->vertexOffset = Append(p, vertices, vertexBytes);
  c->indexOffset = indices ? Append(p, indices, indexBytes) : 0;
  p->listArea += e.area;
  return true;
}

bool RecordLines(Device* d, const uint8_t* vertices, int stride, int lineCount) {
  if (DrawThreads() <= 1 && !Holding(d)) return false;
  DrawStates s;
  CaptureDrawStates(d, &s);
  JoinOrFlush(d, s, [](int) { return false; });
  const Rect clip = DrawClip(s);
  if (clip.left >= clip.right || clip.top >= clip.bottom) return true;
  // Lines are thin: they count as their length, and may touch every row of the clip.
  int64_t area = 0;
  for (int l = 0; l < lineCount; ++l) {
    float a[2], b[2];
    std::memcpy(a, vertices + size_t(2 * l) * stride, 8);
    std::memcpy(b, vertices + size_t(2 * l + 1) * stride, 8);
    const float length = std::max(std::abs(b[0] - a[0]), std::abs(b[1] - a[1]));
    if (length < 1e7f) area += int64_t(length) + 1;
  }
  if (!Recording(d, area)) return false;
  const size_t vertexBytes = size_t(2 * lineCount) * size_t(stride);
  Command* c = BeginCommand(d, s, vertexBytes + 8);
  if (!c) return false;
  DrawPool* p = d->pool;
  c->kind = CommandKind::Lines;
  c->rowTop = clip.top;
  c->rowBottom = clip.bottom;
  c->stride = stride;
  c->primitiveCount = lineCount;
  c->vertexOffset = Append(p, vertices, vertexBytes);
  p->listArea += area;
  return true;
}

bool RecordClear(Device* d, Surface* target, const Rect& r, uint32_t colour) {
  if (DrawThreads() <= 1 && !Holding(d)) return false;
  // A clear of the whole target waits as a pending clear whether or not the frame is recorded: whatever
  // the list still draws into the target comes before it, and the next recorded draw fills it in first.
  if (r.left == 0 && r.top == 0 && r.right == target->width && r.bottom == target->height && target->argb) {
    if (Holding(d) && Contains(d->pool->sampled, target)) FlushDraws(d);
    return false;
  }
  DrawStates s;
  s.target = target;
  JoinOrFlush(d, s, [](int) { return false; });
  if (!Recording(d, int64_t(r.right - r.left) * (r.bottom - r.top))) return false;
  Command* c = BeginCommand(d, s, 0);
  if (!c) return false;
  c->kind = CommandKind::Fill;
  c->rect = r;
  c->colour = colour;
  c->rowTop = r.top;
  c->rowBottom = r.bottom;
  d->pool->listArea += int64_t(r.right - r.left) * (r.bottom - r.top);
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing the list
// ---------------------------------------------------------------------------------------------
namespace {

// Hands `bands` bands of `rows` rows to the workers, takes bands itself and waits until all are done.
void RunBands(DrawPool* p, int rows, int bands) {
  // The bands grow shorter towards the end: the threads, which take them in turn, finish close together.
  // Each is a share of the rows still left (threads / (2 bands) of them), at least kMinBandRows.
  const int threads = std::max(1, int(p->workers.size()) + 1);
  p->bandTops.clear();
  for (int top = 0; top < rows;) {
    p->bandTops.push_back(top);
    const int left = rows - top;
    top += std::min(left, std::max(kMinBandRows, left * threads / (bands * 2)));
  }
  p->bandTops.push_back(rows);
  p->bandCount = int(p->bandTops.size()) - 1;
  if (const int order = gSerialBands.load(std::memory_order_relaxed)) {
    // One after another in a known order: a band that read rows of a band not yet drawn shows it.
    for (int k = 0; k < p->bandCount; ++k) DrawBand(p, order > 0 ? k : p->bandCount - 1 - k);
    return;
  }
  p->nextBand.store(0, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    p->busy = int(p->workers.size());
    ++p->generation;
  }
  p->wake.notify_all();
  TakeBands(p);
  auto done = [&] { return p->busy.load(std::memory_order_acquire) == 0; };
  if (SpinFor(done, kCallerSpinMicroseconds)) return;
  std::unique_lock<std::mutex> lock(p->mutex);
  p->finished.wait(lock, done);
}

// Bands for a list of `rows` rows on `threads` threads: several a thread, so that uneven rows even out,
// each of at least kMinBandRows rows.
int ListBands(int rows, int threads) {
  return std::min(rows, std::max(threads, std::min(threads * kBandsPerThread, rows / kMinBandRows)));
}

void ClearList(DrawPool* p) {
  p->commands.clear();
  p->bytes.clear();
  p->targets.clear();
  p->sampled.clear();
  p->rows = 0;
  p->listArea = 0;
}

// The presentation's copy of the frame, `part` for every band of rows. A list still held (the frame's
// last, kept for this) is drawn band by band just before the band's copy: the copy reads rows the same
// thread has just drawn.
void RunRowJob(void* owner, int rows, void (*part)(void*, int, int), void* context) {
  DrawPool* p = static_cast<DrawPool*>(owner);
  if (Holding(p->device) && p->rows != rows) FlushDraws(p->device);
  const bool drawsList = Holding(p->device);
  const int threads = DrawThreads();
  const int bands = drawsList ? ListBands(rows, threads) : std::min(rows, threads * kBandsPerThread);
  if (threads <= 1 || bands <= 1 || !EnsureWorkers(p, threads - 1)) {
    FlushDraws(p->device);
    if (rows > 0) part(context, 0, rows);
    return;
  }
  p->rowJob = part;
  p->rowJobContext = context;
  p->rowJobDrawsList = drawsList;
  RunBands(p, rows, bands);
  p->rowJob = nullptr;
  p->rowJobContext = nullptr;
  p->rowJobDrawsList = false;
  if (drawsList) ClearList(p);
}

void SettleRows(void* owner) { FlushDraws(static_cast<DrawPool*>(owner)->device); }

}  // namespace

bool PresentSplitter(Device* d, const Surface* frame, platform::RowSplitter* split) {
  DrawPool* p = d ? d->pool : nullptr;
  if (!p || DrawThreads() <= 1) {
    FlushDraws(d);
    return false;
  }
  const bool large = p->frameArea >= BandArea();
  // The list is kept for the copy when its last draws are the frame's: a frame of its rows, no clear
  // of the frame waiting (it would come after them).
  const bool keep = large && Holding(d) && p->rows == frame->height && !frame->clearPending &&
                    Contains(p->targets, frame);
  if (!keep) FlushDraws(d);
  if (!large) return false;
  split->owner = p;
  split->run = RunRowJob;
  split->settle = SettleRows;
  return true;
}

void FlushDraws(Device* d) {
  if (!d || !Holding(d)) return;
  DrawPool* p = d->pool;
  const int threads = DrawThreads();
  const int rows = p->rows;
  const int bands = threads > 1 && p->listArea >= BandArea() / 4 ? ListBands(rows, threads) : 1;
  if (bands > 1 && EnsureWorkers(p, threads - 1)) {
    RunBands(p, rows, bands);
  } else {
    ReplayBand(p, Band{0, rows});
  }
  ClearList(p);
}

void EndDrawFrame(Device* d) {
  if (!d || !d->pool) return;
  FlushDraws(d);
  const int64_t threshold = BandArea();
  d->pool->lastFrameLarge = d->pool->frameArea >= threshold;
  d->pool->frameArea = 0;
}

void ReleaseDrawPool(Device* d) {
  DrawPool* p = d->pool;
  if (!p) return;
  {
    LivePools& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    StopWorkers(p);
    auto it = std::find(live.pools.begin(), live.pools.end(), p);
    if (it != live.pools.end()) live.pools.erase(it);
  }
  delete p;
  d->pool = nullptr;
}

void SetSerialBands(int order) { gSerialBands.store(order > 0 ? 1 : order < 0 ? -1 : 0, std::memory_order_relaxed); }

void SetBandArea(int64_t pixels) { gBandArea.store(pixels < 0 ? -1 : pixels, std::memory_order_relaxed); }

void SetDrawThreads(int count) {
  gRequestedThreads.store(std::clamp(count, 0, kMaxThreads), std::memory_order_relaxed);
}

int DrawThreads() {
  const int requested = gRequestedThreads.load(std::memory_order_relaxed);
  return requested > 0 ? requested : DefaultThreads();
}

}  // namespace raster
