// Text command buffers: 16 slots of owned memory holding 'H' records closed by the end mark 'E'.
// Printing appends into memory taken at start-up, so it costs no allocation per frame.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/text.h"

TextBufferTableRecord TextBufferTable;

namespace {

TextBufferSlot* SlotOf(int32_t id) {
  if (id < 0 || id >= kMaxTextBuffers) return nullptr;
  return &TextBufferTable.slots[id];
}

TextBufferSlot* ActiveSlot(int32_t id) {
  TextBufferSlot* slot = SlotOf(id);
  return slot && slot->active && slot->start ? slot : nullptr;
}

}  // namespace

int32_t TextBufferAlloc(int32_t capacity) {
  // A buffer must at least hold its end mark.
  if (capacity < 1) return -1;
  for (int32_t i = 0; i < kMaxTextBuffers; ++i) {
    TextBufferSlot& slot = TextBufferTable.slots[i];
    if (slot.start || slot.capacity) continue;
    auto* memory = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
    if (!memory) return -1;
    slot.id = i;
    slot.active = true;
    slot.capacity = capacity;
    slot.start = memory;
    slot.write = memory;
    *slot.write = kTextEndMark;
    return i;
  }
  return -1;
}

void TextBufferFree(int32_t id) {
  TextBufferSlot* slot = SlotOf(id);
  if (!slot || !slot->active) return;
  std::free(slot->start);
  slot->start = nullptr;
  slot->write = nullptr;
  slot->capacity = 0;
  slot->active = false;
}

void TextBufferReset(int32_t id) {
  TextBufferSlot* slot = SlotOf(id);
  if (!slot || !slot->start) return;
  slot->write = slot->start;
  *slot->write = kTextEndMark;
}

void TextPrint(int32_t buffer, int32_t flags, int32_t font, int32_t size, int32_t x, int32_t y,
               uint32_t colour, const char* format, ...) {
  TextBufferSlot* slot = ActiveSlot(buffer);
  if (!slot || !format) return;

  char work[kTextFormatArea];
  va_list args;
  va_start(args, format);
  int formatted = std::vsnprintf(work, sizeof work, format, args);
  va_end(args);
  if (formatted < 0) return;
  const int32_t length = static_cast<int32_t>(std::strlen(work));

  // The record needs 40 + length + up to 4 bytes, plus the end mark; keeping 8 bytes spare covers both.
  const int64_t used = slot->write - slot->start;
  if (used + length + kTextHeaderSize >= static_cast<int64_t>(slot->capacity) - kTextDropMargin) return;

  const int32_t areaSize = (length & ~3) + 4;
  TextRecordHeader header{};
  header.kind = kTextRecordKind;
  header.headerSize = kTextHeaderSize;
  header.font = font;
  header.colour = colour;
  header.flags = flags;
  header.size = size;
  header.glyphSize = size;
  header.x = x;
  header.y = y;
  header.length = length;
  header.areaSize = areaSize;
  std::memcpy(slot->write, &header, sizeof header);
  uint8_t* text = slot->write + kTextHeaderSize;
  std::memcpy(text, work, static_cast<size_t>(length));
  std::memset(text + length, 0, static_cast<size_t>(areaSize - length));
  slot->write = text + areaSize;
  *slot->write = kTextEndMark;
}

// Every record was written by TextPrint, but the walk still refuses anything that would reach past
// the write position, so a stray byte in a buffer ends the walk instead of reading beyond it.
static const TextRecordHeader* RecordAt(const TextBufferSlot* slot, const uint8_t* at) {
  if (at < slot->start || at >= slot->write) return nullptr;
  if (slot->write - at < kTextHeaderSize) return nullptr;
  auto* record = reinterpret_cast<const TextRecordHeader*>(at);
  if (record->kind != kTextRecordKind || record->headerSize != kTextHeaderSize) return nullptr;
  if (record->length < 0 || record->areaSize < record->length + 1) return nullptr;
  if (slot->write - at - kTextHeaderSize < record->areaSize) return nullptr;
  return record;
}

const TextRecordHeader* TextRecordFirst(int32_t id) {
  const TextBufferSlot* slot = ActiveSlot(id);
  return slot ? RecordAt(slot, slot->start) : nullptr;
}

const TextRecordHeader* TextRecordNext(int32_t id, const TextRecordHeader* record) {
  const TextBufferSlot* slot = ActiveSlot(id);
  if (!slot || !record) return nullptr;
  auto* at = reinterpret_cast<const uint8_t*>(record) + kTextHeaderSize + record->areaSize;
  return RecordAt(slot, at);
}
