// The C interface as a program linking libvexlor.so sees it: the codec's vectors through it,
// every call's failures (status and message, never a crash), limits, files in and out with
// recognition of the source, streamed TIFF images with progress and cancellation, previews.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/library_context.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_data.h"
#include "vexlor/vexlor.h"

namespace vexlor {
namespace {

using test::ContextPtr;
using test::newContext;

vexlor_image imageOf(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint32_t bands,
                     size_t stride = 0) {
  // Aggregate order must follow the struct's fields: pixels, size, width, height, bands, stride.
  // The image only points into the vector and does not copy it, so the vector must outlive every
  // call that is given the image.
  return vexlor_image{pixels.data(), pixels.size(), width, height, bands, stride};
}

// Copies the stream the library allocated into a vector and releases the library's buffer with
// vexlor_free, so callers hold only the vector. A failed call records a non-fatal failure with the
// context's message, and the test goes on.
std::vector<uint8_t> compressOrDie(vexlor_context* c, const vexlor_image& image, vexlor_rate_mode mode, float value) {
  uint8_t* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(vexlor_compress_alloc(c, &image, mode, value, &out, &size), VEXLOR_OK) << vexlor_last_error(c);
  std::vector<uint8_t> stream(out, out + size);
  vexlor_free(out);
  return stream;
}

// Seeded, so the same seed always gives the same bytes and reference streams can be recomputed.
// Each mt19937 draw is 32 bits and only its low byte is kept.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(Api, VersionMacrosMatchTheLibrary) {
  // The header's macros and the linked library must agree, or a program built against one header
  // would run against a different library.
  EXPECT_EQ(vexlor_version(), unsigned{VEXLOR_VERSION_NUMBER});
  EXPECT_STREQ(vexlor_version_string(), VEXLOR_VERSION_STRING);
  // Walks every status from VEXLOR_OK to VEXLOR_ERROR_CANCELLED. This relies on those values being
  // contiguous, and each one must have its own text. Value 99, outside that range, falls back to
  // the generic text.
  for (int s = VEXLOR_OK; s <= VEXLOR_ERROR_CANCELLED; ++s)
    EXPECT_STRNE(vexlor_strerror(static_cast<vexlor_status>(s)), "unknown error") << s;
  EXPECT_STREQ(vexlor_strerror(static_cast<vexlor_status>(99)), "unknown error");
}

// The vectors of the independent implementation, through the public calls: the same streams
// byte for byte (so the interface hands the codec the request it was given) and the same
// decoded pixels.
TEST(Api, VectorStreamsComeOutByteForByte) {
  // One context serves every vector. Each call's message replaces the previous one, so a failure
  // shows the message of the call that failed.
  const ContextPtr c = newContext();
  for (const test::CodecVector& v : test::loadCodecVectors()) {
    SCOPED_TRACE(v.label());
    const auto raw = test::readFile(test::dataPath("vectors/" + v.raw));
    const auto stream = test::readFile(test::dataPath("vectors/" + v.stream));
    const auto decoded = test::readFile(test::dataPath("vectors/" + v.decoded));
    // The raw file holds rows at the padded width, so the image is described at that width rather
    // than the vector's nominal one.
    const vexlor_image image = imageOf(raw, v.paddedWidth(), v.height, v.bands);
    // Each vector names its mode and value. Byte-for-byte equality with the independent stream
    // shows the mode and value reach the codec unchanged.
    EXPECT_EQ(compressOrDie(c.get(), image, v.byQuality ? VEXLOR_BY_QUALITY : VEXLOR_BY_RATIO, v.value), stream);

    uint8_t* pixels = nullptr;
    size_t size = 0;
    vexlor_stream_info info{};
    // The info out-parameter is filled alongside the pixels, so the header fields are checked
    // against the same decode.
    ASSERT_EQ(vexlor_decompress_alloc(c.get(), stream.data(), stream.size(), &pixels, &size, &info), VEXLOR_OK);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + size), decoded);
    vexlor_free(pixels);
    EXPECT_EQ(info.width, v.paddedWidth());
    EXPECT_EQ(info.height, v.height);
    EXPECT_EQ(info.bands, v.bands);
    EXPECT_EQ(info.stream_length, stream.size());
    EXPECT_EQ(info.image_size, raw.size());
    // A vector counts as lossless exactly when its value is the top of its scale: 10 by quality or
    // 1 by ratio. Any other value must give lossless 0.
    EXPECT_EQ(info.lossless, v.value == (v.byQuality ? 10.0f : 1.0f) ? 1u : 0u);
  }
}

// Lossless round trips of shapes the vectors do not cover, with rows given apart (stride) and
// decoded apart, into a caller's buffer of exactly vexlor_compress_bound bytes.
TEST(Api, LosslessRoundTripsKeepEveryPixelWhateverTheStride) {
  // extraStride is the number of bytes left between the end of one row and the start of the next.
  // Zero means packed rows.
  struct Case {
    uint32_t width, height, bands;
    size_t extraStride;
  } cases[] = {{1, 1, 1, 0}, {3, 5, 3, 0}, {257, 300, 1, 7}, {300, 257, 3, 5}, {513, 2, 3, 0}};
  const ContextPtr c = newContext();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + "x" + std::to_string(k.bands));
    // Widened to size_t before multiplying, so large shapes cannot overflow 32 bits. For example,
    // 257 × 1 band + 7 gives a stride of 264.
    const size_t row = size_t{k.width} * k.bands, stride = row + k.extraStride;
    // Seeded by width so each case has its own noise. The gap bytes are noise too, and the library
    // must ignore them.
    const std::vector<uint8_t> pixels = noise(stride * k.height, k.width);
    const vexlor_image image = imageOf(pixels, k.width, k.height, k.bands, stride);
    // Exactly vexlor_compress_bound bytes, no more. Lossless noise has to fit, which is the
    // bound's promise.
    std::vector<uint8_t> stream(vexlor_compress_bound(k.width, k.height, k.bands));
    size_t size = 0;
    ASSERT_EQ(vexlor_compress(c.get(), &image, VEXLOR_BY_QUALITY, 10.0f, stream.data(), stream.size(), &size),
              VEXLOR_OK)
        << vexlor_last_error(c.get());
    // The buffer is trimmed to the size the call reports. Only then can it be compared with the
    // allocated variant's stream.
    stream.resize(size);
    // The caller-buffer call and the allocating call must write identical streams for the same
    // image.
    EXPECT_EQ(stream, compressOrDie(c.get(), image, VEXLOR_BY_QUALITY, 10.0f));

    // Every byte starts as 0xEE. Anything the decoder writes into the gaps between rows then shows
    // up.
    std::vector<uint8_t> back(stride * k.height, 0xEE);
    ASSERT_EQ(vexlor_decompress(c.get(), stream.data(), stream.size(), back.data(), stride, back.size()), VEXLOR_OK)
        << vexlor_last_error(c.get());
    for (uint32_t y = 0; y < k.height; ++y) {
      // Only the first `row` bytes of each stride are pixels, so rows are compared one at a time
      // at the same offset in both buffers.
      ASSERT_TRUE(std::equal(pixels.begin() + y * stride, pixels.begin() + y * stride + row, back.begin() + y * stride))
          << "row " << y;
      // The gap between rows is the caller's and stays as it was.
      ASSERT_TRUE(std::all_of(back.begin() + y * stride + row, back.begin() + (y + 1) * stride,
                              [](uint8_t b) { return b == 0xEE; }));
    }
  }
}

