// The C interface over the codec and the file methods: argument checks, limits, callbacks, the
// translation of Status into vexlor_status and of each failure into the context's message.
#include "vexlor/vexlor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/file_io.h"
#include "base/limits.h"
#include "base/random_access_input.h"
#include "base/report.h"
#include "base/status.h"
#include "codec/codec_engine.h"
#include "codec/stream_format.h"
#include "codec/streamed_file.h"
#include "codec/streamed_layout.h"
#include "codec/tile_layout.h"
#include "codec/window_decoder.h"
#include "codec/window_file.h"
#include "formats/file_methods.h"
#include "formats/loaded_image.h"
#include "formats/messages.h"
#include "lib/format_codes.h"
#include "lib/inspection.h"
#include "stripfile/geotiff_record.h"
#include "stripfile/strip_image_file.h"

// The handle a caller holds for an open compressed file or stream. openReader creates it around an
// opened decoder, and vexlor_reader_close deletes it. Every reader entry point reaches the picture
// through this decoder.
struct vexlor_reader {
  vexlor::WindowDecoder decoder;
};

// The state every entry point shares. The settings here stay until the caller changes them.
// lastError is cleared at the start of each guarded call and set by fail, so it always describes
// the most recent guarded call.
struct vexlor_context {
  // Passed unchanged to the codec, the decoder and the file jobs. Only vexlor_set_threads changes
  // it.
  unsigned threads = 0;
  // Starts at kDefaultLimits. vexlor_set_limits replaces all four fields at once and refuses a
  // zero in any of them.
  vexlor::ImageLimits limits = vexlor::kDefaultLimits;
  // Called through ContextReporter::progress during file jobs. A nonzero answer makes the reporter
  // report itself cancelled.
  vexlor_progress_fn progress = nullptr;
  void* progressUser = nullptr;
  // Used by ContextReporter::say. While it is null, alerts, lines and warnings are dropped.
  vexlor_message_fn message = nullptr;
  void* messageUser = nullptr;
  // The text vexlor_last_error hands out. Its c_str pointer stays usable only until the string is
  // next cleared or assigned, which is the next guarded call on this context.
  std::string lastError;
};

namespace vexlor {
namespace {

// Maps each codec status one to one onto the public codes.
vexlor_status toPublic(StatusCode code) {
  switch (code) {
    case StatusCode::kOk: return VEXLOR_OK;
    case StatusCode::kCorrupt: return VEXLOR_ERROR_CORRUPT;
    case StatusCode::kUnsupported: return VEXLOR_ERROR_UNSUPPORTED;
    case StatusCode::kOutOfMemory: return VEXLOR_ERROR_OUT_OF_MEMORY;
    case StatusCode::kIo: return VEXLOR_ERROR_IO;
    case StatusCode::kTooSmall: return VEXLOR_ERROR_BUFFER_TOO_SMALL;
    case StatusCode::kInvalidArgument: return VEXLOR_ERROR_INVALID_ARGUMENT;
    case StatusCode::kCancelled: return VEXLOR_ERROR_CANCELLED;
    case StatusCode::kLimit: return VEXLOR_ERROR_LIMIT;
  }
  // Reached only for a value outside the enumerators, which is then reported as corrupt input.
  return VEXLOR_ERROR_CORRUPT;
}

// What a caller's callback answered: anything but 0 stops the call.
Status callerAnswer(int answer) {
  // For example, a callback that returns 1 gives Cancelled, which toPublic turns into
  // VEXLOR_ERROR_CANCELLED with this text after the operation's name.
  return answer == 0 ? Status::Ok() : Cancelled("stopped at the caller's request");
}

// For the interface's own checks: the message is stored as given and the code is returned
// untouched.
vexlor_status fail(vexlor_context* c, vexlor_status code, std::string_view what) {
  c->lastError.assign(what);
  return code;
}

// The message names the operation and, where it helps, the file; then the component's reason.
vexlor_status fail(vexlor_context* c, const Status& s, std::string_view what) {
  // A success returns OK and leaves the message empty, because guarded cleared it. That lets every
  // component call be wrapped in fail, such as "compression: <reason>".
  if (s.ok()) return VEXLOR_OK;
  c->lastError.assign(what);
  c->lastError += ": ";
  c->lastError += s.message();
  return toPublic(s.code());
}

// A refusal of the caller's arguments, worded by the component that made the rule.
vexlor_status fail(vexlor_context* c, const Status& s) {
  // Same as the overload above, but without a prefix.
  if (s.ok()) return VEXLOR_OK;
  c->lastError.assign(s.message());
  return toPublic(s.code());
}

// Runs an entry point's body with the context's message cleared; memory exhaustion inside
// becomes a status, since nothing may unwind into a C caller.
template <class Body>
vexlor_status guarded(vexlor_context* c, Body&& body) {
  // Without a context there is nowhere to put a message, so only the code comes back.
  if (c == nullptr) return VEXLOR_ERROR_INVALID_ARGUMENT;
  // Clearing first means a successful call leaves an empty message rather than an earlier
  // failure's.
  c->lastError.clear();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // An allocation failure anywhere in the body, including inside the codec, becomes
    // VEXLOR_ERROR_OUT_OF_MEMORY instead of an exception crossing the C boundary.
    return fail(c, VEXLOR_ERROR_OUT_OF_MEMORY, "out of memory");
  } catch (...) {
    // Any other exception is also reported as out of memory, with its own message.
    return fail(c, VEXLOR_ERROR_OUT_OF_MEMORY, "internal failure");
  }
}

// The comparisons are written so that NaN fails them. Quality may be anything from 0 to 10
// inclusive. A ratio must be at least 1 and finite, so infinity is refused. Any other mode value
// is refused.
vexlor_status checkRate(vexlor_context* c, vexlor_rate_mode mode, float value) {
  if (mode == VEXLOR_BY_QUALITY) {
    if (!(value >= 0.0f && value <= 10.0f)) return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT, "quality must lie between 0 and 10");
    return VEXLOR_OK;
  }
  if (mode == VEXLOR_BY_RATIO) {
    if (!(value >= 1.0f && std::isfinite(value))) return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT, "ratio must be at least 1");
    return VEXLOR_OK;
  }
  return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT, "unknown rate mode");
}

// Tiles a width x height image is cut into, as the engine cuts it; nothing when a stream
// could not hold them.
std::optional<uint64_t> entryCount(uint32_t width, uint32_t height, uint32_t bands) {
  // Invalid geometry gives no count here. checkGeometry gives those cases their own messages
  // first.
  if (width == 0 || height == 0 || (bands != 1 && bands != 3)) return std::nullopt;
  // A side shorter than the nominal tile size becomes a single tile of that length.
  const uint32_t tw = std::min(width, kNominalTileSize), th = std::min(height, kNominalTileSize);
  // Integer division counts whole tiles per axis. For example, a width of 2.5 nominal tiles gives
  // 2 columns, a height under one tile gives 1 row, and 3 bands make 2 × 1 × 3 = 6 entries. The
  // product is taken in 64 bits.
  const uint64_t entries = uint64_t{width / tw} * (height / th) * bands;
  // A count beyond what the stream's directory can hold makes the image uncodable.
  if (entries > kMaxStreamEntries) return std::nullopt;
  return entries;
}

// Bytes per sample no tile payload exceeds: nine bit planes of significance and sign decisions
// through the MQ coders plus the raw refinement bits stay well under it.
constexpr uint64_t kBoundBytesPerSample = 4;
// Per tile record: its marker, the payload's fixed fields, the segments' terminators and the
// coarsest band's samples beyond the per-sample share.
constexpr uint64_t kBoundBytesPerRecord = 2 + kPayloadHeaderBytes + 4 + 2 + 64;

// The bound is the header, plus each entry's directory slot and record overhead, plus 4 bytes for
// each sample. For example, a 100 × 100 single-band image with one entry gives StreamHeader::kSize
// + TileDirEntry::kSize + kBoundBytesPerRecord + 40000. Widening width first keeps the product out
// of 32-bit arithmetic.
uint64_t streamBound(uint32_t width, uint32_t height, uint32_t bands, uint64_t entries) {
  return StreamHeader::kSize + entries * (TileDirEntry::kSize + kBoundBytesPerRecord) +
         uint64_t{width} * height * bands * kBoundBytesPerSample;
}

