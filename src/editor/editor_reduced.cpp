// The reduced copies of the editor's two pictures for display far zoomed out, and the thread that
// makes them for a large picture while the frames go on. The registry and the device are only ever
// called from the main thread: the worker fills pixel blocks the main thread handed it and says how
// far it got; the main thread turns finished levels into textures at the next frame.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "editor/editor.h"
#include "platform/image/image.h"
#include "platform/realtime.h"

namespace {

// Level k is the picture halved k times by 2 x 2 means, so a picture drawn at less than half its size
// samples the level whose texels are the means of what they cover, at a scale between one half and
// one, and does not shimmer when panned. Levels stop at kReducedLevels or once both sides are down to
// kSmallestReducedSide. The export (zoom 1) never uses them.
constexpr int kReducedLevels = 4;
constexpr int kSmallestReducedSide = 64;
// Halving a picture of more texels than this takes more than a few milliseconds (about 16 ms at 24
// megapixels): its copies are made on the worker while the frames go on. Smaller ones are made at once.
constexpr size_t kBackgroundTexels = size_t(4) << 20;
// Output rows halved between two looks at the cancel flag: well under a millisecond of work.
constexpr int kBandRows = 64;

enum Picture { kBase, kAdded, kPictures };

// One picture's copies: where they are made from, the blocks they are made into, and what has become
// a texture. Written by the main thread; the worker only writes into pixels[] (see Builder).
struct ReducedCopies {
  int32_t owner = 0;  // the picture's texture id the levels are made from
  const uint32_t* source = nullptr;
  int source_width = 0, source_height = 0;
  size_t source_stride = 0;  // texels
  bool alpha = false;
  int planned = 0;  // levels being made
  int widths[kReducedLevels] = {};
  int heights[kReducedLevels] = {};
  uint32_t* pixels[kReducedLevels] = {};  // blocks not yet handed to the registry
  int32_t ids[kReducedLevels] = {};
  int count = 0;         // levels that are textures, in order
  bool refused = false;  // the registry refused a level: the later ones are no use without it
};
ReducedCopies Copies[kPictures];
const char* const kLevelNames[kPictures] = {"xa", "xb"};

// The worker's side. done[], finished and waiting are written by the worker under the mutex; cancel and
// allowed by the main thread under it. The record lives to the process's end: an exit while a build
// runs (the fatal exit) finds a thread that is still joinable, and no destructor may meet it.
struct Builder {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  int done[kPictures] = {};  // levels finished per picture
  bool finished = false;
  bool cancel = false;
  int allowed = -1;      // tests: bands the worker may still halve before it waits; -1 = no hold
  bool waiting = false;  // the worker waits for the hold to be let go
};
Builder& TheBuilder() {
  static Builder* builder = new Builder;
  return *builder;
}

// Halves level k - 1 (or the picture) into level k band by band; false when cancelled on the way.
// `go` is asked before each band. The bands give the same texels as one call over the whole level:
// each band pairs its own rows, and only the last band can hold an odd last row.
template <typename Go>
bool make_level(const ReducedCopies& c, int k, Go go) {
  const uint32_t* src = k == 0 ? c.source : c.pixels[k - 1];
  const int w = k == 0 ? c.source_width : c.widths[k - 1];
  const int h = k == 0 ? c.source_height : c.heights[k - 1];
  const size_t stride = k == 0 ? c.source_stride : size_t(w);
  const int out_w = c.widths[k], out_h = c.heights[k];
  for (int y = 0; y < out_h; y += kBandRows) {
    if (!go()) return false;
    const int rows = 2 * y + 2 * kBandRows < h ? 2 * kBandRows : h - 2 * y;
    image::HalvePicture(src + size_t(2 * y) * stride, w, rows, stride, c.pixels[k] + size_t(y) * size_t(out_w));
  }
  return true;
}

void builder_loop() {
  platform::realtime::LowerCurrentThreadPriority();
  Builder& b = TheBuilder();
  auto go = [&b] {
    std::unique_lock<std::mutex> lock(b.mutex);
    if (b.allowed == 0 && !b.cancel) {
      b.waiting = true;
      b.wake.notify_all();
      b.wake.wait(lock, [&b] { return b.cancel || b.allowed != 0; });
      b.waiting = false;
    }
    if (b.allowed > 0) --b.allowed;
    return !b.cancel;
  };
  for (int p = 0; p < kPictures; ++p)
    for (int k = 0; k < Copies[p].planned; ++k) {
      if (!make_level(Copies[p], k, go)) return;
      std::lock_guard<std::mutex> lock(b.mutex);
      b.done[p] = k + 1;
    }
  std::lock_guard<std::mutex> lock(b.mutex);
  b.finished = true;
  b.wake.notify_all();
}

void free_blocks(ReducedCopies* c) {
  for (int k = 0; k < c->planned; ++k) {
    image::FreePixels(c->pixels[k], size_t(c->widths[k]) * size_t(c->heights[k]));
    c->pixels[k] = nullptr;
  }
}

// Turns levels below `ready` into textures; a level the registry refuses ends the picture's levels
// there (its block is freed by the refusal; the later blocks wait for free_blocks).
void adopt_levels(Picture p, int ready) {
  ReducedCopies& c = Copies[p];
  while (!c.refused && c.count < ready && c.count < c.planned) {
    const int k = c.count;
    char name[16];
    std::snprintf(name, sizeof name, "%s_r%d", kLevelNames[p], k + 1);
    uint32_t* pixels = c.pixels[k];
    c.pixels[k] = nullptr;
    const int id = TexAdoptPicture("load", name, c.widths[k], c.heights[k], pixels, c.alpha);
    if (id == 0 || !TexGet(id)->texture) {
      c.refused = true;
      break;
    }
    c.ids[k] = id;
    ++c.count;
  }
}

// Plans one picture's levels and asks for their blocks (none is touched yet); false when it has none.
bool plan_copies(Picture p, int32_t texture) {
  ReducedCopies& c = Copies[p];
  c = ReducedCopies{};
  const DeviceTexture* t = TexGet(texture);
  if (!t || !t->texture) return false;
  const raster::Surface& level = t->texture->levels[0];
  c.owner = texture;
  c.source = level.argb;
  c.source_width = level.width;
  c.source_height = level.height;
  c.source_stride = size_t(level.pitch) / 4;
  c.alpha = t->format == raster::kFormatA8R8G8B8;
  int w = level.width, h = level.height;
  while (c.planned < kReducedLevels && (w > kSmallestReducedSide || h > kSmallestReducedSide)) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    uint32_t* pixels = image::AllocPixels(size_t(w) * size_t(h));
    if (!pixels) break;
    c.widths[c.planned] = w;
    c.heights[c.planned] = h;
    c.pixels[c.planned] = pixels;
    ++c.planned;
  }
  return c.planned > 0;
}

