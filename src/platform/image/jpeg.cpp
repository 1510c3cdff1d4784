// JPEG through libjpeg-turbo: rows are decoded straight into the stretcher's row ring, so the
// picture is never held whole. Errors longjmp back here; a truncated stream is an error, not a
// grey tail, and the claimed size is checked against the data before the texture is asked for.
// A file of several scans (progressive) is first gathered whole as coefficients: their memory is
// worked out from the header and refused before anything is allocated, and the decoding work of
// its scans is held to a budget in proportion to the picture, checked before each scan.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/image/decode_internal.h"
#include "platform/translate.h"

namespace image::detail {
namespace {

// Huffman-coded JPEG spends at least one bit per 8 x 8 block and component, so no real file holds
// more than 512 texels per byte; arithmetic coding packs flat areas tighter. The floor keeps
// tiny legitimate files (a 1 x 1 picture) out of the check.
constexpr uint64_t kMaxTexelsPerByte = 1024;
constexpr uint64_t kMaxTexelsPerByteArith = 8192;
constexpr uint64_t kFreeTexels = uint64_t(1) << 16;

// libjpeg keeps a file of several scans as the coefficients of every block of every component,
// 64 of two bytes each, for the whole picture. The most a picture within the pixel limit may
// take is that of three full-resolution channels at the limit, with room for the blocks that pad
// its edges: the texture, these and the work area are what such a decode may hold.
constexpr uint64_t kCoefficientBytesPerBlock = 64 * sizeof(JCOEF);
constexpr uint64_t kMaxCoefficientBytes =
    3 * kMaxPicturePixels * sizeof(JCOEF) + (uint64_t(64) << 20);
constexpr uint64_t kMaxTextureBytes = uint64_t(kMaxTextureSide) * kMaxTextureSide * 4;
// A picture kept at its own size (the editor's) may have a texture of the whole pixel limit.
constexpr uint64_t kMaxOwnSizeTextureBytes = kMaxPicturePixels * 4;

// The work of a scan, in coefficients looked at (half a nanosecond or so each):
// a refinement scan of the AC coefficients goes through every coefficient of its band in every
// block it covers, whatever the data says, beside a fixed cost a block; any other scan pays the
// block's visit only, since each coefficient it gives costs bits of the file. A scan also costs
// its header and its Huffman tables, made again for every scan.
constexpr uint64_t kRefineBlockWork = 32;
constexpr uint64_t kVisitBlockWork = 16;
constexpr uint64_t kScanWork = 4096;
// One pass is a refinement of all 64 coefficients of every block. libjpeg's own progressive
// scripts (cjpeg -progressive) take 2 to 2.7 passes; the heaviest sound progression of whole
// bands, every coefficient refined one bit at a time from bit 10, just under 12. The budget is
// counted over at least 4096 blocks (a 512 x 512 grey picture), and the headers of 64 scans
// come on top, so tiny pictures have room for their scans too.
constexpr uint64_t kPassWork = kRefineBlockWork + 64;
constexpr int kMaxPasses = 12;
constexpr uint64_t kMinBudgetBlocks = 4096;
constexpr uint64_t kFreeScanHeaders = 64;

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  uint64_t coefficient_bytes;  // what the header says the scans need, for the message
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (cinfo->err->msg_code == JERR_NO_BACKING_STORE)
    std::snprintf(manager->text, sizeof manager->text,
                  "decoding needs more memory than its coefficients (%llu MiB) and the work area "
                  "(%zu MiB)",
                  static_cast<unsigned long long>(manager->coefficient_bytes >> 20),
                  kWorkAreaBytes >> 20);
  else
    (*cinfo->err->format_message)(cinfo, manager->text);
  longjmp(manager->jump, 1);
}

// Warnings print nothing. Data that ends early is truncation, whether the file itself ends
// (libjpeg then supplies an end marker) or a marker turns up inside a scan's data, as when a cut
// file has an end marker put back: either way the rest of the picture would be made up (grey).
// The other warnings leave the picture as the file gives it and are taken as they come from real
// cameras and editors: extraneous bytes before a marker, a restart marker out of turn, a bad
// Huffman code in a damaged block, an inconsistent progression, an unknown JFIF revision or
// Adobe transform, a damaged ICC marker.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(manager->text, sizeof manager->text, "%s", TR("file is truncated"));
    longjmp(manager->jump, 1);
  }
  cinfo->err->num_warnings++;
}