// The image's size and bands against the codec and the context's limits.
vexlor_status checkGeometry(vexlor_context* c, uint32_t width, uint32_t height, uint32_t bands) {
  // The checks run in order: argument errors first, then the context's limits
  // (VEXLOR_ERROR_LIMIT), then what the stream format cannot hold (VEXLOR_ERROR_UNSUPPORTED). A
  // caller can tell the three apart by code.
  if (width == 0 || height == 0) return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT, "image has no pixels");
  if (bands != 1 && bands != 3) return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT, "bands must be 1 or 3");
  if (!c->limits.fits(width, height, bands))
    return fail(c, VEXLOR_ERROR_LIMIT, "image is larger than the context's limits allow");
  if (!entryCount(width, height, bands))
    return fail(c, VEXLOR_ERROR_UNSUPPORTED, "image has more tiles than a stream can hold");
  return VEXLOR_OK;
}

// On success, rowBytes holds the packed row length, width × bands, for compressInto's copies.
vexlor_status checkImage(vexlor_context* c, const vexlor_image* image, size_t* rowBytes) {
  if (image == nullptr || image->pixels == nullptr) return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT, "no image given");
  if (const vexlor_status s = checkGeometry(c, image->width, image->height, image->bands); s != VEXLOR_OK) return s;
  // Computed in 64 bits so that width × bands cannot wrap.
  const uint64_t row = uint64_t{image->width} * image->bands;
  // A stride of 0 means the rows are packed.
  const uint64_t stride = image->stride == 0 ? row : image->stride;
  if (stride < row) return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT, "stride is shorter than a row");
  // Every row but the last needs a full stride, and the last needs only its row bytes. For
  // example, width 10, 3 bands, stride 32 and height 4 need 30 + 3 × 32 = 126 bytes. A size of 125
  // gives 95 / 32 = 2, which is below 3 and refused. Dividing instead of multiplying avoids
  // overflow, and height − 1 cannot wrap because checkGeometry refused a zero height.
  if (image->size < row || (image->size - row) / stride < image->height - 1)
    return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT, "the pixel buffer is smaller than the image");
  *rowBytes = static_cast<size_t>(row);
  return VEXLOR_OK;
}

// rows, when given, is asked for the image's rows as the coding reaches them (see
// vexlor_compress_rows). Rows apart are copied into the rows the coder lends, a tile row at a
// time, rather than packed into a copy of the whole image.
vexlor_status compressInto(vexlor_context* c, const vexlor_image* image, vexlor_rate_mode mode, float value,
                           std::span<uint8_t> out, size_t* outSize, vexlor_fill_fn rows = nullptr,
                           void* user = nullptr) {
  // The image and the rate are both checked before the engine is touched, so a refusal writes
  // nothing to out.
  size_t rowBytes = 0;
  if (const vexlor_status s = checkImage(c, image, &rowBytes); s != VEXLOR_OK) return s;
  if (const vexlor_status s = checkRate(c, mode, value); s != VEXLOR_OK) return s;
  const bool byQuality = mode == VEXLOR_BY_QUALITY;
  const size_t stride = image->stride == 0 ? rowBytes : image->stride;
  // With no rows callback, every request succeeds at once. With one, the caller's nonzero answer
  // becomes a cancellation.
  auto asked = [&](uint32_t first, uint32_t count) {
    return rows == nullptr ? Status::Ok() : callerAnswer(rows(user, first, count));
  };
  Status s;
  // Packed rows are coded straight from the caller's pixels with no copy.
  if (stride == rowBytes) {
    FillRows fill;
    // The fill is left empty when there is no callback, so the engine asks for nothing.
    if (rows != nullptr) fill = asked;
    // Bits per pixel are 8 per band.
    s = compressImage({image->pixels, rowBytes * image->height}, image->height, image->width, 8 * image->bands,
                      image->bands, out, outSize, value, byQuality, c->threads, fill);
  } else {
    // With padded rows, the engine lends rows of its own stride, and this lambda copies each tile
    // row's rows into them.
    s = compressLentRows(image->height, image->width, 8 * image->bands, image->bands, out, outSize, value, byQuality,
                         c->threads, [&](uint32_t first, uint32_t count, std::span<uint8_t> lent, size_t lentStride) {
                           // The caller is told first, so the rows it fills in response are
                           // already present when they are copied.
                           VEXLOR_RETURN_IF_ERROR(asked(first, count));
                           for (uint32_t y = 0; y < count; ++y)
                             std::memcpy(lent.data() + y * lentStride, image->pixels + (first + y) * stride, rowBytes);
                           return Status::Ok();
                         });
  }
  return fail(c, s, "compression");
}

// vexlor_compress_lent and vexlor_compress_lent_to: the caller's fill writes each tile row's
// rows into the rows lent to it; the stream goes into out, or to write when it is given.
vexlor_status compressLent(vexlor_context* c, uint32_t width, uint32_t height, uint32_t bands, vexlor_rate_mode mode,
                           float value, std::span<uint8_t> out, size_t* outSize, vexlor_lent_fill_fn rows,
                           vexlor_write_fn write, void* user) {
  if (const vexlor_status s = checkGeometry(c, width, height, bands); s != VEXLOR_OK) return s;
  if (const vexlor_status s = checkRate(c, mode, value); s != VEXLOR_OK) return s;
  // Hands the caller the engine's lent rows and their stride directly, so the caller writes pixels
  // in place.
  const FillLentRows fill = [&](uint32_t first, uint32_t count, std::span<uint8_t> lent, size_t stride) {
    return callerAnswer(rows(user, first, count, lent.data(), stride));
  };
  const bool byQuality = mode == VEXLOR_BY_QUALITY;
  // Without a write callback, the stream is built in out, and its capacity must suffice.
  if (write == nullptr) {
    return fail(c,
                compressLentRows(height, width, 8 * bands, bands, out, outSize, value, byQuality, c->threads, fill),
                "compression");
  }
  // With a write callback, the stream leaves in pieces, each tagged with its offset. outSize then
  // receives the total length.
  const WriteStream sink = [&](size_t offset, std::span<const uint8_t> bytes) {
    return callerAnswer(write(user, offset, bytes.data(), bytes.size()));
  };
  return fail(c, compressLentRows(height, width, 8 * bands, bands, value, byQuality, c->threads, fill, sink, outSize),
              "compression");
}

vexlor_status readLayout(vexlor_context* c, const uint8_t* stream, size_t size, StreamLayout* layout) {
  // A null pointer is refused here. The size itself, even 0, is judged by readStreamLayout.
  if (stream == nullptr) return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT, "no stream given");
  return fail(c, readStreamLayout({stream, size}, layout), "stream");
}

// Copies the header's fields into the public structure. Bands come from the colour flag, and
// lossless is the inverse of lossy.
void fillInfo(const StreamLayout& l, vexlor_stream_info* info) {
  const StreamHeader& h = l.header;
  info->width = h.width;
  info->height = h.height;
  info->bands = h.colour ? 3 : 1;
  info->lossless = h.lossy ? 0 : 1;
  info->tile_rows = h.tileRows;
  info->entries_per_row = h.entriesPerRow;
  info->entry_count = h.entryCount;
  info->pixel_count = h.pixelCount;
  info->stream_length = l.streamLength;
  // image_size is the packed decoded size, computed in 64 bits. For example, a 1000 × 500 colour
  // image gives 1,500,000 bytes.
  info->image_size = static_cast<size_t>(uint64_t{h.width} * h.height * info->bands);
}

// Brace initialisation fills vexlor_tile_entry in declaration order, so this list must follow that
// order.
vexlor_tile_entry publicEntry(const TileDirEntry& e) {
  return {e.index, e.tileRow, e.column, e.x, e.y, e.tileWidth, e.tileHeight, e.bitsPerPixel, e.offset, e.size};
}