// vexlor_decompress_rows hands each band of rows on in order, final when it comes, whether the
// rows are packed or apart; vexlor_decompress_lent hands on the same bands from rows it lends.
// A nonzero answer stops either call as cancelled.
TEST(Api, DecompressRowsAndDecompressLentHandTheRowsOnInOrder) {
  const ContextPtr c = newContext();
  const uint32_t w = 300, h = 600;
  const size_t row = size_t{w} * 3;
  const std::vector<uint8_t> pixels = noise(row * h, 4);
  const std::vector<uint8_t> stream = compressOrDie(c.get(), imageOf(pixels, w, h, 3), VEXLOR_BY_QUALITY, 10.0f);
  // Collects, in order, the rows either call hands on. next is the first row the following call
  // must start at. stopAt is the call number that answers 1; 0 never matches, because calls is
  // already 1 at the first call.
  struct Seen {
    const uint8_t* out;  // the caller's buffer; null where the rows are lent
    size_t stride, row;
    uint32_t next = 0;
    int calls = 0, stopAt = 0;
    std::vector<uint8_t> rows;
    // Copies `row` bytes from each of `count` rows spaced `apart` bytes, skipping any gap. It
    // returns 1 only on the stopAt-th call, which asks the library to cancel.
    int take(uint32_t first, uint32_t count, const uint8_t* at, size_t apart) {
      EXPECT_EQ(first, next);
      for (uint32_t y = 0; y < count; ++y) rows.insert(rows.end(), at + y * apart, at + y * apart + row);
      next = first + count;
      return ++calls == stopAt ? 1 : 0;
    }
  };
  // In the caller-buffer form the rows have already been written into the caller's own buffer. The
  // callback finds them there at first × stride.
  const vexlor_rows_fn collect = [](void* user, uint32_t first, uint32_t count) {
    Seen& s = *static_cast<Seen*>(user);
    return s.take(first, count, s.out + first * s.stride, s.stride);
  };
  // In the lent form the library passes its own rows and their spacing. They are read before
  // returning, because the callback receives nothing that says they stay valid afterwards.
  const vexlor_lent_rows_fn collectLent = [](void* user, uint32_t first, uint32_t count, const uint8_t* rows,
                                             size_t stride) {
    return static_cast<Seen*>(user)->take(first, count, rows, stride);
  };
  // Three runs: packed rows, rows 5 bytes apart, and stride 0, which selects the lent call. For
  // the lent run `out` is empty, since 0 × h is 0.
  for (size_t stride : {row, row + 5, size_t{0}}) {
    const bool lent = stride == 0;
    SCOPED_TRACE(lent ? "lent" : "stride " + std::to_string(stride));
    std::vector<uint8_t> out(stride * h);
    const auto decode = [&](Seen& seen) {
      return lent ? vexlor_decompress_lent(c.get(), stream.data(), stream.size(), collectLent, &seen)
                  : vexlor_decompress_rows(c.get(), stream.data(), stream.size(), out.data(), stride, out.size(),
                                           collect, &seen);
    };
    // Fields in order: buffer, stride, row bytes, next 0, calls 0, stopAt 0. Because stopAt is 0
    // this run never cancels.
    Seen seen{out.data(), stride, row, 0, 0, 0, {}};
    ASSERT_EQ(decode(seen), VEXLOR_OK) << vexlor_last_error(c.get());
    EXPECT_EQ(seen.next, h);
    EXPECT_EQ(seen.calls, 2);  // tile rows of 256 and 344 rows
    // Concatenating the rows handed on must rebuild the noise exactly. This also proves no band of
    // rows was handed on twice or skipped.
    EXPECT_EQ(seen.rows, pixels);
    // stopAt 1: the first band's answer cancels. Exactly one call must have happened, so the
    // library does not call again after a nonzero answer.
    Seen stop{out.data(), stride, row, 0, 0, 1, {}};
    EXPECT_EQ(decode(stop), VEXLOR_ERROR_CANCELLED);
    EXPECT_EQ(stop.calls, 1);
  }
  // Stride 0 with a packed buffer is accepted elsewhere, so the failure here comes from the
  // missing callback. The same holds for the lent call.
  std::vector<uint8_t> out(row * h);
  EXPECT_EQ(vexlor_decompress_rows(c.get(), stream.data(), stream.size(), out.data(), 0, out.size(), nullptr, nullptr),
            VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_decompress_lent(c.get(), stream.data(), stream.size(), nullptr, nullptr),
            VEXLOR_ERROR_INVALID_ARGUMENT);
}

// vexlor_compress_rows asks for the rows a tile row at a time, in order, before it reads them:
// the caller's buffer holds garbage until then, packed or with rows apart. A nonzero answer
// stops the call as cancelled.
TEST(Api, CompressRowsAsksForTheRowsBeforeReadingThem) {
  const ContextPtr c = newContext();
  const uint32_t w = 300, h = 600;
  const size_t row = size_t{w} * 3;
  const std::vector<uint8_t> pixels = noise(row * h, 7);
  // Reference stream from the whole-image call, ratio 6, that each filled run must reproduce byte
  // for byte.
  const std::vector<uint8_t> reference = compressOrDie(c.get(), imageOf(pixels, w, h, 3), VEXLOR_BY_RATIO, 6.0f);
  // pixels is the true image. buffer is what the library reads and starts as 0x5A filler. If the
  // library read a row before asking for it, the filler would change the stream.
  struct Filler {
    const std::vector<uint8_t>* pixels;
    std::vector<uint8_t> buffer;
    size_t stride, row;
    uint32_t next = 0;
    int calls = 0, stopAt = 0;
  };
  // Copies the requested rows from the true image into the library's view of the buffer, at the
  // run's stride, and checks that the requests arrive in order.
  const vexlor_fill_fn fill = [](void* user, uint32_t first, uint32_t count) {
    Filler& f = *static_cast<Filler*>(user);
    EXPECT_EQ(first, f.next);
    for (uint32_t y = first; y < first + count; ++y)
      std::copy_n(f.pixels->begin() + y * f.row, f.row, f.buffer.begin() + y * f.stride);
    f.next = first + count;
    return ++f.calls == f.stopAt ? 1 : 0;
  };
  std::vector<uint8_t> out(vexlor_compress_bound(w, h, 3));
  for (size_t stride : {row, row + 5}) {
    // Aggregate order: pixels, buffer, stride, row. next, calls and stopAt keep their zero
    // defaults, so this run never cancels.
    Filler filler{&pixels, std::vector<uint8_t>(stride * h, 0x5A), stride, row};
    const vexlor_image image = imageOf(filler.buffer, w, h, 3, stride);
    size_t size = 0;
    ASSERT_EQ(vexlor_compress_rows(c.get(), &image, VEXLOR_BY_RATIO, 6.0f, out.data(), out.size(), &size, fill, &filler),
              VEXLOR_OK)
        << vexlor_last_error(c.get());
    // Equality with the reference proves every row was read only after its request, because before
    // that the buffer held 0x5A.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + size), reference) << stride;
    EXPECT_EQ(filler.next, h);
    EXPECT_EQ(filler.calls, 2);  // tile rows of 256 and 344 rows
    // stopAt 1 cancels on the first request. The buffer is zero-filled, because no stream is
    // expected from this run.
    Filler stop{&pixels, std::vector<uint8_t>(stride * h), stride, row, 0, 0, 1};
    const vexlor_image stopped = imageOf(stop.buffer, w, h, 3, stride);
    // 777 is a sentinel. A cancelled call must leave the size untouched.
    size = 777;
    EXPECT_EQ(vexlor_compress_rows(c.get(), &stopped, VEXLOR_BY_RATIO, 6.0f, out.data(), out.size(), &size, fill, &stop),
              VEXLOR_ERROR_CANCELLED);
    EXPECT_EQ(stop.calls, 1);
    EXPECT_EQ(size, 777u);
  }
}

