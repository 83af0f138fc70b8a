// The header-only C++ wrapper: owning buffers and contexts that free what the library
// allocated (the ASan build's leak check watches), callbacks that survive moves, spans checked
// against the sizes they describe.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_data.h"
#include "vexlor/vexlor.hpp"

namespace {

// Builds `w*h*bands` bytes, one byte per sample, row after row. The `size_t{w}` makes the whole
// size product `size_t` rather than `uint32_t`. Each byte is `(i*7)` XOR its row number `i /
// (w*bands)`, so rows differ and a misplaced row or column shows up in comparisons.
std::vector<uint8_t> gradient(uint32_t w, uint32_t h, uint32_t bands) {
  std::vector<uint8_t> v(size_t{w} * h * bands);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * 7) ^ (i / (w * bands)));
  return v;
}

TEST(Wrapper, BuffersOwnWhatTheLibraryAllocated) {
  vexlor::Context context;
  ASSERT_TRUE(context);
  const std::vector<uint8_t> pixels = gradient(300, 200, 3);
  // 300 × 200 × 3 gives 180000 bytes, exactly the size the view claims, so this view is
  // consistent.
  const vexlor::ImageView image{pixels, 300, 200, 3};

  vexlor::Buffer stream;
  // Compresses into a library-allocated block that the `Buffer` takes over. On failure the
  // context's last error message is printed with the assertion.
  ASSERT_EQ(context.compress(image, VEXLOR_BY_QUALITY, 10.0f, &stream), VEXLOR_OK) << context.lastError();
  ASSERT_FALSE(stream.empty());
  vexlor::Buffer back;
  vexlor_stream_info info{};
  // Decompresses the first stream, filling `info` with its dimensions and entry count.
  ASSERT_EQ(context.decompress(stream.bytes(), &back, &info), VEXLOR_OK) << context.lastError();
  // Quality 10 is expected to give back every byte unchanged, so the whole image is compared, not
  // just its size.
  EXPECT_EQ(std::vector<uint8_t>(back.bytes().begin(), back.bytes().end()), pixels);
  EXPECT_EQ(info.width, 300u);

  // Reassigning a buffer frees the old block; the directory comes as a vector.
  ASSERT_EQ(context.compress(image, VEXLOR_BY_RATIO, 20.0f, &stream), VEXLOR_OK);
  // `info` still describes the quality-10 stream, while these entries come from the ratio-20
  // stream. The count is expected to match because both hold the same 300×200 image.
  std::vector<vexlor_tile_entry> entries;
  ASSERT_EQ(context.directory(stream.bytes(), &entries), VEXLOR_OK);
  EXPECT_EQ(entries.size(), size_t{info.entry_count});

  // Into the caller's span: too small is a status, not an overrun.
  std::vector<uint8_t> small(100);
  // These overloads write into a span the caller owns, and report the needed or written size
  // through `size`.
  size_t size = 0;
  // 100 bytes cannot hold the stream, so the call returns a status and sets the last error instead
  // of writing past the vector.
  EXPECT_EQ(context.compress(image, VEXLOR_BY_QUALITY, 10.0f, small, &size), VEXLOR_ERROR_BUFFER_TOO_SMALL);
  EXPECT_FALSE(context.lastError().empty());
  // 179999 bytes, one short of the 180000-byte image.
  std::vector<uint8_t> decoded(pixels.size() - 1);
  EXPECT_EQ(context.decompress(stream.bytes(), decoded), VEXLOR_ERROR_BUFFER_TOO_SMALL);
  // A span shorter than the image it claims to be.
  const vexlor::ImageView lying{std::span<const uint8_t>(pixels).first(1000), 300, 200, 3};
  // The span is checked against `300*200*3` before anything is compressed.
  EXPECT_EQ(context.compress(lying, VEXLOR_BY_QUALITY, 5.0f, &stream), VEXLOR_ERROR_INVALID_ARGUMENT);
}