// Header checks before decoding: the decoded image must lie inside the limits.
vexlor_status readForDecoding(vexlor_context* c, const uint8_t* stream, size_t size, vexlor_stream_info* info) {
  StreamLayout layout;
  if (const vexlor_status s = readLayout(c, stream, size, &layout); s != VEXLOR_OK) return s;
  const uint32_t bands = layout.header.colour ? 3 : 1;
  // The limits are applied to the header's dimensions before any pixel buffer exists, so an
  // oversized stream is refused without allocating.
  if (!c->limits.fits(layout.header.width, layout.header.height, bands))
    return fail(c, VEXLOR_ERROR_LIMIT, "the stream's image is larger than the context's limits allow");
  fillInfo(layout, info);
  return VEXLOR_OK;
}

// vexlor_decompress's work; rows, when given, is told of each band of rows once it is in pixels.
vexlor_status decompressInto(vexlor_context* context, const uint8_t* stream, size_t size, uint8_t* pixels,
                             size_t stride, size_t capacity, vexlor_rows_fn rows, void* user) {
  // The buffer is checked before the stream is read, so a null buffer is refused even for a bad
  // stream.
  if (pixels == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no output buffer given");
  vexlor_stream_info info{};
  if (const vexlor_status s = readForDecoding(context, stream, size, &info); s != VEXLOR_OK) return s;
  const size_t rowBytes = size_t{info.width} * info.bands;
  if (stride == 0) stride = rowBytes;
  if (stride < rowBytes) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "stride is shorter than a row");
  // The same room rule as checkImage, reported as VEXLOR_ERROR_BUFFER_TOO_SMALL. The height > 0
  // test keeps height − 1 from wrapping.
  if (info.height > 0 && (capacity < rowBytes || (capacity - rowBytes) / stride < info.height - 1))
    return fail(context, VEXLOR_ERROR_BUFFER_TOO_SMALL, "the output buffer is smaller than the image");
  // Used only when rows is non-null. Both call paths pass nullptr in its place otherwise.
  const RowsDone tell = [&](uint32_t first, uint32_t count) {
    return callerAnswer(rows(user, first, count));
  };
  // Packed output is decoded straight into the caller's buffer.
  if (stride == rowBytes)
    return fail(context,
                decompressStream({stream, size}, {pixels, capacity}, context->threads, rows ? tell : nullptr),
                "decompression");
  // Padded output is decoded into a packed temporary of the whole image, then spread to the
  // caller's stride.
  std::vector<uint8_t> packed(info.image_size);
  auto copy = [&](uint32_t first, uint32_t count) {
    // Row y moves from y × rowBytes in the temporary to y × stride in the caller's buffer.
    for (uint32_t y = first; y < first + count; ++y)
      std::memcpy(pixels + y * stride, packed.data() + y * rowBytes, rowBytes);
  };
  // Rows handed on go to their stride as they come; otherwise all of them once all are done.
  const RowsDone copyAndTell = [&](uint32_t first, uint32_t count) {
    copy(first, count);
    return tell(first, count);
  };
  if (const vexlor_status s = fail(
          context, decompressStream({stream, size}, packed, context->threads, rows ? copyAndTell : nullptr),
          "decompression");
      s != VEXLOR_OK)
    return s;
  // Without a callback, nothing was copied during decoding, so all rows move now.
  if (!rows) copy(0, info.height);
  return VEXLOR_OK;
}

// Closes a C stream when it goes.
struct FileCloser {
  // Lets File close the stream on every return path of the functions that open one.
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Wraps a path in single quotes for messages, as in 'a.vxl'.
std::string quoted(const char* path) { return std::string("'") + path + "'"; }

vexlor_status detect(vexlor_context* c, const char* path, SourceFormat* out) {
  // The file is opened only to read its first bytes. It is closed when detect returns.
  const File f(std::fopen(path, "rb"));
  if (!f) return fail(c, VEXLOR_ERROR_IO, quoted(path) + ": cannot open file");
  uint8_t head[kSniffBytes] = {};
  // A file shorter than kSniffBytes passes only the bytes read. An empty file passes none, so the
  // decision falls to the name.
  const size_t got = std::fread(head, 1, sizeof head, f.get());
  // The content decides first. The file name is consulted only when the content names no format.
  std::optional<SourceFormat> format = sourceFormatFromContent({head, got});
  if (!format) format = sourceFormatFromName(path);
  if (!format) return fail(c, VEXLOR_ERROR_UNSUPPORTED, quoted(path) + ": not an image format this library reads");
  *out = *format;
  return VEXLOR_OK;
}

// The host's callbacks behind the component's reporting and progress interfaces.
class ContextReporter final : public Reporter, public ProgressObserver {
 public:
  // Keeps a reference to the context. Every reporter here is a local of an entry point, so the
  // context outlives it.
  explicit ContextReporter(const vexlor_context& c) : c_(c) {}

  // An alert carries its caption as the message's title.
  void messageBox(std::string_view text, std::string_view caption) override {
    say(VEXLOR_MESSAGE_ALERT, std::string(caption), std::string(text));
  }
  // Trailing line ends are stripped, so "done\r\n" reaches the host as "done". A text made only of
  // line ends sends nothing.
  void print(std::string_view text) override {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!text.empty()) say(VEXLOR_MESSAGE_LINE, std::string(), std::string(text));
  }
  // Warnings carry no title.
  void warning(std::string_view text) override { say(VEXLOR_MESSAGE_WARNING, std::string(), std::string(text)); }
  // The file paths' own account of a failure ("cannot write 'a.vxl': No space left on device")
  // becomes the call's message.
  void explain(std::string_view text) override {
    // Only the first explanation is kept. Later ones cannot replace the account of the first
    // failure.
    if (explained_.empty()) explained_.assign(text);
  }
  // Progress reaches the host from the tile rows; the reporter's own progress stays quiet.
  using Reporter::progress;
  // Once the host answers nonzero, stop_ stays set and the callback is not called again.
  void progress(uint32_t done, uint32_t total) override {
    if (c_.progress != nullptr && !stop_) stop_ = c_.progress(c_.progressUser, done, total) != 0;
  }
  // File jobs poll this to stop after the host asks.
  bool cancelled() const override { return stop_; }

  // fail(), with the explanation the file paths gave in place of the bare reason.
  vexlor_status fail(vexlor_context* c, const Status& s, std::string_view what) const {
    // The usual message is written first. It is then replaced with the operation's name and the
    // explanation, except on success or cancellation, where the host's request is the reason.
    const vexlor_status code = vexlor::fail(c, s, what);
    if (code != VEXLOR_OK && code != VEXLOR_ERROR_CANCELLED && !explained_.empty())
      c->lastError = std::string(what) + ": " + explained_;
    return code;
  }

 private:
  // Strings are passed as C strings that live only for the duration of the callback.
  void say(vexlor_message_kind kind, const std::string& title, const std::string& text) {
    if (c_.message != nullptr) c_.message(c_.messageUser, kind, title.c_str(), text.c_str());
  }

  const vexlor_context& c_;
  // Set by the first nonzero progress answer and never cleared.
  bool stop_ = false;
  // Empty until explain is called.
  std::string explained_;
};

// Blocks handed to callers, who free them with vexlor_free. Images and streams of several
// megabytes get large pages (see allocateLarge).
template <class T>
T* allocateFor(size_t count) {
  // Every block from here is released with std::free, through vexlor_free or the unique_ptr
  // deleters in this file.
  return reinterpret_cast<T*>(allocateLarge(count * sizeof(T)));
}

// ---- Readers ----