// vexlor_compress_lent asks for the rows a tile row at a time, in order, into rows the library
// lends, and gives the stream vexlor_compress gives of the whole image, on one thread and on
// several. A nonzero answer stops the call as cancelled, with no size.
TEST(Api, CompressLentWritesTheStreamOfTheWholeImage) {
  const ContextPtr c = newContext();
  const uint32_t w = 300, h = 600;
  struct Filler {
    const std::vector<uint8_t>* pixels;
    size_t row;
    uint32_t next = 0;
    int calls = 0, stopAt = 0;
  };
  // The library lends rows of its own, at a stride it picks. The stride must be at least a row,
  // and each row is copied in at that spacing.
  const vexlor_lent_fill_fn fill = [](void* user, uint32_t first, uint32_t count, uint8_t* rows, size_t stride) {
    Filler& f = *static_cast<Filler*>(user);
    EXPECT_EQ(first, f.next);
    EXPECT_GE(stride, f.row);
    for (uint32_t y = 0; y < count; ++y) std::copy_n(f.pixels->begin() + (first + y) * f.row, f.row, rows + y * stride);
    f.next = first + count;
    return ++f.calls == f.stopAt ? 1 : 0;
  };
  // One and three bands, each with its own noise seeded by the band count. Each gets a reference
  // from the whole-image call.
  for (uint32_t bands : {1u, 3u}) {
    const size_t row = size_t{w} * bands;
    const std::vector<uint8_t> pixels = noise(row * h, bands);
    const std::vector<uint8_t> reference = compressOrDie(c.get(), imageOf(pixels, w, h, bands), VEXLOR_BY_RATIO, 6.0f);
    std::vector<uint8_t> out(vexlor_compress_bound(w, h, bands));
    // Thread count is set on the context and persists. One and two threads must give the same
    // stream as the reference.
    for (unsigned threads : {1u, 2u}) {
      ASSERT_EQ(vexlor_set_threads(c.get(), threads), VEXLOR_OK);
      Filler filler{&pixels, row};
      size_t size = 0;
      ASSERT_EQ(vexlor_compress_lent(c.get(), w, h, bands, VEXLOR_BY_RATIO, 6.0f, out.data(), out.size(), &size, fill,
                                     &filler),
                VEXLOR_OK)
          << vexlor_last_error(c.get());
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + size), reference) << bands << " bands";
      EXPECT_EQ(filler.next, h);
      EXPECT_EQ(filler.calls, 2);  // tile rows of 256 and 344 rows
      // Aggregate order: pixels, row, next 0, calls 0, stopAt 2. The second request cancels, and
      // no third request may follow.
      Filler stop{&pixels, row, 0, 0, 2};
      size = 777;
      EXPECT_EQ(vexlor_compress_lent(c.get(), w, h, bands, VEXLOR_BY_RATIO, 6.0f, out.data(), out.size(), &size, fill,
                                     &stop),
                VEXLOR_ERROR_CANCELLED);
      EXPECT_EQ(stop.calls, 2);
      EXPECT_EQ(size, 777u);
    }
  }
}

// vexlor_compress_lent_to hands the stream on in pieces that, put where they say, are the
// stream vexlor_compress writes; a write that answers nonzero cancels the call, with no size.
TEST(Api, CompressLentToHandsOnTheStreamInPieces) {
  const ContextPtr c = newContext();
  // 700 × 3 bands gives 2100 bytes per row, the constant the fill below hard-codes.
  const uint32_t w = 700, h = 600;
  const std::vector<uint8_t> pixels = noise(size_t{w} * h * 3, 11);
  const std::vector<uint8_t> reference = compressOrDie(c.get(), imageOf(pixels, w, h, 3), VEXLOR_BY_QUALITY, 7.0f);
  struct Io {
    const std::vector<uint8_t>* pixels;
    std::vector<uint8_t> stream;
    int pieces = 0, stopAt = 0;
  };
  // Fills the lent rows from the noise at 2100 bytes a row and never cancels. Cancellation here
  // comes only from the write callback.
  const vexlor_lent_fill_fn fill = [](void* user, uint32_t first, uint32_t count, uint8_t* rows, size_t stride) {
    const Io& io = *static_cast<Io*>(user);
    for (uint32_t y = 0; y < count; ++y) std::copy_n(io.pixels->begin() + (first + y) * 2100, 2100, rows + y * stride);
    return 0;
  };
  // Pieces carry their own offsets and may arrive in any order. The buffer grows to cover offset +
  // length before each copy, so a later offset can arrive first.
  const vexlor_write_fn write = [](void* user, uint64_t offset, const uint8_t* bytes, size_t length) {
    Io& io = *static_cast<Io*>(user);
    if (io.stream.size() < offset + length) io.stream.resize(offset + length);
    std::copy_n(bytes, length, io.stream.begin() + static_cast<ptrdiff_t>(offset));
    return ++io.pieces == io.stopAt ? 1 : 0;
  };
  for (unsigned threads : {1u, 2u}) {
    ASSERT_EQ(vexlor_set_threads(c.get(), threads), VEXLOR_OK);
    // Aggregate order: pixels, empty stream, pieces 0, stopAt 0, which never stops.
    Io io{&pixels, {}, 0, 0};
    size_t size = 0;
    ASSERT_EQ(vexlor_compress_lent_to(c.get(), w, h, 3, VEXLOR_BY_QUALITY, 7.0f, fill, write, &io, &size), VEXLOR_OK)
        << vexlor_last_error(c.get());
    EXPECT_EQ(io.stream, reference);
    EXPECT_EQ(size, reference.size());
    EXPECT_EQ(io.pieces, 2 * 2 + 1);  // a piece per tile (2 × 2 tiles), then the header and directory
    // stopAt 3 cancels on the third piece. Exactly three pieces must have been written, and the
    // size must keep its 777 sentinel.
    Io stop{&pixels, {}, 0, 3};
    size = 777;
    EXPECT_EQ(vexlor_compress_lent_to(c.get(), w, h, 3, VEXLOR_BY_QUALITY, 7.0f, fill, write, &stop, &size),
              VEXLOR_ERROR_CANCELLED);
    EXPECT_EQ(stop.pieces, 3);
    EXPECT_EQ(size, 777u);
  }
}

// Noise is the hardest input: lossless streams of it must fit the bound, which is what the
// bound promises. The directory read through the interface matches the stream's info.
TEST(Api, NoiseFitsTheBoundAndTheDirectoryDescribesIt) {
  const ContextPtr c = newContext();
  for (uint32_t bands : {1u, 3u}) {
    const uint32_t w = 600, h = 300;
    // Noise seeded by the band count. The lossless mode below gives no rate to hide behind, so
    // this is the most the bound has to hold.
    const std::vector<uint8_t> pixels = noise(size_t{w} * h * bands, bands);
    const vexlor_image image = imageOf(pixels, w, h, bands);
    const size_t bound = vexlor_compress_bound(w, h, bands);
    std::vector<uint8_t> stream(bound);
    size_t size = 0;
    // Exactly `bound` bytes again. A stream that did not fit would fail here rather than later.
    ASSERT_EQ(vexlor_compress(c.get(), &image, VEXLOR_BY_QUALITY, 10.0f, stream.data(), bound, &size), VEXLOR_OK);
    // Reports sizes only. The outcome rests on the assertions.
    std::printf("noise, %u band(s): stream %zu bytes, %.3f of the image, %.3f of the bound\n", bands, size,
                double(size) / pixels.size(), double(size) / bound);

    vexlor_stream_info info{};
    ASSERT_EQ(vexlor_stream_info_read(c.get(), stream.data(), size, &info), VEXLOR_OK);
    size_t count = 0;
    // Asking with no room returns BUFFER_TOO_SMALL but still reports the count and sets a message.
    // A caller can size the array from this first call.
    EXPECT_EQ(vexlor_stream_directory(c.get(), stream.data(), size, nullptr, 0, &count), VEXLOR_ERROR_BUFFER_TOO_SMALL);
    EXPECT_STRNE(vexlor_last_error(c.get()), "");
    ASSERT_EQ(count, info.entry_count);
    // Entries are per tile and per band. Two columns times one row times bands gives 2 for grey
    // and 6 for colour.
    EXPECT_EQ(count, size_t{2} * 1 * bands);  // 600 x 300: two tile columns, one tile row
    std::vector<vexlor_tile_entry> entries(count);
    ASSERT_EQ(vexlor_stream_directory(c.get(), stream.data(), size, entries.data(), count, &count), VEXLOR_OK);
    size_t records = 0;
    // Records lie back to back. Each takes 2 bytes plus its size, and each entry's offset is the
    // sum of the records before it, counted from the first.
    for (const vexlor_tile_entry& e : entries) {
      EXPECT_EQ(e.offset, records);
      records += 2 + e.size;
      EXPECT_EQ(e.bits_per_pixel, 8 * bands);
    }
    // The last entry is the second column: it starts at 256 and keeps the remaining 344 columns,
    // while the 300 rows fit one tile row.
    EXPECT_EQ(entries.back().x, 256u);
    EXPECT_EQ(entries.back().width, 600u - 256u);
    EXPECT_EQ(entries.back().height, 300u);
    // The stream's length is 36 fixed bytes, 52 per directory entry, then the records. The 36
    // matches the stream header the file-info test skips.
    EXPECT_EQ(info.stream_length, 36 + 52 * count + records);
  }
}

