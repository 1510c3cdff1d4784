// Damage tracking: a pixel outside every rectangle found here is covered, in this frame and in the last
// drawn one, by the same objects with the same records in the same order, over the same clear; so it
// is the same pixel, and only the rectangles need drawing again.
#include "frame/damage.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBuckets = 8192;  // a power of two, twice the object table
constexpr uint32_t kBucketMask = kBuckets - 1;

// Scratch of DamageFinish: chains of the last frame's records by hash, in drawing order.
struct MatchScratch {
  int32_t head[kBuckets];
  int32_t next[kMaxObjects];
  uint8_t used[kMaxObjects];
  raster::Rect boxes[2 * kMaxObjects];
};
MatchScratch g_scratch;

uint64_t HashRecord(const DrawRecord& r) {
  // FNV-1a over 64-bit words: the record is a whole number of them.
  static_assert(sizeof(DrawRecord) % 8 == 0);
  uint64_t words[sizeof(DrawRecord) / 8];
  std::memcpy(words, &r, sizeof r);
  uint64_t h = 1469598103934665603ull;
  for (uint64_t w : words) {
    h ^= w;
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

int64_t Area(const raster::Rect& r) { return int64_t(r.right - r.left) * (r.bottom - r.top); }

raster::Rect Union(const raster::Rect& a, const raster::Rect& b) {
  return raster::Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                      std::max(a.bottom, b.bottom)};
}

// Sharing an edge counts: the two are drawn as one rectangle at no extra cost.
bool Touch(const raster::Rect& a, const raster::Rect& b) {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

void MergeTouching(raster::Rect* work, int* count) {
  bool merged = true;
  while (merged) {
    merged = false;
    for (int i = 0; i < *count; ++i)
      for (int j = i + 1; j < *count; ++j)
        if (Touch(work[i], work[j])) {
          work[i] = Union(work[i], work[j]);
          work[j] = work[--*count];
          merged = true;
          --j;
        }
  }
}

}  // namespace

void DamageStart(DamageState* s) { s->counts[1 - s->previous] = 0; }

void DamageAdd(DamageState* s, const DrawRecord& record, const PixelBounds& bounds) {
  const int list = 1 - s->previous;
  const int i = s->counts[list];
  if (i >= kMaxObjects) return;
  s->records[list][i] = record;
  s->bounds[list][i] = bounds;
  s->hashes[list][i] = HashRecord(record);
  s->counts[list] = i + 1;
}

DamageResult DamageFinish(DamageState* s, int width, int height) {
  DamageResult result;
  if (!s->havePrevious) {
    result.full = true;
    return result;
  }
  const int last = s->previous, now = 1 - s->previous;
  const int lastCount = s->counts[last], nowCount = s->counts[now];
  MatchScratch& m = g_scratch;
  std::fill(std::begin(m.head), std::end(m.head), -1);
  for (int i = lastCount - 1; i >= 0; --i) {
    const uint32_t b = uint32_t(s->hashes[last][i]) & kBucketMask;
    m.next[i] = m.head[b];
    m.head[b] = i;
    m.used[i] = 0;
  }
  // Each object of this frame takes the first unmatched equal one of the last frame after the one matched
  // before it: the pairs keep their order, so equal records cover each unchanged pixel in the same order.
  int boxCount = 0;
  auto box = [&](const PixelBounds& b) { m.boxes[boxCount++] = raster::Rect{b.left, b.top, b.right, b.bottom}; };
  int matchedUpTo = -1;
  for (int c = 0; c < nowCount; ++c) {
    const uint64_t h = s->hashes[now][c];
    int found = -1;
    for (int j = m.head[uint32_t(h) & kBucketMask]; j >= 0; j = m.next[j]) {
      if (j <= matchedUpTo || m.used[j] || s->hashes[last][j] != h) continue;
      if (std::memcmp(&s->records[last][j], &s->records[now][c], sizeof(DrawRecord)) != 0) continue;
      found = j;
      break;
    }
    if (found >= 0) {
      m.used[found] = 1;
      matchedUpTo = found;
    } else {
      box(s->bounds[now][c]);
    }
  }
  for (int j = 0; j < lastCount; ++j)
    if (!m.used[j]) box(s->bounds[last][j]);
  return DamageMerge(m.boxes, boxCount, width, height);
}

void DamageCommit(DamageState* s) {
  s->previous = 1 - s->previous;
  s->havePrevious = true;
}

void DamageForget(DamageState* s) { s->havePrevious = false; }

DamageResult DamageMerge(const raster::Rect* boxes, int count, int width, int height) {
  DamageResult result;
  raster::Rect work[kDamageMergeAll];
  int n = 0;
  bool tooMany = false;
  raster::Rect all{width, height, 0, 0};
  for (int i = 0; i < count; ++i) {
    const raster::Rect r{std::max(boxes[i].left, 0), std::max(boxes[i].top, 0), std::min(boxes[i].right, width),
                         std::min(boxes[i].bottom, height)};
    if (r.right <= r.left || r.bottom <= r.top) continue;  // off the screen: changes no pixel of it
    all = Union(all, r);
    if (n < kDamageMergeAll) work[n++] = r; else tooMany = true;
  }
  if (n == 0) return result;
  if (tooMany) {
    work[0] = all;
    n = 1;
  }
  MergeTouching(work, &n);
  while (n > kMaxDamageRects) {
    // The pair whose union adds the least area not already damaged.
    int bi = 0, bj = 1;
    int64_t best = INT64_MAX;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        const int64_t extra = Area(Union(work[i], work[j])) - Area(work[i]) - Area(work[j]);
        if (extra < best) best = extra, bi = i, bj = j;
      }
    work[bi] = Union(work[bi], work[bj]);
    work[bj] = work[--n];
    MergeTouching(work, &n);
  }
  int64_t area = 0;
  for (int i = 0; i < n; ++i) area += Area(work[i]);
  if (area * 100 >= int64_t(width) * height * kDamageFullPercent) {
    result.full = true;
    return result;
  }
  result.count = n;
  std::copy(work, work + n, result.rects);
  return result;
}