// The caller's input behind the reader's random access.
class CallbackInput final : public RandomAccessInput {
 public:
  // Copies the caller's vexlor_input, so the structure itself may go once the reader is open. Its
  // user pointer and read function must stay usable.
  explicit CallbackInput(const vexlor_input& input) : input_(input) {}
  // The reported size is the caller's declared size. Every read is checked against it.
  uint64_t size() const override { return input_.size; }
  Status readAt(uint64_t offset, std::span<uint8_t> out) override {
    // An empty read succeeds without calling the host.
    if (out.empty()) return Status::Ok();
    // Written to avoid computing offset + size. For example, a size of 100, an offset of 90 and 20
    // bytes wanted gives 20 > 10, which is refused.
    if (offset > input_.size || out.size() > input_.size - offset)
      return IoError("read past the end of the compressed data");
    // Any nonzero answer from the host's read is an I/O failure.
    if (input_.read(input_.user, offset, out.data(), out.size()) != 0) return IoError("cannot read the compressed data");
    return Status::Ok();
  }

 private:
  vexlor_input input_;
};

// For example, x 0, y 0 and a 64 × 64 window give "the window 0,0,64,64".
std::string windowText(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  return "the window " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
         std::to_string(height);
}

// The decoder's rule for a window of the picture, in the caller's numbers.
vexlor_status checkWindow(vexlor_context* c, const CompressedImageInfo& info, uint32_t x, uint32_t y, uint32_t width,
                          uint32_t height) {
  // The window is judged against the source's width and height, naming the caller's own numbers in
  // each refusal.
  switch (windowFit(x, y, width, height, info.sourceWidth, info.height)) {
    case WindowFit::kInside: break;
    case WindowFit::kEmpty:
      return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT, windowText(x, y, width, height) + " is empty");
    case WindowFit::kPastEdge:
      return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT,
                  windowText(x, y, width, height) + " reaches past the edge of the " +
                      std::to_string(info.sourceWidth) + " x " + std::to_string(info.height) + " picture");
  }
  return VEXLOR_OK;
}

// A bare stream names no source. A streamed file is BMP when its source kind says so and TIFF
// otherwise. A whole image maps its header's source format, and an unknown code gives
// VEXLOR_FORMAT_UNKNOWN.
vexlor_format readerSourceFormat(const CompressedImageInfo& info) {
  switch (info.form) {
    case CompressedForm::kBareStream: return VEXLOR_FORMAT_UNKNOWN;
    case CompressedForm::kStreamed: return info.sourceKind == kKindBmp ? VEXLOR_FORMAT_BMP : VEXLOR_FORMAT_TIFF;
    case CompressedForm::kWholeImage: break;
  }
  const std::optional<SourceFormat> format = wholeImageFormat(info.sourceFormat);
  return format ? publicFormat(*format) : VEXLOR_FORMAT_UNKNOWN;
}

// Streamed files of 1- to 8-bit pixels keep a palette after the source's bitmap header.
uint32_t paletteEntries(const WindowDecoder& d) {
  const CompressedImageInfo& info = d.info();
  // Only streamed files of at most 8 bits per pixel can have a palette.
  if (info.form != CompressedForm::kStreamed || info.bitsPerPixel > 8) return 0;
  const uint32_t entries = bitmapPaletteEntries(info.bitsPerPixel);
  // The header block must reach past the bitmap header by 4 bytes per entry, and otherwise no
  // palette is reported. vexlor_reader_palette reads exactly those bytes, so this test keeps its
  // reads inside the block.
  return d.headerBlock().size() >= kBitmapHeaderBytes + 4 * size_t{entries} ? entries : 0;
}

// The GeoTIFF record of a georeferenced source.
Status readGeoreferencing(const WindowDecoder& d, GeoTiffRecord* record) {
  const CompressedImageInfo& info = d.info();
  // Only streamed files whose source kind is GeoTIFF carry the record. Every other file is refused
  // as unsupported.
  if (info.form != CompressedForm::kStreamed || info.sourceKind != kKindGeoTiff)
    return Unsupported("the image is not georeferenced");
  return readGeoRecord(info.bitsPerPixel, d.headerBlock(), record);
}

// A one-pixel georeferenced TIFF of the record, written by the TIFF writer into memory.
Status georeferencedTiff(const WindowDecoder& d, Reporter& reporter, std::vector<uint8_t>* bytes) {
  const CompressedImageInfo& info = d.info();
  GeoTiffRecord record;
  VEXLOR_RETURN_IF_ERROR(readGeoreferencing(d, &record));
  ImageHeaderBlock header;
  // The source's header block is trimmed to a one-pixel window at the origin, matching the
  // one-pixel image written below.
  VEXLOR_RETURN_IF_ERROR(windowHeaderBlock(info, d.headerBlock(), PictureWindow{0, 0, 1, 1}, &header));
  StripImageInfo one;
  one.kind = info.sourceKind;
  one.width = one.height = 1;
  one.bitsPerPixel = static_cast<uint8_t>(info.bitsPerPixel);
  // 24 bits per pixel means three samples. Every other depth means one.
  one.samplesPerPixel = info.bitsPerPixel == 24 ? 3 : 1;
  one.headerBlockLength = static_cast<uint16_t>(d.headerBlock().size());
  one.rowStride = static_cast<uint32_t>(stripRowStride(info.bitsPerPixel, 1));
  // The TIFF writer goes back to the file's head when it finishes, so it writes to a file.
  const File f(std::tmpfile());
  if (!f) return IoError("cannot create a temporary file for the TIFF");
  StripImageFile writer(reporter);
  // The single pixel is all zeros. Only the georeferencing matters.
  const std::array<uint8_t, 4> row{};
  VEXLOR_RETURN_IF_ERROR(writer.WriteHeader(f.get(), one, kKindGeoTiff, header));
  // Writes row 0, the image's only row.
  VEXLOR_RETURN_IF_ERROR(writer.WriteRows(f.get(), one, kKindGeoTiff, 0, 1, row));
  std::unique_ptr<RandomAccessInput> written;
  // Reads the finished temporary file back through the file input, so its size and bytes can be
  // copied out. The file is closed when File goes at return.
  VEXLOR_RETURN_IF_ERROR(borrowFileInput(f.get(), &written));
  bytes->resize(static_cast<size_t>(written->size()));
  return written->readAt(0, *bytes);
}

vexlor_status openReader(vexlor_context* c, vexlor_reader** reader, const std::string& what,
                         const std::function<Status(WindowDecoder&)>& open) {
  // Without somewhere to store the handle, nothing is opened.
  if (reader == nullptr) return fail(c, VEXLOR_ERROR_INVALID_ARGUMENT, "no reader pointer given");
  *reader = nullptr;
  auto r = std::make_unique<vexlor_reader>();
  // On failure, r still owns the reader and frees it, and *reader stays null.
  if (const vexlor_status s = fail(c, open(r->decoder), what); s != VEXLOR_OK) return s;
  *reader = r.release();
  return VEXLOR_OK;
}
// The stored preview of an open streamed file, top row first, in a block the caller frees.
// `where` starts the messages of this call's own checks ("" or "'path': "), `what` names the
// file in the reader's.
vexlor_status copyPreview(vexlor_context* c, WindowDecoder& d, const std::string& where, const std::string& what,
                          vexlor_preview* preview) {
  const CompressedImageInfo& info = d.info();
  // A zero width or height means no preview, reported as unsupported rather than as corruption.
  if (info.previewWidth == 0 || info.previewHeight == 0)
    return fail(c, VEXLOR_ERROR_UNSUPPORTED, where + "the file holds no preview");
  // The preview has three bands only for 24-bit sources.
  const uint32_t bands = info.bitsPerPixel == 24 ? 3 : 1;
  // The preview's size is checked against the limits before its pixels are read.
  if (!c->limits.fits(info.previewWidth, info.previewHeight, bands))
    return fail(c, VEXLOR_ERROR_LIMIT, where + "the preview is larger than the context's limits allow");
  StreamedPreview p;
  if (const vexlor_status s = fail(c, d.readPreview(&p), what); s != VEXLOR_OK) return s;
  // Sized from the preview as read. The deleter frees it on any early return.
  std::unique_ptr<uint8_t, decltype(&std::free)> pixels(allocateFor<uint8_t>(p.pixels.size()), &std::free);
  if (!pixels) return fail(c, VEXLOR_ERROR_OUT_OF_MEMORY, "out of memory for the preview");
  // Top row first, whatever order the file keeps it in.
  const size_t rowBytes = size_t{p.width} * bands;
  // For example, with a bottom-up preview of height 3, output rows 0, 1 and 2 take stored rows 2,
  // 1 and 0.
  for (size_t r = 0; r < p.height; ++r)
    std::memcpy(pixels.get() + r * rowBytes, p.pixels.data() + (info.bottomUp ? p.height - 1 - r : r) * rowBytes,
                rowBytes);
  // Ownership passes to the caller, who releases the block with vexlor_free.
  preview->pixels = pixels.release();
  preview->width = p.width;
  preview->height = p.height;
  preview->bands = bands;
  return VEXLOR_OK;
}
}  // namespace
}  // namespace vexlor