// Every call, given what it cannot work with, says so with its status and a message; none
// crashes or writes where it was not asked to.
TEST(Api, BadArgumentsGiveTheirStatusAndAMessage) {
  const ContextPtr ctx = newContext();
  vexlor_context* c = ctx.get();
  // A flat 64 × 64 grey image. Its lossless stream below is the `stream` the decoding cases use.
  const std::vector<uint8_t> grey(64 * 64, 100);
  const vexlor_image good = imageOf(grey, 64, 64, 1);
  const std::vector<uint8_t> stream = compressOrDie(c, good, VEXLOR_BY_QUALITY, 10.0f);
  // Four times the image, so only cases that pass an explicit smaller size can be short.
  std::vector<uint8_t> out(grey.size() * 4);
  size_t size = 0;
  // Must still be null after every case. No failing allocating call may hand out a buffer.
  uint8_t* allocated = nullptr;
  vexlor_stream_info info{};
  vexlor_format format{};
  vexlor_preview preview{};

  // Writes count − 1 full strides plus the 64 bytes of the last row. It never touches memory past
  // the last row, whatever stride the library lends.
  const vexlor_lent_fill_fn zeroRows = [](void*, uint32_t, uint32_t count, uint8_t* rows, size_t stride) {
    std::fill_n(rows, (count - 1) * stride + 64, 0);
    return 0;
  };
  const vexlor_write_fn dropBytes = [](void*, uint64_t, const uint8_t*, size_t) { return 0; };
  // Copies the good image and applies one change, so each bad image differs from a valid one in a
  // single field.
  auto with = [&](std::function<void(vexlor_image&)> change) {
    vexlor_image i = good;
    change(i);
    return i;
  };
  const vexlor_image noPixels = with([](vexlor_image& i) { i.pixels = nullptr; });
  const vexlor_image zeroWidth = with([](vexlor_image& i) { i.width = 0; });
  const vexlor_image twoBands = with([](vexlor_image& i) { i.bands = 2; });
  // 63 bytes is less than one 64-byte row.
  const vexlor_image shortStride = with([](vexlor_image& i) { i.stride = 63; });
  // 4095 bytes, one short of 64 × 64.
  const vexlor_image shortBuffer = with([](vexlor_image& i) { i.size = 64 * 64 - 1; });
  // With stride 65 the last row starts at 65 × 63 = 4095 and ends at 4159, past the 4096 bytes
  // given.
  const vexlor_image wideStride = with([](vexlor_image& i) { i.stride = 65; });  // last row would overrun

  struct Case {
    const char* what;
    std::function<vexlor_status()> call;
    vexlor_status expected;
  };
  // Each case changes one thing about a valid call. "buffer one short" is stream.size() − 1
  // because quality 10 gives the same stream as `stream`. "stride short of the last row" gives 70
  // × 63 + 63 bytes, one less than the 70 × 63 + 64 needed. "a zero" sets the first limit,
  // max_width, to 0.
  const Case cases[] = {
      {"compress, no image", [&] { return vexlor_compress(c, nullptr, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, no pixels", [&] { return vexlor_compress(c, &noPixels, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, no output", [&] { return vexlor_compress(c, &good, VEXLOR_BY_QUALITY, 5, nullptr, out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, no size", [&] { return vexlor_compress(c, &good, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, width 0", [&] { return vexlor_compress(c, &zeroWidth, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, two bands", [&] { return vexlor_compress(c, &twoBands, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, stride below a row", [&] { return vexlor_compress(c, &shortStride, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, pixels short of the image", [&] { return vexlor_compress(c, &shortBuffer, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, stride past the pixels", [&] { return vexlor_compress(c, &wideStride, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, quality 11", [&] { return vexlor_compress(c, &good, VEXLOR_BY_QUALITY, 11, out.data(), out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, quality NaN", [&] { return vexlor_compress(c, &good, VEXLOR_BY_QUALITY, std::nanf(""), out.data(), out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, ratio 0.5", [&] { return vexlor_compress(c, &good, VEXLOR_BY_RATIO, 0.5f, out.data(), out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, unknown mode", [&] { return vexlor_compress(c, &good, static_cast<vexlor_rate_mode>(7), 5, out.data(), out.size(), &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress, 100-byte buffer", [&] { return vexlor_compress(c, &good, VEXLOR_BY_QUALITY, 10, out.data(), 100, &size); }, VEXLOR_ERROR_BUFFER_TOO_SMALL},
      {"compress, buffer one short", [&] { return vexlor_compress(c, &good, VEXLOR_BY_QUALITY, 10, out.data(), stream.size() - 1, &size); }, VEXLOR_ERROR_BUFFER_TOO_SMALL},
      {"compress_rows, no fill", [&] { return vexlor_compress_rows(c, &good, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size, nullptr, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_rows, no output", [&] { return vexlor_compress_rows(c, &good, VEXLOR_BY_QUALITY, 5, nullptr, out.size(), &size, [](void*, uint32_t, uint32_t) { return 0; }, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_lent, no fill", [&] { return vexlor_compress_lent(c, 64, 64, 1, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size, nullptr, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_lent, no output", [&] { return vexlor_compress_lent(c, 64, 64, 1, VEXLOR_BY_QUALITY, 5, nullptr, out.size(), &size, zeroRows, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_lent, two bands", [&] { return vexlor_compress_lent(c, 64, 64, 2, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size, zeroRows, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_lent, height 0", [&] { return vexlor_compress_lent(c, 64, 0, 1, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size, zeroRows, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_lent, quality 11", [&] { return vexlor_compress_lent(c, 64, 64, 1, VEXLOR_BY_QUALITY, 11, out.data(), out.size(), &size, zeroRows, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_lent, 100-byte buffer", [&] { return vexlor_compress_lent(c, 64, 64, 1, VEXLOR_BY_QUALITY, 10, out.data(), 100, &size, zeroRows, nullptr); }, VEXLOR_ERROR_BUFFER_TOO_SMALL},
      {"compress_lent_to, no write", [&] { return vexlor_compress_lent_to(c, 64, 64, 1, VEXLOR_BY_QUALITY, 5, zeroRows, nullptr, nullptr, &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_lent_to, no size", [&] { return vexlor_compress_lent_to(c, 64, 64, 1, VEXLOR_BY_QUALITY, 5, zeroRows, dropBytes, nullptr, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_lent_to, two bands", [&] { return vexlor_compress_lent_to(c, 64, 64, 2, VEXLOR_BY_QUALITY, 5, zeroRows, dropBytes, nullptr, &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_alloc, no output", [&] { return vexlor_compress_alloc(c, &good, VEXLOR_BY_QUALITY, 5, nullptr, &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_alloc, two bands", [&] { return vexlor_compress_alloc(c, &twoBands, VEXLOR_BY_QUALITY, 5, &allocated, &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"info, no stream", [&] { return vexlor_stream_info_read(c, nullptr, 10, &info); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"info, no info", [&] { return vexlor_stream_info_read(c, stream.data(), stream.size(), nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"info, 10 bytes", [&] { return vexlor_stream_info_read(c, stream.data(), 10, &info); }, VEXLOR_ERROR_CORRUPT},
      {"directory, no count", [&] { return vexlor_stream_directory(c, stream.data(), stream.size(), nullptr, 0, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"directory, room but no entries", [&] { return vexlor_stream_directory(c, stream.data(), stream.size(), nullptr, 5, &size); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"decompress, no output", [&] { return vexlor_decompress(c, stream.data(), stream.size(), nullptr, 0, out.size()); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"decompress, one byte short", [&] { return vexlor_decompress(c, stream.data(), stream.size(), out.data(), 0, grey.size() - 1); }, VEXLOR_ERROR_BUFFER_TOO_SMALL},
      {"decompress, stride short of the last row", [&] { return vexlor_decompress(c, stream.data(), stream.size(), out.data(), 70, 70 * 63 + 63); }, VEXLOR_ERROR_BUFFER_TOO_SMALL},
      {"decompress, stride below a row", [&] { return vexlor_decompress(c, stream.data(), stream.size(), out.data(), 63, out.size()); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"decompress, truncated stream", [&] { return vexlor_decompress(c, stream.data(), stream.size() - 1, out.data(), 0, out.size()); }, VEXLOR_ERROR_CORRUPT},
      {"decompress_rows, truncated stream", [&] { return vexlor_decompress_rows(c, stream.data(), stream.size() - 1, out.data(), 0, out.size(), [](void*, uint32_t, uint32_t) { return 0; }, nullptr); }, VEXLOR_ERROR_CORRUPT},
      {"decompress_lent, truncated stream", [&] { return vexlor_decompress_lent(c, stream.data(), stream.size() - 1, [](void*, uint32_t, uint32_t, const uint8_t*, size_t) { return 0; }, nullptr); }, VEXLOR_ERROR_CORRUPT},
      {"decompress_alloc, no output", [&] { return vexlor_decompress_alloc(c, stream.data(), stream.size(), nullptr, &size, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"decompress_alloc, not a stream", [&] { return vexlor_decompress_alloc(c, grey.data(), grey.size(), &allocated, &size, nullptr); }, VEXLOR_ERROR_CORRUPT},
      {"detect, no path", [&] { return vexlor_detect_format(c, nullptr, &format); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"detect, missing file", [&] { return vexlor_detect_format(c, "/no/such/file.bmp", &format); }, VEXLOR_ERROR_IO},
      {"compress_file, no destination", [&] { return vexlor_compress_file(c, "a.bmp", nullptr, VEXLOR_FORMAT_UNKNOWN, VEXLOR_BY_QUALITY, 5); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_file, unknown format", [&] { return vexlor_compress_file(c, "a.bmp", "b", static_cast<vexlor_format>(42), VEXLOR_BY_QUALITY, 5); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"compress_file, missing source", [&] { return vexlor_compress_file(c, "/no/such/file.bmp", "/tmp/x", VEXLOR_FORMAT_BMP, VEXLOR_BY_QUALITY, 5); }, VEXLOR_ERROR_IO},
      {"decompress_file, no source", [&] { return vexlor_decompress_file(c, nullptr, "b"); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"decompress_file, missing source", [&] { return vexlor_decompress_file(c, "/no/such/file.vxl", "/tmp/x"); }, VEXLOR_ERROR_IO},
      {"preview, no preview struct", [&] { return vexlor_read_preview(c, "x", nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"preview, missing file", [&] { return vexlor_read_preview(c, "/no/such/file", &preview); }, VEXLOR_ERROR_IO},
      {"limits, none", [&] { return vexlor_set_limits(c, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT},
      {"limits, a zero", [&] { const vexlor_limits l{0, 1, 1, 1}; return vexlor_set_limits(c, &l); }, VEXLOR_ERROR_INVALID_ARGUMENT},
  };
  // Every case must return its status, leave a non-empty message and hand out nothing. A
  // successful call follows each case, so every case starts with an empty message and its text
  // cannot be left over from an earlier one.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.call(), k.expected);
    EXPECT_STRNE(vexlor_last_error(c), "");
    EXPECT_EQ(allocated, nullptr);
    // A call that succeeds clears the message.
    EXPECT_EQ(vexlor_stream_info_read(c, stream.data(), stream.size(), &info), VEXLOR_OK);
    EXPECT_STREQ(vexlor_last_error(c), "");
  }

  // Without a context there is nowhere to keep a message; the calls still fail cleanly.
  EXPECT_EQ(vexlor_context_create(nullptr), VEXLOR_ERROR_INVALID_ARGUMENT);
  // Each call is given a null context and otherwise usable arguments, so the null context alone
  // must explain the failure.
  EXPECT_EQ(vexlor_compress(nullptr, &good, VEXLOR_BY_QUALITY, 5, out.data(), out.size(), &size),
            VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_decompress_file(nullptr, "a", "b"), VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_set_threads(nullptr, 2), VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_set_progress_callback(nullptr, nullptr, nullptr), VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_set_message_callback(nullptr, nullptr, nullptr), VEXLOR_ERROR_INVALID_ARGUMENT);
  unsigned threads = 0;
  vexlor_limits limits{};
  EXPECT_EQ(vexlor_get_threads(nullptr, &threads), VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_get_threads(c, nullptr), VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_get_limits(nullptr, &limits), VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_get_limits(c, nullptr), VEXLOR_ERROR_INVALID_ARGUMENT);
  // The detection helper answers 0 for a null buffer instead of a status.
  EXPECT_EQ(vexlor_is_compressed_file(nullptr, 24), 0);
  // Closing, destroying and freeing null must all return without effect, as free does, and the
  // error text for no context is empty.
  vexlor_reader_close(nullptr);
  EXPECT_STREQ(vexlor_last_error(nullptr), "");
  vexlor_context_destroy(nullptr);
  vexlor_free(nullptr);
  // A bound of 0 answers a shape that cannot be compressed: zero width, or two bands.
  EXPECT_EQ(vexlor_compress_bound(0, 5, 1), 0u);
  EXPECT_EQ(vexlor_compress_bound(5, 5, 2), 0u);
}

// Damaged streams: every truncation and a byte flipped at every position of a small stream
// fail with a status or decode; nothing reads or writes outside the buffers (ASan watches).
TEST(Api, DamagedStreamsNeverCrash) {
  const ContextPtr c = newContext();
  // Small, 40 × 30 × 3, because the loops below decode once per byte of its stream. Quality 6 is
  // lossy, so lossy stream paths are exercised.
  const std::vector<uint8_t> pixels = noise(40 * 30 * 3, 7);
  const std::vector<uint8_t> stream = compressOrDie(c.get(), imageOf(pixels, 40, 30, 3), VEXLOR_BY_QUALITY, 6.0f);
  std::vector<uint8_t> out(pixels.size());
  // Every prefix strictly shorter than the stream, including the empty one, must fail and say why.
  for (size_t n = 0; n < stream.size(); ++n) {
    const vexlor_status s = vexlor_decompress(c.get(), stream.data(), n, out.data(), 0, out.size());
    ASSERT_NE(s, VEXLOR_OK) << n;
    EXPECT_STRNE(vexlor_last_error(c.get()), "");
  }
  // Each byte in turn is XORed with 0xA5. A flip may still decode; if it fails, no buffer may be
  // handed out and a message must be set.
  for (size_t i = 0; i < stream.size(); ++i) {
    std::vector<uint8_t> bad = stream;
    bad[i] ^= 0xA5;
    uint8_t* p = nullptr;
    size_t size = 0;
    const vexlor_status s = vexlor_decompress_alloc(c.get(), bad.data(), bad.size(), &p, &size, nullptr);
    if (s == VEXLOR_OK) {
      // Decoding can succeed despite the flip; the buffer is released so the run leaks nothing.
      vexlor_free(p);
    } else {
      EXPECT_EQ(p, nullptr);
      EXPECT_STRNE(vexlor_last_error(c.get()), "") << i;
    }
  }
}

TEST(Api, LimitsStopLargeImagesBeforeTheyAreAllocated) {
  const ContextPtr c = newContext();
  vexlor_limits defaults{};
  // The defaults are kept so they can be restored below on the same context.
  ASSERT_EQ(vexlor_get_limits(c.get(), &defaults), VEXLOR_OK);
  EXPECT_GT(defaults.max_width, 0u);
  const std::vector<uint8_t> pixels(100 * 80, 9);
  const std::vector<uint8_t> stream = compressOrDie(c.get(), imageOf(pixels, 100, 80, 1), VEXLOR_BY_QUALITY, 10.0f);

  // Only max_width (99) is below the 100-pixel image. The refusals that follow come from the
  // width.
  const vexlor_limits tight{99, 1000, 1000000, 1000000};
  ASSERT_EQ(vexlor_set_limits(c.get(), &tight), VEXLOR_OK);
  vexlor_limits now{};
  ASSERT_EQ(vexlor_get_limits(c.get(), &now), VEXLOR_OK);
  EXPECT_EQ(now.max_width, 99u);

  uint8_t* p = nullptr;
  size_t size = 0;
  const vexlor_image image = imageOf(pixels, 100, 80, 1);
  // Refused before any output is allocated.
  EXPECT_EQ(vexlor_compress_alloc(c.get(), &image, VEXLOR_BY_QUALITY, 10.0f, &p, &size), VEXLOR_ERROR_LIMIT);
  std::vector<uint8_t> out(stream.size() * 2);
  // Fails the test if called. The limit must be checked before any row is asked for.
  const vexlor_lent_fill_fn neverAsked = [](void*, uint32_t, uint32_t, uint8_t*, size_t) {
    ADD_FAILURE() << "rows asked for beyond the limits";
    return 1;
  };
  EXPECT_EQ(vexlor_compress_lent(c.get(), 100, 80, 1, VEXLOR_BY_QUALITY, 10.0f, out.data(), out.size(), &size,
                                 neverAsked, nullptr),
            VEXLOR_ERROR_LIMIT);
  // The stream was made before the limits tightened. Decoding is refused, and the out pointer
  // stays null.
  EXPECT_EQ(vexlor_decompress_alloc(c.get(), stream.data(), stream.size(), &p, &size, nullptr), VEXLOR_ERROR_LIMIT);
  EXPECT_EQ(p, nullptr);
  // A whole-image source beyond the limits: camera.bmp is 512 wide.
  test::ScratchDir dir;
  // A 512-wide source is refused with LIMIT. The message names the source, and the destination
  // directory stays empty, so nothing partial is left.
  EXPECT_EQ(vexlor_compress_file(c.get(), test::dataPath("images/camera.bmp").c_str(), dir.file("c.vxl").c_str(),
                                 VEXLOR_FORMAT_UNKNOWN, VEXLOR_BY_QUALITY, 5.0f),
            VEXLOR_ERROR_LIMIT);
  EXPECT_NE(std::string(vexlor_last_error(c.get())).find("camera.bmp"), std::string::npos);
  EXPECT_TRUE(dir.entries().empty());

  // Restoring the saved limits makes the same stream decode again.
  ASSERT_EQ(vexlor_set_limits(c.get(), &defaults), VEXLOR_OK);
  EXPECT_EQ(vexlor_decompress_alloc(c.get(), stream.data(), stream.size(), &p, &size, nullptr), VEXLOR_OK);
  vexlor_free(p);

  // 99 is preset so the check proves the call wrote 0 as the default.
  unsigned threads = 99;
  EXPECT_EQ(vexlor_get_threads(c.get(), &threads), VEXLOR_OK);
  EXPECT_EQ(threads, 0u);
  EXPECT_EQ(vexlor_set_threads(c.get(), 3), VEXLOR_OK);
  EXPECT_EQ(vexlor_get_threads(c.get(), &threads), VEXLOR_OK);
  EXPECT_EQ(threads, 3u);
}

// Sources are recognised by their bytes first, so a misnamed file still loads as what it is;
// the name decides only when the bytes say nothing.
TEST(Api, SourcesAreRecognisedByContentThenByName) {
  const ContextPtr c = newContext();
  test::ScratchDir dir;
  // Writes a copy of a data file under a new name in the scratch directory and returns its path.
  auto copyAs = [&](const std::string& from, const std::string& name) {
    test::writeFile(dir.file(name), test::readFile(from));
    return dir.file(name);
  };
  struct Case {
    std::string path;
    vexlor_format expected;
  } cases[] = {
      {copyAs(test::dataPath("images/camera.bmp"), "camera.dat"), VEXLOR_FORMAT_BMP},
      {copyAs(test::dataPath("images/camera.bmp"), "camera.gif"), VEXLOR_FORMAT_BMP},
      {copyAs(test::dataPath("stripfile/g8_none_16.tif"), "strip.bmp"), VEXLOR_FORMAT_TIFF},
      {copyAs(test::dataPath("stripfile/be_g8_packbits_16.tif"), "big-endian"), VEXLOR_FORMAT_TIFF},
      {test::dataPath("formats/pcx/pal8_odd.pcx"), VEXLOR_FORMAT_PCX},
      {test::dataPath("formats/gif/pal16.gif"), VEXLOR_FORMAT_GIF},
      {test::dataPath("formats/jpeg/camera-17x17-grey.jpg"), VEXLOR_FORMAT_JPEG},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    vexlor_format f = VEXLOR_FORMAT_UNKNOWN;
    ASSERT_EQ(vexlor_detect_format(c.get(), k.path.c_str(), &f), VEXLOR_OK) << vexlor_last_error(c.get());
    EXPECT_EQ(f, k.expected);
  }

  // Three bytes match no format's content, so only the name is left to decide. ".tif" gives TIFF;
  // ".xyz" is unsupported, both to detection and to compression.
  test::writeFile(dir.file("odd.tif"), {1, 2, 3});
  test::writeFile(dir.file("odd.xyz"), {1, 2, 3});
  vexlor_format f = VEXLOR_FORMAT_UNKNOWN;
  EXPECT_EQ(vexlor_detect_format(c.get(), dir.file("odd.tif").c_str(), &f), VEXLOR_OK);
  EXPECT_EQ(f, VEXLOR_FORMAT_TIFF);
  EXPECT_EQ(vexlor_detect_format(c.get(), dir.file("odd.xyz").c_str(), &f), VEXLOR_ERROR_UNSUPPORTED);
  EXPECT_EQ(vexlor_compress_file(c.get(), dir.file("odd.xyz").c_str(), dir.file("c.vxl").c_str(),
                                 VEXLOR_FORMAT_UNKNOWN, VEXLOR_BY_QUALITY, 5.0f),
            VEXLOR_ERROR_UNSUPPORTED);

  // A misnamed BMP compresses as a BMP and comes back as one, byte for byte.
  ASSERT_EQ(vexlor_compress_file(c.get(), cases[1].path.c_str(), dir.file("c.vxl").c_str(), VEXLOR_FORMAT_UNKNOWN,
                                 VEXLOR_BY_QUALITY, 10.0f),
            VEXLOR_OK)
      << vexlor_last_error(c.get());
  // The destination is named .pcx, but the bytes must equal the original BMP. The output format
  // follows the recorded source format, not the destination's name.
  ASSERT_EQ(vexlor_decompress_file(c.get(), dir.file("c.vxl").c_str(), dir.file("back.pcx").c_str()), VEXLOR_OK);
  EXPECT_EQ(test::readFile(dir.file("back.pcx")), test::readFile(test::dataPath("images/camera.bmp")));
  // Told the wrong format, the loader refuses the bytes.
  EXPECT_EQ(vexlor_compress_file(c.get(), cases[1].path.c_str(), dir.file("d.vxl").c_str(), VEXLOR_FORMAT_GIF,
                                 VEXLOR_BY_QUALITY, 10.0f),
            VEXLOR_ERROR_CORRUPT);
}

// Failures of the file calls name the files and leave no output; the messages the file paths
// show go to the message callback.
TEST(Api, FileFailuresNameTheFilesAndWriteNothing) {
  const ContextPtr c = newContext();
  // Alerts and lines are told apart by the "|": an alert always has one, even with an empty title.
  std::vector<std::string> said;  // alerts as "title|text", lines as "text"
  ASSERT_EQ(vexlor_set_message_callback(
                c.get(),
                [](void* user, vexlor_message_kind kind, const char* title, const char* text) {
                  auto* log = static_cast<std::vector<std::string>*>(user);
                  log->push_back(kind == VEXLOR_MESSAGE_ALERT ? std::string(title) + "|" + text : std::string(text));
                },
                &said),
            VEXLOR_OK);
  test::ScratchDir dir;
  const std::string camera = test::dataPath("images/camera.bmp");
  // The source is fine, but the destination's directory does not exist. The message names both
  // paths, and the callback receives a single alert with an empty title.
  EXPECT_EQ(vexlor_compress_file(c.get(), camera.c_str(), "/no/such/dir/c.vxl", VEXLOR_FORMAT_UNKNOWN,
                                 VEXLOR_BY_QUALITY, 5.0f),
            VEXLOR_ERROR_IO);
  const std::string message = vexlor_last_error(c.get());
  EXPECT_NE(message.find("camera.bmp"), std::string::npos) << message;
  EXPECT_NE(message.find("/no/such/dir/c.vxl"), std::string::npos) << message;
  EXPECT_EQ(said, std::vector<std::string>{"|open error"});

  // A damaged compressed file: its header's lengths no longer fit.
  ASSERT_EQ(vexlor_compress_file(c.get(), camera.c_str(), dir.file("c.vxl").c_str(), VEXLOR_FORMAT_BMP,
                                 VEXLOR_BY_RATIO, 4.0f),
            VEXLOR_OK);
  std::vector<uint8_t> file = test::readFile(dir.file("c.vxl"));
  file.resize(file.size() / 2);
  test::writeFile(dir.file("c.vxl"), file);
  // Cleared so only this call's messages are compared.
  said.clear();
  EXPECT_EQ(vexlor_decompress_file(c.get(), dir.file("c.vxl").c_str(), dir.file("back.bmp").c_str()),
            VEXLOR_ERROR_CORRUPT);
  EXPECT_EQ(said, std::vector<std::string>{"|error of read file header"});

  // The TIFF reader's reasons come as lines, before the alert.
  said.clear();
  // The 16-bit TIFF is refused as UNSUPPORTED. The reader's reasons arrive first as lines, then
  // the alert.
  EXPECT_EQ(vexlor_compress_file(c.get(), test::dataPath("stripfile/refused_16bit.tif").c_str(),
                                 dir.file("deep.vxl").c_str(), VEXLOR_FORMAT_UNKNOWN, VEXLOR_BY_QUALITY, 5.0f),
            VEXLOR_ERROR_UNSUPPORTED);
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said.back(), "|error of read file header");
  // A first entry without '|' is a line, not an alert.
  EXPECT_EQ(said.front().find('|'), std::string::npos) << said.front();
  // Only c.vxl remains. Neither back.bmp from the failed decode nor deep.vxl from the refused
  // source was left behind.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"c.vxl"});
}

// A grey TIFF large enough to be stored with a preview, ramps across and down.
void writeLargeTiff(const std::string& path, uint32_t side) {
  // Strips of 64 rows. Each row holds y / 4 in every column, so values run 0 to 255 for 1024 rows:
  // 1023 / 4 = 255.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
  std::vector<uint8_t> row(side);
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) row[x] = static_cast<uint8_t>(y / 4);
    // Each scanline is written in order. ASSERT stops this function at the first failure.
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

// steps records each (done, total) report. stopAfter SIZE_MAX never stops; a smaller value cancels
// once that many reports have arrived.
struct ProgressLog {
  std::vector<std::pair<uint64_t, uint64_t>> steps;
  size_t stopAfter = SIZE_MAX;
};

// Logs the report, then answers 1 once the log has reached stopAfter entries, which asks the
// library to stop.
int logProgress(void* user, uint64_t done, uint64_t total) {
  auto* log = static_cast<ProgressLog*>(user);
  log->steps.emplace_back(done, total);
  return log->steps.size() >= log->stopAfter ? 1 : 0;
}

TEST(Api, StreamedTiffsReportProgressAndStopWhenAsked) {
  const ContextPtr c = newContext();
  test::ScratchDir dir;
  const std::string src = dir.file("big.tif"), vxl = dir.file("big.vxl"), back = dir.file("back.tif");
  writeLargeTiff(src, 1024);
  ProgressLog log;
  ASSERT_EQ(vexlor_set_progress_callback(c.get(), logProgress, &log), VEXLOR_OK);
  ASSERT_EQ(vexlor_compress_file(c.get(), src.c_str(), vxl.c_str(), VEXLOR_FORMAT_UNKNOWN, VEXLOR_BY_QUALITY, 10.0f),
            VEXLOR_OK)
      << vexlor_last_error(c.get());
  // 1024 rows in tile rows of 256 give 4 reports, each a tile row finished out of 4. Decompression
  // must report the same steps.
  const std::vector<std::pair<uint64_t, uint64_t>> fourRows = {{1, 4}, {2, 4}, {3, 4}, {4, 4}};
  EXPECT_EQ(log.steps, fourRows);
  log.steps.clear();
  ASSERT_EQ(vexlor_decompress_file(c.get(), vxl.c_str(), back.c_str()), VEXLOR_OK) << vexlor_last_error(c.get());
  EXPECT_EQ(log.steps, fourRows);

  // The preview: the ramp y / 4 seen at 1/32 scale, top row first.
  vexlor_preview p{};
  ASSERT_EQ(vexlor_read_preview(c.get(), vxl.c_str(), &p), VEXLOR_OK) << vexlor_last_error(c.get());
  // 1024 / 32 = 32 pixels a side, one band, for the grey source.
  EXPECT_EQ(p.width, 32u);
  EXPECT_EQ(p.height, 32u);
  EXPECT_EQ(p.bands, 1u);
  // Index 0 is the top-left pixel and 31 × 32 the bottom-left. The ramp grows downward, so the top
  // row comes first.
  EXPECT_LT(p.pixels[0], p.pixels[31 * 32]);
  // Row 5's first and last pixels match, because the ramp is constant across each row.
  EXPECT_EQ(p.pixels[5 * 32], p.pixels[5 * 32 + 31]);
  vexlor_free(p.pixels);

  // Stopped after the second tile row: cancelled, and neither destination nor temporary file.
  for (bool compressing : {true, false}) {
    SCOPED_TRACE(compressing ? "compressing" : "decompressing");
    log = {};
    // Cancels at the second report. The call must stop there and leave exactly two entries.
    log.stopAfter = 2;
    const std::string out = dir.file("stopped");
    // Compression forces the TIFF reader and uses ratio 5. Decompression reads the file made
    // above.
    const vexlor_status s = compressing ? vexlor_compress_file(c.get(), src.c_str(), out.c_str(),
                                                               VEXLOR_FORMAT_TIFF, VEXLOR_BY_RATIO, 5.0f)
                                        : vexlor_decompress_file(c.get(), vxl.c_str(), out.c_str());
    EXPECT_EQ(s, VEXLOR_ERROR_CANCELLED);
    EXPECT_EQ(log.steps.size(), 2u);
    // The message must carry the word "stop", and no entry whose name contains "stopped" may be
    // left in the directory.
    EXPECT_NE(std::string(vexlor_last_error(c.get())).find("stop"), std::string::npos) << vexlor_last_error(c.get());
    for (const std::string& name : dir.entries()) EXPECT_EQ(name.find("stopped"), std::string::npos) << name;
  }
}

TEST(Api, PreviewsAreReadOnlyFromStreamedFiles) {
  const ContextPtr c = newContext();
  test::ScratchDir dir;
  vexlor_preview p{};
  // A small TIFF is streamed without a preview; a whole-image compressed file has none either.
  ASSERT_EQ(vexlor_compress_file(c.get(), test::dataPath("stripfile/g8_none_16.tif").c_str(),
                                 dir.file("small.vxl").c_str(), VEXLOR_FORMAT_UNKNOWN, VEXLOR_BY_QUALITY, 5.0f),
            VEXLOR_OK);
  // The small TIFF is streamed but carries no preview, so the answer is UNSUPPORTED rather than an
  // empty preview.
  EXPECT_EQ(vexlor_read_preview(c.get(), dir.file("small.vxl").c_str(), &p), VEXLOR_ERROR_UNSUPPORTED);
  // Its headers are read as a reader reads them: a directory cut short is damage.
  std::vector<uint8_t> cut = test::readFile(dir.file("small.vxl"));
  // Keeps the first 24 + 112 + 10 bytes, ending inside the directory, as the expected message
  // says.
  cut.resize(24 + 112 + 10);
  test::writeFile(dir.file("cut.vxl"), cut);
  EXPECT_EQ(vexlor_read_preview(c.get(), dir.file("cut.vxl").c_str(), &p), VEXLOR_ERROR_CORRUPT);
  const std::string message = vexlor_last_error(c.get());
  // The message ends with the quoted file name and the reason, so it reads the same as the
  // reader's own.
  EXPECT_TRUE(message.ends_with("cut.vxl': directory runs past the end of the file")) << message;
  ASSERT_EQ(vexlor_compress_file(c.get(), test::dataPath("images/camera.bmp").c_str(), dir.file("cam.vxl").c_str(),
                                 VEXLOR_FORMAT_UNKNOWN, VEXLOR_BY_QUALITY, 5.0f),
            VEXLOR_OK);
  // A whole-image file has no preview. The preview's pixels must stay null on this refusal.
  EXPECT_EQ(vexlor_read_preview(c.get(), dir.file("cam.vxl").c_str(), &p), VEXLOR_ERROR_UNSUPPORTED);
  EXPECT_EQ(p.pixels, nullptr);
  EXPECT_STRNE(vexlor_last_error(c.get()), "");
}

TEST(Api, FileInfoReadsWhatACompressedFileHoldsFromItsHeaders) {
  const ContextPtr c = newContext();
  test::ScratchDir dir;
  // streamed is 1 for the TIFF sources, which are stored streamed, and 0 for the BMPs, which are
  // stored whole.
  const struct {
    const char* source;
    vexlor_format format;
    uint32_t streamed, width, height, bands;
  } cases[] = {
      {"images/camera.bmp", VEXLOR_FORMAT_BMP, 0, 512, 512, 1},
      // 451 pixels wide, coded as 452: the info gives the image's own width.
      {"images/chelsea.bmp", VEXLOR_FORMAT_BMP, 0, 451, 300, 3},
      {"stripfile/geo_one_tiepoint.tif", VEXLOR_FORMAT_TIFF, 1, 21, 40, 3},
      {"stripfile/g8_none_16.tif", VEXLOR_FORMAT_TIFF, 1, 33, 530, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.source);
    const std::string vxl = dir.file("c.vxl");
    ASSERT_EQ(vexlor_compress_file(c.get(), test::dataPath(k.source).c_str(), vxl.c_str(), VEXLOR_FORMAT_UNKNOWN,
                                   VEXLOR_BY_QUALITY, 7.0f),
              VEXLOR_OK)
        << vexlor_last_error(c.get());
    vexlor_file_info info{};
    ASSERT_EQ(vexlor_read_file_info(c.get(), vxl.c_str(), &info), VEXLOR_OK) << vexlor_last_error(c.get());
    EXPECT_EQ(info.format, k.format);
    EXPECT_EQ(info.streamed, k.streamed);
    EXPECT_EQ(info.has_preview, 0u);
    EXPECT_EQ(info.width, k.width);
    EXPECT_EQ(info.height, k.height);
    EXPECT_EQ(info.bands, k.bands);
    // file_size must be the size on disk, as read back.
    EXPECT_EQ(info.file_size, test::readFile(vxl).size());
    // One rule for a file's headers: the reader's.
    vexlor_reader* reader = nullptr;
    // The reader is opened on the same file, and its info must agree field by field with the file
    // info.
    ASSERT_EQ(vexlor_reader_open_file(c.get(), vxl.c_str(), &reader), VEXLOR_OK);
    vexlor_reader_info r{};
    EXPECT_EQ(vexlor_reader_get_info(c.get(), reader, &r), VEXLOR_OK);
    vexlor_reader_close(reader);
    EXPECT_EQ(r.source_format, info.format);
    EXPECT_EQ(r.container == VEXLOR_CONTAINER_STREAMED ? 1u : 0u, info.streamed);
    EXPECT_EQ(r.width, info.width);
    EXPECT_EQ(r.height, info.height);
    EXPECT_EQ(r.bands, info.bands);
    // Dropping the 24-byte header leaves the streamed file. The file-info call must refuse it as
    // not a compressed file.
    if (k.streamed == 1) {
      // The streamed file behind the 24-byte header opens as a reader but is no compressed file.
      const std::vector<uint8_t> file = test::readFile(vxl);
      test::writeFile(dir.file("bare.vxl"), std::vector<uint8_t>(file.begin() + 24, file.end()));
      EXPECT_EQ(vexlor_read_file_info(c.get(), dir.file("bare.vxl").c_str(), &info), VEXLOR_ERROR_CORRUPT);
      EXPECT_NE(std::string(vexlor_last_error(c.get())).find("not a compressed file"), std::string::npos);
    }
  }

  // Failures: arguments, a missing file, a file of another kind, headers the file does not fit.
  vexlor_file_info info{};
  // A null path, a null info or a null context must each be refused as invalid arguments.
  EXPECT_EQ(vexlor_read_file_info(c.get(), nullptr, &info), VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_read_file_info(c.get(), dir.file("c.vxl").c_str(), nullptr), VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_read_file_info(nullptr, dir.file("c.vxl").c_str(), &info), VEXLOR_ERROR_INVALID_ARGUMENT);
  // A file that does not exist gives IO, not CORRUPT.
  EXPECT_EQ(vexlor_read_file_info(c.get(), dir.file("none.vxl").c_str(), &info), VEXLOR_ERROR_IO);
  const std::string bmp = test::dataPath("images/camera.bmp");
  // A raw BMP is not a compressed file: CORRUPT, with the path in the message.
  EXPECT_EQ(vexlor_read_file_info(c.get(), bmp.c_str(), &info), VEXLOR_ERROR_CORRUPT);
  EXPECT_NE(std::string(vexlor_last_error(c.get())).find("camera.bmp"), std::string::npos);
  ASSERT_EQ(vexlor_compress_file(c.get(), bmp.c_str(), dir.file("cam.vxl").c_str(), VEXLOR_FORMAT_BMP,
                                 VEXLOR_BY_QUALITY, 5.0f),
            VEXLOR_OK);
  const std::vector<uint8_t> whole = test::readFile(dir.file("cam.vxl"));
  // A header width that fits no width the coded one rounds up from gives the coded width, not a
  // difference taken below zero.
  std::vector<uint8_t> odd = whole;
  // Bytes 20 and 21 hold the header width that the comment above describes. New values there make
  // the header width fit no width that the coded 512 rounds up from.
  odd[20] = 0x34;
  odd[21] = 0x12;
  test::writeFile(dir.file("odd.vxl"), odd);
  ASSERT_EQ(vexlor_read_file_info(c.get(), dir.file("odd.vxl").c_str(), &info), VEXLOR_OK) << vexlor_last_error(c.get());
  // The coded width, 512, is returned as the fallback.
  EXPECT_EQ(info.width, 512u);
  // The directory is read as the reader reads it: an entry's size that runs the tiles past the
  // stream's end is refused although every header is whole.
  std::vector<uint8_t> longTile = whole;
  // The little-endian word at offset 12 is the length of the side data that follows the 24-byte
  // header.
  const uint32_t side = loadU32Le(whole.data() + 12);             // side data after the 24-byte header
  // The offset of the first entry's size field: the 24-byte header, the side data, the 36-byte
  // stream header, then 48 bytes into the entry.
  const size_t firstEntrySize = 24 + size_t{side} + 36 + 48;  // the stream's header, then the entry
  // 0x7FFFFFFF makes the first tile run far past the stream's end, while every header stays
  // intact.
  storeU32Le(longTile.data() + firstEntrySize, 0x7FFFFFFF);
  test::writeFile(dir.file("long.vxl"), longTile);
  EXPECT_EQ(vexlor_read_file_info(c.get(), dir.file("long.vxl").c_str(), &info), VEXLOR_ERROR_CORRUPT);
  // Cuts at 10 and 30 bytes end inside the headers, and half the file ends inside the tiles. Each
  // must give CORRUPT with a message.
  for (size_t keep : {size_t{10}, size_t{30}, whole.size() / 2}) {
    SCOPED_TRACE(keep);
    test::writeFile(dir.file("cut.vxl"), std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(keep)));
    EXPECT_EQ(vexlor_read_file_info(c.get(), dir.file("cut.vxl").c_str(), &info), VEXLOR_ERROR_CORRUPT);
    EXPECT_STRNE(vexlor_last_error(c.get()), "");
  }
}

}  // namespace
}  // namespace vexlor