// Both pictures' planned levels made on this thread and turned into textures.
void make_copies_now() {
  for (int p = 0; p < kPictures; ++p) {
    for (int k = 0; k < Copies[p].planned; ++k) make_level(Copies[p], k, [] { return true; });
    adopt_levels(Picture(p), Copies[p].planned);
    free_blocks(&Copies[p]);
  }
}

}  // namespace

void start_reduced_copies() {
  stop_reduced_copies();
  const int32_t textures[kPictures] = {EditorState.base_missing ? 0 : EditorState.base_texture,
                                       EditorState.added_missing ? 0 : EditorState.added_texture};
  size_t texels = 0;
  for (int p = 0; p < kPictures; ++p)
    if (plan_copies(Picture(p), textures[p])) texels += size_t(Copies[p].source_width) * size_t(Copies[p].source_height);
  if (texels <= kBackgroundTexels) {
    make_copies_now();
    return;
  }
  Builder& b = TheBuilder();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    b.done[kBase] = b.done[kAdded] = 0;
    b.finished = b.cancel = b.waiting = false;
  }
  try {
    b.thread = std::thread(builder_loop);
  } catch (const std::system_error&) {
    // No thread to be had: the copies are made now, as for a small picture.
    make_copies_now();
  }
}

void adopt_reduced_copies() {
  Builder& b = TheBuilder();
  if (!b.thread.joinable()) return;
  int done[kPictures];
  bool finished;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    finished = b.finished;
    for (int p = 0; p < kPictures; ++p) done[p] = b.done[p];
  }
  if (finished) b.thread.join();
  // A level the worker still halves from stays its block until the next one is done; a picture whose
  // levels are all done is not read again.
  for (int p = 0; p < kPictures; ++p) {
    adopt_levels(Picture(p), finished || done[p] == Copies[p].planned ? done[p] : done[p] - 1);
    if (finished) free_blocks(&Copies[p]);
  }
}

void finish_reduced_copies() {
  hold_reduced_copies_for_tests(-1);
  Builder& b = TheBuilder();
  if (!b.thread.joinable()) return;
  b.thread.join();
  for (int p = 0; p < kPictures; ++p) {
    adopt_levels(Picture(p), b.done[p]);
    free_blocks(&Copies[p]);
  }
}

void stop_reduced_copies() {
  Builder& b = TheBuilder();
  if (b.thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(b.mutex);
      b.cancel = true;
    }
    b.wake.notify_all();
    b.thread.join();
  }
  // The textures made so far go with the pictures' mark; the blocks never handed over go here.
  for (ReducedCopies& c : Copies) {
    free_blocks(&c);
    c = ReducedCopies{};
  }
}

bool reduced_copies_building() { return TheBuilder().thread.joinable(); }

void hold_reduced_copies_for_tests(int bands) {
  Builder& b = TheBuilder();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    b.allowed = bands;
    // A worker given more bands is no longer taken as waiting, even before it wakes.
    if (bands != 0) b.waiting = false;
  }
  b.wake.notify_all();
}

void wait_for_held_reduced_copies_for_tests() {
  Builder& b = TheBuilder();
  std::unique_lock<std::mutex> lock(b.mutex);
  b.wake.wait(lock, [&b] { return !b.thread.joinable() || b.waiting || b.finished; });
}

int32_t texture_for_scale(int32_t texture, float scale) {
  const ReducedCopies* found = nullptr;
  for (const ReducedCopies& c : Copies)
    if (c.owner == texture && texture != 0) found = &c;
  if (!found || found->count == 0 || !(scale < 0.5f)) return texture;
  // The level that brings the scale back between one half and one, or the smallest one made so far.
  int k = 0;
  while (k < found->count && scale < 0.5f) {
    scale *= 2;
    ++k;
  }
  // Levels released behind the editor's back (another mark) are not drawn.
  int w = 0, h = 0;
  TexSourceSize(found->ids[k - 1], &w, &h);
  return w == found->widths[k - 1] ? found->ids[k - 1] : texture;
}

int32_t reduced_copy_texture(int32_t texture, int level) {
  for (const ReducedCopies& c : Copies)
    if (c.owner == texture && texture != 0 && level >= 1 && level <= c.count) return c.ids[level - 1];
  return 0;
}