using namespace vexlor;

extern "C" {

// Static strings that never need freeing. Any value outside the known codes gives "unknown error".
const char* vexlor_strerror(vexlor_status status) {
  switch (status) {
    case VEXLOR_OK: return "success";
    case VEXLOR_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case VEXLOR_ERROR_CORRUPT: return "corrupt input";
    case VEXLOR_ERROR_UNSUPPORTED: return "unsupported input";
    case VEXLOR_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VEXLOR_ERROR_IO: return "input/output error";
    case VEXLOR_ERROR_BUFFER_TOO_SMALL: return "buffer too small";
    case VEXLOR_ERROR_LIMIT: return "image beyond the limits";
    case VEXLOR_ERROR_CANCELLED: return "cancelled";
    default: break;
  }
  return "unknown error";
}

unsigned vexlor_version(void) { return VEXLOR_VERSION_NUMBER; }
const char* vexlor_version_string(void) { return VEXLOR_VERSION_STRING; }

// Not guarded, since there is no context yet to hold a message. A failed allocation gives null and
// VEXLOR_ERROR_OUT_OF_MEMORY.
vexlor_status vexlor_context_create(vexlor_context** out) {
  if (out == nullptr) return VEXLOR_ERROR_INVALID_ARGUMENT;
  *out = new (std::nothrow) vexlor_context;
  return *out != nullptr ? VEXLOR_OK : VEXLOR_ERROR_OUT_OF_MEMORY;
}

// Deleting null does nothing.
void vexlor_context_destroy(vexlor_context* context) { delete context; }

// With a null context, an empty string comes back instead of a null pointer.
const char* vexlor_last_error(const vexlor_context* context) {
  return context != nullptr ? context->lastError.c_str() : "";
}

vexlor_status vexlor_set_threads(vexlor_context* context, unsigned threads) {
  // Guarded only so that the context's message is cleared like every other call's.
  return guarded(context, [&] {
    context->threads = threads;
    return VEXLOR_OK;
  });
}

// Not guarded, so reading a setting leaves the last error's message in place.
vexlor_status vexlor_get_threads(const vexlor_context* context, unsigned* threads) {
  if (context == nullptr || threads == nullptr) return VEXLOR_ERROR_INVALID_ARGUMENT;
  *threads = context->threads;
  return VEXLOR_OK;
}

// Fields are listed in the public structure's declaration order.
vexlor_status vexlor_get_limits(const vexlor_context* context, vexlor_limits* limits) {
  if (context == nullptr || limits == nullptr) return VEXLOR_ERROR_INVALID_ARGUMENT;
  *limits = {context->limits.maxWidth, context->limits.maxHeight, context->limits.maxPixels,
             context->limits.maxMemory};
  return VEXLOR_OK;
}

vexlor_status vexlor_set_limits(vexlor_context* context, const vexlor_limits* limits) {
  return guarded(context, [&] {
    if (limits == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no limits given");
    // A zero limit would refuse every image, so each field must be nonzero.
    if (limits->max_width == 0 || limits->max_height == 0 || limits->max_pixels == 0 || limits->max_memory == 0)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "every limit must be nonzero");
    context->limits = {limits->max_width, limits->max_height, limits->max_pixels, limits->max_memory};
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_set_progress_callback(vexlor_context* context, vexlor_progress_fn progress, void* user) {
  return guarded(context, [&] {
    // A null callback turns progress reporting off.
    context->progress = progress;
    context->progressUser = user;
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_set_message_callback(vexlor_context* context, vexlor_message_fn message, void* user) {
  return guarded(context, [&] {
    context->message = message;
    context->messageUser = user;
    return VEXLOR_OK;
  });
}

// Releases the blocks this interface hands out. Passing null does nothing.
void vexlor_free(void* memory) { std::free(memory); }

// Returns 0 for invalid geometry, for too many tiles, or for a bound beyond size_t. The context's
// limits are not consulted.
size_t vexlor_compress_bound(uint32_t width, uint32_t height, uint32_t bands) {
  const std::optional<uint64_t> entries = entryCount(width, height, bands);
  if (!entries) return 0;
  const uint64_t bound = streamBound(width, height, bands, *entries);
  return bound <= SIZE_MAX ? static_cast<size_t>(bound) : 0;
}

// The output pointer and size are checked here. compressInto checks the image and rate.
vexlor_status vexlor_compress(vexlor_context* context, const vexlor_image* image, vexlor_rate_mode mode, float value,
                              uint8_t* out, size_t capacity, size_t* out_size) {
  return guarded(context, [&] {
    if (out == nullptr || out_size == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no output buffer given");
    return compressInto(context, image, mode, value, {out, capacity}, out_size);
  });
}

vexlor_status vexlor_compress_rows(vexlor_context* context, const vexlor_image* image, vexlor_rate_mode mode,
                                   float value, uint8_t* out, size_t capacity, size_t* out_size, vexlor_fill_fn fill,
                                   void* user) {
  return guarded(context, [&] {
    if (out == nullptr || out_size == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no output buffer given");
    // The rows variant needs its callback. Otherwise it would be plain vexlor_compress.
    if (fill == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no fill callback given");
    return compressInto(context, image, mode, value, {out, capacity}, out_size, fill, user);
  });
}

vexlor_status vexlor_compress_lent(vexlor_context* context, uint32_t width, uint32_t height, uint32_t bands,
                                   vexlor_rate_mode mode, float value, uint8_t* out, size_t capacity, size_t* out_size,
                                   vexlor_lent_fill_fn fill, void* user) {
  return guarded(context, [&] {
    if (out == nullptr || out_size == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no output buffer given");
    if (fill == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no fill callback given");
    // With no write callback, the stream is built in out.
    return compressLent(context, width, height, bands, mode, value, {out, capacity}, out_size, fill, nullptr, user);
  });
}

vexlor_status vexlor_compress_lent_to(vexlor_context* context, uint32_t width, uint32_t height, uint32_t bands,
                                      vexlor_rate_mode mode, float value, vexlor_lent_fill_fn fill,
                                      vexlor_write_fn write, void* user, size_t* out_size) {
  return guarded(context, [&] {
    if (out_size == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no size given");
    if (fill == nullptr || write == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no fill or write callback given");
    // An empty span, because the stream leaves only through write.
    return compressLent(context, width, height, bands, mode, value, {}, out_size, fill, write, user);
  });
}

vexlor_status vexlor_compress_alloc(vexlor_context* context, const vexlor_image* image, vexlor_rate_mode mode,
                                    float value, uint8_t** out, size_t* out_size) {
  return guarded(context, [&] {
    if (out == nullptr || out_size == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no output pointer given");
    *out = nullptr;
    size_t rowBytes = 0;
    // The image is checked before its bound is taken. A bound of 0 after that can only mean the
    // bound exceeds size_t.
    if (const vexlor_status s = checkImage(context, image, &rowBytes); s != VEXLOR_OK) return s;
    const size_t bound = vexlor_compress_bound(image->width, image->height, image->bands);
    // The whole bound counts against maxMemory, not just the stream's eventual size.
    if (bound == 0 || bound > context->limits.maxMemory)
      return fail(context, VEXLOR_ERROR_LIMIT, "the stream's buffer would be larger than the context's limits allow");
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(allocateFor<uint8_t>(bound), &std::free);
    if (!buffer) return fail(context, VEXLOR_ERROR_OUT_OF_MEMORY, "out of memory for the stream");
    size_t size = 0;
    // compressInto checks the image again. That check is cheap, and it also checks the rate.
    if (const vexlor_status s = compressInto(context, image, mode, value, {buffer.get(), bound}, &size); s != VEXLOR_OK)
      return s;
    // Give back what the stream did not use; keeping the larger block is fine if that fails.
    if (void* smaller = std::realloc(buffer.get(), size == 0 ? 1 : size)) {
      (void)buffer.release();
      buffer.reset(static_cast<uint8_t*>(smaller));
    }
    *out = buffer.release();
    *out_size = size;
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_stream_info_read(vexlor_context* context, const uint8_t* stream, size_t size,
                                      vexlor_stream_info* info) {
  // Unlike the decoding calls, reading the header applies no limits.
  return guarded(context, [&] {
    if (info == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no info structure given");
    StreamLayout layout;
    if (const vexlor_status s = readLayout(context, stream, size, &layout); s != VEXLOR_OK) return s;
    fillInfo(layout, info);
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_stream_directory(vexlor_context* context, const uint8_t* stream, size_t size,
                                      vexlor_tile_entry* entries, size_t capacity, size_t* count) {
  return guarded(context, [&] {
    if (count == nullptr || (entries == nullptr && capacity != 0))
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no entries or count given");
    StreamLayout layout;
    if (const vexlor_status s = readLayout(context, stream, size, &layout); s != VEXLOR_OK) return s;
    // The count is reported before the room is checked, so a caller can pass a capacity of 0 and a
    // null array to learn the size needed.
    const uint32_t n = layout.header.entryCount;
    *count = n;
    if (capacity < n) return fail(context, VEXLOR_ERROR_BUFFER_TOO_SMALL, "the directory has more entries than given room");
    for (uint32_t i = 0; i < n; ++i) {
      // Each entry is read from the stream's bytes by index.
      const TileDirEntry e = directoryEntry({stream, size}, i);
      entries[i] = publicEntry(e);
    }
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_inspect(vexlor_context* context, const uint8_t* data, size_t size, vexlor_inspection* inspection) {
  return guarded(context, [&] {
    // Zero bytes may come with a null pointer. inspect then finds nothing.
    if ((data == nullptr && size != 0) || inspection == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no bytes or inspection given");
    // Callers built against an older, shorter structure are filled as far as it reaches;
    // this is the first version, so nothing shorter is known.
    if (inspection->struct_size < sizeof(vexlor_inspection))
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "struct_size is smaller than the inspection structure");
    // inspect reads the bytes in memory and never applies the context's limits.
    const Inspection r = inspect({data, size});
    *inspection = r.found;
    inspection->struct_size = sizeof(vexlor_inspection);
    if (r.faults.empty()) return VEXLOR_OK;
    std::string all;
    // Faults are joined in the order they were made, so "a" and "b" give "a; b". The inspection is
    // still filled when VEXLOR_ERROR_CORRUPT comes back.
    for (const std::string& f : r.faults) all += (all.empty() ? "" : "; ") + f;
    return fail(context, VEXLOR_ERROR_CORRUPT, all);
  });
}

vexlor_status vexlor_inspect_directory(vexlor_context* context, const uint8_t* data, size_t size,
                                       vexlor_tile_entry* entries, size_t capacity, size_t* count) {
  return guarded(context, [&] {
    if ((data == nullptr && size != 0) || count == nullptr || (entries == nullptr && capacity != 0))
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no bytes, entries or count given");
    const Inspection r = inspect({data, size});
    // Only input that is none of the known kinds is refused. The directory of input with other
    // faults is still listed.
    if (r.found.kind == VEXLOR_INSPECTED_NONE)
      return fail(context, VEXLOR_ERROR_CORRUPT, "not a compressed file, stream or streamed file");
    // The directory holds only the entries inspect could read. The count follows from its length.
    const size_t n = r.directory.size() / TileDirEntry::kSize;
    *count = n;
    if (capacity < n) return fail(context, VEXLOR_ERROR_BUFFER_TOO_SMALL, "the directory has more entries than given room");
    for (size_t i = 0; i < n; ++i) {
      // Each entry starts TileDirEntry::kSize bytes after the one before.
      const TileDirEntry e = TileDirEntry::read(r.directory.data() + i * TileDirEntry::kSize);
      entries[i] = publicEntry(e);
    }
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_decompress(vexlor_context* context, const uint8_t* stream, size_t size, uint8_t* pixels,
                                size_t stride, size_t capacity) {
  // With no rows callback, decoding reports nothing until it finishes.
  return guarded(context, [&] { return decompressInto(context, stream, size, pixels, stride, capacity, nullptr, nullptr); });
}

vexlor_status vexlor_decompress_rows(vexlor_context* context, const uint8_t* stream, size_t size, uint8_t* pixels,
                                     size_t stride, size_t capacity, vexlor_rows_fn rows, void* user) {
  return guarded(context, [&] {
    // The rows variant needs its callback.
    if (rows == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no rows callback given");
    return decompressInto(context, stream, size, pixels, stride, capacity, rows, user);
  });
}

vexlor_status vexlor_decompress_lent(vexlor_context* context, const uint8_t* stream, size_t size,
                                     vexlor_lent_rows_fn rows, void* user) {
  return guarded(context, [&] {
    if (rows == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no rows callback given");
    vexlor_stream_info info{};
    // Only the limits check matters here. The info is filled but not used.
    if (const vexlor_status s = readForDecoding(context, stream, size, &info); s != VEXLOR_OK) return s;
    // The caller reads each band of rows in place from the decoder's own memory, at the decoder's
    // stride.
    const LentRowsDone tell = [&](uint32_t first, uint32_t count, std::span<const uint8_t> lent, size_t stride) {
      return callerAnswer(rows(user, first, count, lent.data(), stride));
    };
    return fail(context, decompressLentRows({stream, size}, context->threads, tell), "decompression");
  });
}

vexlor_status vexlor_decompress_alloc(vexlor_context* context, const uint8_t* stream, size_t size, uint8_t** pixels,
                                      size_t* pixels_size, vexlor_stream_info* info) {
  return guarded(context, [&] {
    if (pixels == nullptr || pixels_size == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no output pointer given");
    *pixels = nullptr;
    vexlor_stream_info header{};
    // The header's limits check comes before the allocation, so image_size is bounded by the
    // limits.
    if (const vexlor_status s = readForDecoding(context, stream, size, &header); s != VEXLOR_OK) return s;
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(allocateFor<uint8_t>(header.image_size), &std::free);
    if (!buffer) return fail(context, VEXLOR_ERROR_OUT_OF_MEMORY, "out of memory for the image");
    // Decodes into the packed buffer of exactly image_size bytes, with no row callbacks.
    const Status s = decompressStream({stream, size}, {buffer.get(), header.image_size}, context->threads);
    if (!s.ok()) return fail(context, s, "decompression");
    *pixels = buffer.release();
    *pixels_size = header.image_size;
    // Info is optional. A null pointer is ignored.
    if (info != nullptr) *info = header;
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_detect_format(vexlor_context* context, const char* path, vexlor_format* format) {
  return guarded(context, [&] {
    if (path == nullptr || format == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no path or format given");
    SourceFormat f{};
    if (const vexlor_status s = detect(context, path, &f); s != VEXLOR_OK) return s;
    *format = publicFormat(f);
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_compress_file(vexlor_context* context, const char* source, const char* destination,
                                   vexlor_format format, vexlor_rate_mode mode, float value) {
  return guarded(context, [&] {
    if (source == nullptr || destination == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no source or destination given");
    // The rate is checked before the source is opened, so a bad rate never touches the files.
    if (const vexlor_status s = checkRate(context, mode, value); s != VEXLOR_OK) return s;
    FileJob job;
    job.source = source;
    job.destination = destination;
    // VEXLOR_FORMAT_UNKNOWN asks for detection. Any other value that does not map is refused
    // below.
    job.format = internalFormat(format);
    if (format != VEXLOR_FORMAT_UNKNOWN && !job.format)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "unknown source format");
    ContextReporter reporter(*context);
    if (!job.format) {
      SourceFormat detected{};
      if (const vexlor_status s = detect(context, source, &detected); s != VEXLOR_OK) {
        // As when the named loader fails: the source's header could not be read.
        reporter.messageBox(formatmsg::kReadHeaderError, formatmsg::kNoCaption);
        return s;
      }
      job.format = detected;
    }
    job.value = value;
    job.byQuality = mode == VEXLOR_BY_QUALITY;
    job.limits = context->limits;
    job.threads = context->threads;
    job.progress = &reporter;
    // The reporter's fail prefers an explanation the file paths gave over the component's bare
    // reason.
    return reporter.fail(context, compressFile(job, reporter),
                "compressing " + quoted(source) + " into " + quoted(destination));
  });
}

vexlor_status vexlor_decompress_file(vexlor_context* context, const char* source, const char* destination) {
  return guarded(context, [&] {
    if (source == nullptr || destination == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no source or destination given");
    // Decompression takes its format from the compressed file itself, so no format or rate is set.
    FileJob job;
    job.source = source;
    job.destination = destination;
    job.limits = context->limits;
    job.threads = context->threads;
    ContextReporter reporter(*context);
    job.progress = &reporter;
    return reporter.fail(context, decompressFile(job, reporter),
                "decompressing " + quoted(source) + " into " + quoted(destination));
  });
}

vexlor_status vexlor_read_preview(vexlor_context* context, const char* path, vexlor_preview* preview) {
  return guarded(context, [&] {
    if (path == nullptr || preview == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no path or preview given");
    *preview = {};
    std::unique_ptr<RandomAccessInput> input;
    if (!openFileInput(path, &input).ok()) return fail(context, VEXLOR_ERROR_IO, quoted(path) + ": cannot open file");
    // A bare streamed file, or one behind the 24 bytes of a compressed file of the TIFF form.
    uint8_t head[CompressedFileHeader::kSize] = {};
    // Reads at most one compressed file header's worth. A shorter file passes only what it has.
    const size_t got = static_cast<size_t>(std::min<uint64_t>(input->size(), sizeof head));
    if (!input->readAt(0, {head, got}).ok()) return fail(context, VEXLOR_ERROR_IO, quoted(path) + ": cannot read file");
    // Files that are not streamed are refused before the decoder opens them.
    if (!streamedFileStart({head, got}))
      return fail(context, VEXLOR_ERROR_UNSUPPORTED, quoted(path) + ": not the compressed file of a streamed image");
    WindowDecoder d;
    // The decoder takes ownership of the input.
    if (const vexlor_status s = fail(context, d.open(std::move(input)), quoted(path)); s != VEXLOR_OK) return s;
    return copyPreview(context, d, quoted(path) + ": ", quoted(path), preview);
  });
}

// The reader's account of a compressed file, cut down to what a caller deciding what to do
// with the file needs: one rule for reading the headers, the reader's.
vexlor_status vexlor_read_file_info(vexlor_context* context, const char* path, vexlor_file_info* info) {
  return guarded(context, [&] {
    if (path == nullptr || info == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no path or info given");
    std::unique_ptr<RandomAccessInput> input;
    if (!openFileInput(path, &input).ok()) return fail(context, VEXLOR_ERROR_IO, quoted(path) + ": cannot open file");
    // The size is read before the input is moved into the decoder, which empties input.
    const uint64_t fileSize = input->size();
    WindowDecoder d;
    if (const Status s = d.open(std::move(input)); !s.ok()) return fail(context, s, quoted(path));
    const CompressedImageInfo& i = d.info();
    // A bare streamed file has no compressed file's header to name its source.
    if (i.form == CompressedForm::kStreamed && i.sourceFormat == 0)
      return fail(context, VEXLOR_ERROR_CORRUPT, quoted(path) + ": not a compressed file");
    const vexlor_format format = readerSourceFormat(i);
    if (format == VEXLOR_FORMAT_UNKNOWN)
      return fail(context, VEXLOR_ERROR_CORRUPT, quoted(path) + ": the header names no known source format");
    vexlor_file_info out{};
    out.format = format;
    out.streamed = i.form == CompressedForm::kStreamed ? 1 : 0;
    // A preview is reported from its width alone.
    out.has_preview = i.previewWidth != 0 ? 1 : 0;
    out.width = i.sourceWidth;
    out.height = i.height;
    // Three bands only for 24-bit sources, as elsewhere in this interface.
    out.bands = i.bitsPerPixel == 24 ? 3 : 1;
    out.file_size = fileSize;
    *info = out;
    return VEXLOR_OK;
  });
}

void vexlor_remove_temporary_files(void) { removePendingOutputs(); }

int vexlor_is_compressed_file(const uint8_t* head, size_t size) {
  // Nothing shorter than a full compressed file header can be judged.
  if (head == nullptr || size < CompressedFileHeader::kSize) return 0;
  const CompressedFileHeader fh = CompressedFileHeader::read(head);
  // A wrong marker rejects the bytes at once.
  if (fh.marker != kCompressedFileMarker) return 0;
  if (fh.sourceFormat == kTiffSourceFormat) {
    // The TIFF form: the streamed file's header follows, with its signature and source kind.
    if (!isTiffForm(fh) || size < CompressedFileHeader::kSize + 4) return 0;
    return loadU16Le(head + CompressedFileHeader::kSize) == kStreamedMagic &&
                   isStreamedKind(loadU16Le(head + CompressedFileHeader::kSize + 2))
               ? 1
               : 0;
  }
  // The whole-image form needs a known source format and a header size equal to the fixed header.
  if (!wholeImageFormat(fh.sourceFormat) || fh.headerSize != CompressedFileHeader::kSize) return 0;
  // The stream's marker, when the bytes given reach it.
  const uint64_t marker = CompressedFileHeader::kSize + uint64_t{fh.sideDataSize} + 12;
  // The stream's marker is checked only when the given bytes reach it.
  if (marker + 2 <= size) return loadU16Le(head + marker) == kStreamMarker ? 1 : 0;
  // Bytes that end before the marker are judged on the header alone.
  return 1;
}

vexlor_status vexlor_reader_open_file(vexlor_context* context, const char* path, vexlor_reader** reader) {
  return guarded(context, [&] {
    if (path == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no path given");
    // The path is quoted in the messages of a failed open.
    return openReader(context, reader, quoted(path), [&](WindowDecoder& d) { return d.open(std::string(path)); });
  });
}

vexlor_status vexlor_reader_open_memory(vexlor_context* context, const uint8_t* data, size_t size,
                                        vexlor_reader** reader) {
  return guarded(context, [&] {
    // A null pointer is refused even with a size of 0.
    if (data == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no data given");
    return openReader(context, reader, "compressed file",
                      [&](WindowDecoder& d) { return d.open(memoryInput({data, size})); });
  });
}

vexlor_status vexlor_reader_open_input(vexlor_context* context, const vexlor_input* input, vexlor_reader** reader) {
  return guarded(context, [&] {
    // The read function is required, since every access goes through it.
    if (input == nullptr || input->read == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no input or read function given");
    return openReader(context, reader, "compressed file",
                      [&](WindowDecoder& d) { return d.open(std::make_unique<CallbackInput>(*input)); });
  });
}

vexlor_status vexlor_reader_open_stream(vexlor_context* context, const uint8_t* stream, size_t size,
                                        vexlor_reader** reader) {
  return guarded(context, [&] {
    if (stream == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no stream given");
    // openStream is used because these bytes are a bare stream without a compressed file's header.
    return openReader(context, reader, "stream", [&](WindowDecoder& d) { return d.openStream(memoryInput({stream, size})); });
  });
}

// Deleting the reader closes its decoder. Null does nothing.
void vexlor_reader_close(vexlor_reader* reader) { delete reader; }

vexlor_status vexlor_reader_get_info(vexlor_context* context, const vexlor_reader* reader, vexlor_reader_info* info) {
  return guarded(context, [&] {
    if (reader == nullptr || info == nullptr) return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no reader or info given");
    const CompressedImageInfo& i = reader->decoder.info();
    *info = {};
    // The container follows the decoder's form. Anything that is neither whole-image nor streamed
    // is reported as a bare stream.
    info->container = i.form == CompressedForm::kWholeImage ? VEXLOR_CONTAINER_WHOLE_IMAGE
                      : i.form == CompressedForm::kStreamed ? VEXLOR_CONTAINER_STREAMED
                                                            : VEXLOR_CONTAINER_STREAM;
    info->source_format = readerSourceFormat(i);
    info->georeferenced = i.form == CompressedForm::kStreamed && i.sourceKind == kKindGeoTiff ? 1 : 0;
    info->width = i.sourceWidth;
    info->height = i.height;
    info->bits_per_pixel = i.bitsPerPixel;
    info->bands = i.bitsPerPixel == 24 ? 3 : 1;
    // The tile width is clamped to the source's width, so a narrow image reports its real tile
    // width.
    info->tile_width = std::min(i.tileWidth, i.sourceWidth);
    info->tile_height = i.tileHeight;
    info->lossless = i.lossy ? 0 : 1;
    info->rate_known = i.hasRate ? 1 : 0;
    // The mode is filled even when rate_known is 0. It is meaningful only when the rate is known.
    info->rate_mode = i.byQuality ? VEXLOR_BY_QUALITY : VEXLOR_BY_RATIO;
    info->rate_value = i.rateValue;
    info->palette_entries = paletteEntries(reader->decoder);
    info->preview_width = i.previewWidth;
    info->preview_height = i.previewHeight;
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_decode_window(vexlor_context* context, vexlor_reader* reader, uint32_t x, uint32_t y,
                                   uint32_t width, uint32_t height, uint8_t* out, size_t stride, size_t capacity) {
  return guarded(context, [&] {
    if (reader == nullptr || out == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no reader or output buffer given");
    WindowDecoder& d = reader->decoder;
    // The window's position is checked first, with a message in the caller's numbers. The decoder
    // then checks the buffer and the stride.
    if (const vexlor_status s = checkWindow(context, d.info(), x, y, width, height); s != VEXLOR_OK) return s;
    if (const vexlor_status s = fail(context, d.checkPictureWindow(x, y, width, height, {out, capacity}, stride));
        s != VEXLOR_OK)
      return s;
    // Threads are taken from the context at each decode, so a change since the reader opened
    // applies.
    d.setThreads(context->threads);
    return fail(context, d.decodePicture(x, y, width, height, {out, capacity}, stride),
                "decoding " + windowText(x, y, width, height));
  });
}

vexlor_status vexlor_reader_palette(vexlor_context* context, const vexlor_reader* reader, vexlor_palette* palette) {
  return guarded(context, [&] {
    if (reader == nullptr || palette == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no reader or palette given");
    const uint32_t entries = paletteEntries(reader->decoder);
    // A file without a palette is refused as unsupported rather than given an empty palette.
    if (entries == 0) return fail(context, VEXLOR_ERROR_UNSUPPORTED, "the file keeps no palette");
    *palette = {};
    palette->count = entries;
    // Kept as the bitmap header's blue, green, red, reserved.
    const uint8_t* p = reader->decoder.headerBlock().data() + kBitmapHeaderBytes;
    for (uint32_t i = 0; i < entries; ++i) {
      // Swaps the stored blue, green, red order into red, green, blue. Stored bytes 10, 20, 30, 0
      // become 30, 20, 10.
      palette->entries[i][0] = p[4 * i + 2];
      palette->entries[i][1] = p[4 * i + 1];
      palette->entries[i][2] = p[4 * i];
    }
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_reader_georeferencing(vexlor_context* context, const vexlor_reader* reader,
                                           vexlor_georeferencing* georeferencing) {
  return guarded(context, [&] {
    if (reader == nullptr || georeferencing == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no reader or georeferencing given");
    GeoTiffRecord r;
    // Any file other than a streamed GeoTIFF fails here as unsupported, with "georeferencing"
    // leading the message.
    if (const vexlor_status s = fail(context, readGeoreferencing(reader->decoder, &r), "georeferencing"); s != VEXLOR_OK)
      return s;
    vexlor_georeferencing& g = *georeferencing;
    // Zeroed first, so array slots past each count read as zero.
    g = {};
    g.tie_point_count = r.tiepointCount;
    std::copy_n(r.tiepoint.begin(), r.tiepointCount, g.tie_points);
    g.pixel_scale_count = r.pixelScaleCount;
    std::copy_n(r.pixelScale.begin(), r.pixelScaleCount, g.pixel_scale);
    g.transformation_count = r.transformationCount;
    std::copy_n(r.transformation.begin(), r.transformationCount, g.transformation);
    g.geo_key_count = r.geoKeyCount;
    std::copy_n(r.geoKeys.begin(), r.geoKeyCount, g.geo_keys);
    g.geo_double_count = r.doubleParamsCount;
    std::copy_n(r.doubleParams.begin(), r.doubleParamsCount, g.geo_doubles);
    g.geo_ascii_count = r.asciiCount;
    std::copy_n(r.ascii.begin(), r.asciiCount, reinterpret_cast<uint8_t*>(g.geo_ascii));
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_reader_georeferencing_tiff(vexlor_context* context, const vexlor_reader* reader, uint8_t** tiff,
                                                size_t* size) {
  return guarded(context, [&] {
    if (reader == nullptr || tiff == nullptr || size == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no reader or output pointer given");
    *tiff = nullptr;
    ContextReporter reporter(*context);
    std::vector<uint8_t> bytes;
    // The TIFF is built in a vector and then copied into a block the caller frees with
    // vexlor_free.
    if (const vexlor_status s = fail(context, georeferencedTiff(reader->decoder, reporter, &bytes), "georeferencing");
        s != VEXLOR_OK)
      return s;
    std::unique_ptr<uint8_t, decltype(&std::free)> out(allocateFor<uint8_t>(bytes.size()), &std::free);
    if (!out) return fail(context, VEXLOR_ERROR_OUT_OF_MEMORY, "out of memory for the TIFF");
    std::memcpy(out.get(), bytes.data(), bytes.size());
    *tiff = out.release();
    *size = bytes.size();
    return VEXLOR_OK;
  });
}

vexlor_status vexlor_reader_preview(vexlor_context* context, vexlor_reader* reader, vexlor_preview* preview) {
  return guarded(context, [&] {
    if (reader == nullptr || preview == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no reader or preview given");
    *preview = {};
    // An empty prefix, because a reader has no path to name in the preview's own messages.
    return copyPreview(context, reader->decoder, "", "preview", preview);
  });
}

vexlor_status vexlor_decompress_window_file(vexlor_context* context, const char* source, const char* destination,
                                            uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  return guarded(context, [&] {
    if (source == nullptr || destination == nullptr)
      return fail(context, VEXLOR_ERROR_INVALID_ARGUMENT, "no source or destination given");
    WindowDecoder d;
    // The source is opened before the window is checked, since the check needs the picture's size.
    if (const vexlor_status s = fail(context, d.open(std::string(source)), quoted(source)); s != VEXLOR_OK) return s;
    const CompressedImageInfo& info = d.info();
    if (const vexlor_status s = checkWindow(context, info, x, y, width, height); s != VEXLOR_OK) return s;
    ContextReporter reporter(*context);
    d.setThreads(context->threads);
    const Status written = decompressWindowToFile(d, PictureWindow{x, y, width, height}, destination, reporter);
    // The destination's failures keep the system's reason ("No such file or directory").
    if (!written.ok() && written.systemError() != 0 && isOutputFailure(written))
      reporter.explain(fileMessage(destination, written));
    // Either the explanation or the component's reason follows the full account of the window and
    // both paths.
    return reporter.fail(context, written,
                         "decompressing " + windowText(x, y, width, height) + " of " + quoted(source) + " into " +
                             quoted(destination));
  });
}

}  // extern "C"