// The decoding work of the scans so far against the picture's budget.
struct WorkBudget {
  jpeg_progress_mgr base;
  ErrorManager* errors;
  uint64_t budget, spent;
  int scans_counted;
};

uint64_t PaddedBlocks(const jpeg_component_info& c) {
  const auto up = [](uint64_t n, uint64_t m) { return m ? (n + m - 1) / m * m : n; };
  return up(c.width_in_blocks, uint64_t(c.h_samp_factor)) *
         up(c.height_in_blocks, uint64_t(c.v_samp_factor));
}

uint64_t ScanWork(const jpeg_decompress_struct& d) {
  uint64_t blocks = 0;
  for (int i = 0; i < d.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
    if (d.cur_comp_info[i]) blocks += PaddedBlocks(*d.cur_comp_info[i]);
  const bool refine = d.progressive_mode && d.Ss > 0 && d.Ah > 0;
  const uint64_t band = uint64_t(d.Se >= d.Ss ? d.Se - d.Ss + 1 : 0);
  return kScanWork + blocks * (refine ? kRefineBlockWork + band : kVisitBlockWork);
}

// Called before each step of gathering the scans; a scan whose header has just been read is
// counted, and refused, before any of its data is decoded.
void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* work = reinterpret_cast<WorkBudget*>(cinfo->progress);
  if (d->input_scan_number <= work->scans_counted) return;
  work->scans_counted = d->input_scan_number;
  work->spent += ScanWork(*d);
  if (work->spent > work->budget) {
    std::snprintf(work->errors->text, sizeof work->errors->text,
                  "scan %d would take the decoding work past %d passes over the picture's "
                  "coefficients (a real file needs about 3)",
                  d->input_scan_number, kMaxPasses);
    longjmp(work->errors->jump, 1);
  }
}

// Adobe's writers store the channels inverted (255 = no ink), others plainly.
void CmykToColour(uint32_t* row, int width, bool inverted) {
  auto* bytes = reinterpret_cast<const uint8_t*>(row);
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = bytes + size_t(x) * 4;
    uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    const uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (y * k + 127) / 255;
    row[x] = 0xFF000000u | r << 16 | g << 8 | b;
  }
}

// The claimed size against the limit and against the bytes that are to hold it.
bool CheckClaimedSize(const jpeg_decompress_struct& cinfo, size_t size, DecodeError* error) {
  const int width = int(cinfo.image_width), height = int(cinfo.image_height);
  if (!CheckPictureSize("JPEG", uint64_t(width), uint64_t(height), error)) return false;
  const uint64_t texels = uint64_t(width) * uint64_t(height);
  const uint64_t per_byte = cinfo.arith_code ? kMaxTexelsPerByteArith : kMaxTexelsPerByte;
  if (texels > kFreeTexels && texels / per_byte > size)
    return Fail(error, TR("JPEG: header claims %d x %d, more than %zu bytes can hold"), width, height,
                size);
  return true;
}

// Texels come out as B, G, R, A bytes: 0xAARRGGBB in memory, alpha 0xFF. Four-channel
// (CMYK, YCCK) files come out as C, M, Y, K bytes and are turned into colour in place; the
// answer says whether they are.
bool ChooseOutput(jpeg_decompress_struct* cinfo) {
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  cinfo->dct_method = JDCT_ISLOW;
  return cmyk;
}

// What the decode of a header will hold and do, worked out before libjpeg allocates anything.
struct Plan {
  uint64_t coefficient_bytes;  // the coefficients of a file of several scans; 0 for one scan
  uint64_t work_budget;        // what its scans may spend, as OnProgress counts
  int scale;                   // the reduction decoded: 1, 2, 4 or 8
};