TEST(Wrapper, CallbacksFollowTheContextWhenItMoves) {
  vexlor::test::ScratchDir dir;
  std::vector<uint64_t> seen;
  std::vector<std::string> said;
  vexlor::Context first;
  // The progress callback records the first count and returns `true` to let the work continue.
  ASSERT_EQ(first.onProgress([&](uint64_t done, uint64_t) {
    seen.push_back(done);
    return true;
  }),
            VEXLOR_OK);
  // Each message text is copied into a `std::string`, so the recorded texts outlive the library's
  // pointers.
  ASSERT_EQ(first.onMessage([&](vexlor_message_kind, const char*, const char* text) { said.emplace_back(text); }),
            VEXLOR_OK);
  // Both callbacks were registered on `first`. The checks below show they still fire through
  // `moved`.
  vexlor::Context moved = std::move(first);

  const std::string src = vexlor::test::dataPath("stripfile/g8_none_530.tif");
  ASSERT_EQ(moved.compressFile(src, dir.file("c.vxl"), VEXLOR_BY_QUALITY, 10.0f), VEXLOR_OK) << moved.lastError();
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2}));  // 530 rows: two tile rows
  // The destination directory does not exist, so the write fails with an IO status and one message
  // reaches the callback.
  EXPECT_EQ(moved.decompressFile(dir.file("c.vxl"), "/no/such/dir/back.tif"), VEXLOR_ERROR_IO);
  EXPECT_EQ(said, std::vector<std::string>{"open error"});

  // Stopping from the callback, then removing it.
  ASSERT_EQ(moved.onProgress([](uint64_t, uint64_t) { return false; }), VEXLOR_OK);
  EXPECT_EQ(moved.decompressFile(dir.file("c.vxl"), dir.file("back.tif")), VEXLOR_ERROR_CANCELLED);
  // Passing `nullptr` removes the callback, so the same decompression then runs to completion.
  ASSERT_EQ(moved.onProgress(nullptr), VEXLOR_OK);
  EXPECT_EQ(moved.decompressFile(dir.file("c.vxl"), dir.file("back.tif")), VEXLOR_OK);

  vexlor::Preview preview;
  // A preview is not available for this file, and the call says so with a status.
  EXPECT_EQ(moved.preview(dir.file("c.vxl"), &preview), VEXLOR_ERROR_UNSUPPORTED);
  vexlor_format format{};
  ASSERT_EQ(moved.detectFormat(src, &format), VEXLOR_OK);
  EXPECT_EQ(format, VEXLOR_FORMAT_TIFF);
}

// Readers own what they open and what they hand out (the leak check watches); a reader moved
// away from keeps nothing.
TEST(Wrapper, ReadersOwnTheirFileAndWhatTheyGive) {
  vexlor::test::ScratchDir dir;
  vexlor::Context context;
  const std::vector<uint8_t> pixels = gradient(300, 200, 3);
  vexlor::Buffer stream;
  ASSERT_EQ(context.compress({pixels, 300, 200, 3}, VEXLOR_BY_QUALITY, 10.0f, &stream), VEXLOR_OK);
  vexlor::Reader fromStream;
  ASSERT_EQ(fromStream.openStream(context, stream.bytes()), VEXLOR_OK) << context.lastError();
  // The window buffer has 4-pixel rows of 3 bands: 24 bytes, two rows of 12.
  std::vector<uint8_t> window(4 * 2 * 3);
  // A 2×2 window at (298, 198) is the image's bottom-right corner. With a stride of 12, each
  // 6-byte window row starts a 12-byte buffer row.
  ASSERT_EQ(fromStream.window(context, 298, 198, 2, 2, window, 12), VEXLOR_OK) << context.lastError();
  // Row 198, columns 298–299 start at `(198*300+298)*3` = 179094 and end at `(198*300+300)*3` =
  // 179100: six bytes.
  EXPECT_EQ(std::vector<uint8_t>(window.begin(), window.begin() + 6),
            std::vector<uint8_t>(pixels.begin() + (198 * 300 + 298) * 3, pixels.begin() + (198 * 300 + 300) * 3));
  // Columns 299 and 300 run past the 300-column image, so the argument is rejected.
  EXPECT_EQ(fromStream.window(context, 299, 0, 2, 1, window), VEXLOR_ERROR_INVALID_ARGUMENT);

  const std::string vxl = dir.file("geo.vxl");
  ASSERT_EQ(context.compressFile(vexlor::test::dataPath("stripfile/geo_g8_tiepoint.tif"), vxl, VEXLOR_BY_QUALITY, 10.0f),
            VEXLOR_OK);
  vexlor::Reader reader;
  ASSERT_EQ(reader.openFile(context, vxl), VEXLOR_OK) << context.lastError();
  vexlor_reader_info info{};
  ASSERT_EQ(reader.info(context, &info), VEXLOR_OK);
  // The geo-tagged TIFF's georeferencing survives compression into the `.vxl` file.
  EXPECT_EQ(info.georeferenced, 1u);
  vexlor::Buffer tiff;
  ASSERT_EQ(reader.georeferencingTiff(context, &tiff), VEXLOR_OK) << context.lastError();
  // A little-endian TIFF begins with the byte `I`.
  EXPECT_EQ(tiff.bytes()[0], 'I');
  vexlor::Preview preview;
  EXPECT_EQ(reader.preview(context, &preview), VEXLOR_ERROR_UNSUPPORTED);
  vexlor::Reader moved = std::move(reader);
  // A reader that has been moved from converts to `false`.
  EXPECT_FALSE(reader);
  EXPECT_TRUE(moved);
  // A failed open leaves even a previously open reader empty.
  EXPECT_EQ(moved.openFile(context, dir.file("missing.vxl")), VEXLOR_ERROR_IO);
  EXPECT_FALSE(moved);
}

}  // namespace