// libjpeg's own memory: row buffers within the work area and, for a file of several scans, the
// coefficients of the whole picture, which even a reduced decode keeps. Those are worked out
// here as libjpeg will ask for them; a picture whose coefficients and texture together would
// take more than the pixel limit allows is refused. A picture of twice the texture's size or
// more is decoded at a reduced scale, the cheapest reduction there is; the stretcher does the
// rest.
bool PlanDecode(const jpeg_decompress_struct& cinfo, const Decode& decode, Plan* plan, DecodeError* error) {
  const int width = int(cinfo.image_width), height = int(cinfo.image_height);
  const int texture_w = decode.Side(width), texture_h = decode.Side(height);
  const uint64_t max_texture_bytes = decode.sink->own_size ? kMaxOwnSizeTextureBytes : kMaxTextureBytes;
  uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c) blocks += PaddedBlocks(cinfo.comp_info[c]);
  const bool multi_scan = cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
  const uint64_t coefficient_bytes = multi_scan ? blocks * kCoefficientBytesPerBlock : 0;
  const uint64_t texture_bytes = uint64_t(texture_w) * uint64_t(texture_h) * 4;
  constexpr uint64_t kMiB = uint64_t(1) << 20;
  if (texture_bytes + coefficient_bytes + kWorkAreaBytes >
      max_texture_bytes + kMaxCoefficientBytes + kWorkAreaBytes)
    return Fail(error,
                TR("JPEG: picture of %d x %d in %d channels needs %llu MiB of coefficients beside its "
                "%llu MiB texture, more than the %llu MiB the pixel limit allows"),
                width, height, cinfo.num_components,
                static_cast<unsigned long long>((coefficient_bytes + kMiB - 1) / kMiB),
                static_cast<unsigned long long>(texture_bytes / kMiB),
                static_cast<unsigned long long>((max_texture_bytes + kMaxCoefficientBytes) / kMiB));
  plan->coefficient_bytes = coefficient_bytes;
  plan->work_budget = uint64_t(kMaxPasses) * kPassWork * std::max(blocks, kMinBudgetBlocks) +
                      kFreeScanHeaders * kScanWork;
  plan->scale = 1;
  while (plan->scale < 8 && width / (plan->scale * 2) >= texture_w &&
         height / (plan->scale * 2) >= texture_h)
    plan->scale *= 2;
  return true;
}

}  // namespace

// Every call into libjpeg is made here, in the frame that called setjmp, so an error's longjmp
// comes back to a live frame and skips nothing but libjpeg's own; the steps named above only
// read the header libjpeg filled in or write its settings, and never call into it.
bool DecodeJpeg(const uint8_t* bytes, size_t size, Decode* decode) {
  // Everything the longjmp may come back to lives in this record, so no local is left
  // indeterminate by the jump.
  struct State {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    WorkBudget progress;
    Plan plan;
  };
  static thread_local State s;
  std::memset(&s, 0, sizeof s);
  State* volatile state = &s;

  s.cinfo.err = jpeg_std_error(&s.errors.base);
  s.errors.base.error_exit = OnError;
  s.errors.base.emit_message = OnMessage;
  if (setjmp(s.errors.jump)) {
    jpeg_destroy_decompress(&state->cinfo);
    return Fail(decode->error, "JPEG: %s", state->errors.text);
  }
  jpeg_create_decompress(&s.cinfo);
  s.progress.base.progress_monitor = OnProgress;
  s.progress.errors = &s.errors;
  s.cinfo.progress = &s.progress.base;
  jpeg_mem_src(&s.cinfo, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&s.cinfo, TRUE);

  if (!CheckClaimedSize(s.cinfo, size, decode->error)) {
    jpeg_destroy_decompress(&s.cinfo);
    return false;
  }
  const bool cmyk = ChooseOutput(&s.cinfo);
  if (!PlanDecode(s.cinfo, *decode, &s.plan, decode->error)) {
    jpeg_destroy_decompress(&s.cinfo);
    return false;
  }
  // libjpeg has no backing store, so the limit given it is exactly what it may use.
  s.cinfo.mem->max_memory_to_use = long(kWorkAreaBytes + s.plan.coefficient_bytes);
  s.errors.coefficient_bytes = s.plan.coefficient_bytes;
  s.progress.budget = s.plan.work_budget;
  s.cinfo.scale_num = 1;
  s.cinfo.scale_denom = unsigned(s.plan.scale);
  jpeg_start_decompress(&s.cinfo);

  // The texture keeps the picture's own size as its source size, whatever scale was decoded.
  if (!decode->Begin(FileKind::kJpeg, int(s.cinfo.image_width), int(s.cinfo.image_height), false,
                     int(s.cinfo.output_width), int(s.cinfo.output_height))) {
    jpeg_destroy_decompress(&s.cinfo);
    return false;
  }
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(decode->stretcher->RowBuffer());
    if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1) {
      jpeg_destroy_decompress(&s.cinfo);
      return Fail(decode->error, TR("JPEG: file is truncated"));
    }
    if (cmyk) CmykToColour(decode->stretcher->RowBuffer(), int(s.cinfo.output_width),
                           s.cinfo.saw_Adobe_marker != 0);
    decode->stretcher->PushRow();
  }
  // Every row is in; whatever follows the last scan (a missing end marker, say) is not read.
  jpeg_destroy_decompress(&s.cinfo);
  return true;
}

}  // namespace image::detail
