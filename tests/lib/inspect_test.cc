// vexlor_inspect and vexlor_inspect_directory, the calls that show every header field: each
// kind of file read whole and agreeing with the narrower calls, damaged bytes giving what could
// be read and every fault, wrong arguments; and the C++ wrapper's methods for them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/library_context.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_data.h"
#include "vexlor/vexlor.h"
#include "vexlor/vexlor.hpp"

namespace vexlor {
namespace {

using Bytes = std::vector<uint8_t>;

using test::ContextPtr;
using test::newContext;

// The compressed file of a test image at quality 7.
Bytes compressedFile(vexlor_context* c, const std::string& source) {
  // The compressed file is read back into memory before the scratch directory goes out of scope,
  // so each caller works on bytes rather than a path.
  const test::ScratchDir dir;
  const std::string vxl = dir.file("c.vxl");
  // EXPECT rather than ASSERT because gtest's fatal assertions can only be used in functions
  // returning void, and this helper returns the bytes.
  EXPECT_EQ(vexlor_compress_file(c, test::dataPath(source).c_str(), vxl.c_str(), VEXLOR_FORMAT_UNKNOWN,
                                 VEXLOR_BY_QUALITY, 7.0f),
            VEXLOR_OK)
      << vexlor_last_error(c);
  return test::readFile(vxl);
}

// The structure is zeroed and its struct_size set to this build's size on every call, because the
// library rejects a size of zero or one smaller than its own (checked in the wrong-arguments
// test).
vexlor_status inspect(vexlor_context* c, const Bytes& bytes, vexlor_inspection* out) {
  *out = vexlor_inspection{};
  out->struct_size = sizeof *out;
  return vexlor_inspect(c, bytes.data(), bytes.size(), out);
}

// Reads the directory in two calls: a query with a null buffer and no room gives the count, with
// OK only when there are no entries and BUFFER_TOO_SMALL otherwise, then a second call fills
// exactly that many.
std::vector<vexlor_tile_entry> directory(vexlor_context* c, const Bytes& bytes) {
  size_t count = 0;
  const vexlor_status asked = vexlor_inspect_directory(c, bytes.data(), bytes.size(), nullptr, 0, &count);
  // A zero count must not be reported as a buffer that is too small, since no room is needed.
  EXPECT_EQ(asked, count == 0 ? VEXLOR_OK : VEXLOR_ERROR_BUFFER_TOO_SMALL);
  std::vector<vexlor_tile_entry> entries(count);
  EXPECT_EQ(vexlor_inspect_directory(c, bytes.data(), bytes.size(), entries.data(), count, &count), VEXLOR_OK)
      << vexlor_last_error(c);
  EXPECT_EQ(entries.size(), count);
  return entries;
}

// The empty check keeps memcmp away from the data() of empty vectors, which may be null; non-empty
// vectors are compared byte for byte.
bool sameEntries(const std::vector<vexlor_tile_entry>& a, const std::vector<vexlor_tile_entry>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// The stream's header and directory agree with vexlor_stream_info_read and
// vexlor_stream_directory on the same bytes.
void expectStreamAsTheStreamCallsSeeIt(vexlor_context* c, const Bytes& bytes, const vexlor_inspection& i) {
  ASSERT_EQ(i.has_stream, 1u);
  // The offset is checked before it is added to the data pointer, so a bad offset fails here
  // instead of forming a pointer past the bytes.
  ASSERT_LE(i.stream.offset, bytes.size());
  const uint8_t* stream = bytes.data() + i.stream.offset;
  const size_t size = bytes.size() - i.stream.offset;
  EXPECT_EQ(i.stream.length, size);
  vexlor_stream_info info{};
  ASSERT_EQ(vexlor_stream_info_read(c, stream, size, &info), VEXLOR_OK) << vexlor_last_error(c);
  EXPECT_EQ(i.stream.width, info.width);
  EXPECT_EQ(i.stream.height, info.height);
  EXPECT_EQ(i.stream.bands, info.bands);
  // colour is 1 exactly when the stream has three bands, and lossy is the inverse of the stream
  // call's lossless flag.
  EXPECT_EQ(i.stream.colour, info.bands == 3 ? 1u : 0u);
  EXPECT_EQ(i.stream.lossy, info.lossless ? 0u : 1u);
  EXPECT_EQ(i.stream.tile_rows, info.tile_rows);
  EXPECT_EQ(i.stream.entries_per_row, info.entries_per_row);
  EXPECT_EQ(i.stream.entry_count, info.entry_count);
  EXPECT_EQ(i.stream.pixel_count, info.pixel_count);
  EXPECT_EQ(i.stream.directory_length, info.stream_length);
  std::vector<vexlor_tile_entry> expected(info.entry_count);
  size_t count = 0;
  // Only the filled entries matter here; the count written back is not checked.
  ASSERT_EQ(vexlor_stream_directory(c, stream, size, expected.data(), expected.size(), &count), VEXLOR_OK);
  // The whole-bytes directory call must give the same entries as the stream-only call on the slice
  // starting at the stream's offset.
  EXPECT_TRUE(sameEntries(directory(c, bytes), expected));
}

TEST(Inspect, EveryKindOfFileGivesItsHeadersAndDirectory) {
  const ContextPtr c = newContext();

  // A bare stream.
  const Bytes stream = test::readFile(test::dataPath("vectors/camera-512x512-grey.quality-5.stream"));
  vexlor_inspection i{};
  ASSERT_EQ(inspect(c.get(), stream, &i), VEXLOR_OK) << vexlor_last_error(c.get());
  // A successful call leaves the last-error message empty.
  EXPECT_STREQ(vexlor_last_error(c.get()), "");
  EXPECT_EQ(i.struct_size, sizeof i);
  EXPECT_EQ(i.kind, VEXLOR_INSPECTED_STREAM);
  EXPECT_EQ(i.format, VEXLOR_FORMAT_UNKNOWN);
  // The flags are 0 or 1, so a zero sum means a bare stream reports no file header and no streamed
  // file.
  EXPECT_EQ(i.has_file_header + i.has_streamed + i.streamed, 0u);
  EXPECT_EQ(i.stream.offset, 0u);
  EXPECT_EQ(i.stream.width, 512u);
  EXPECT_EQ(i.stream.lossy, 1u);
  expectStreamAsTheStreamCallsSeeIt(c.get(), stream, i);

  // The compressed file of a whole image: 451 pixels wide, its stream coded 452 wide.
  const Bytes whole = compressedFile(c.get(), "images/chelsea.bmp");
  ASSERT_EQ(inspect(c.get(), whole, &i), VEXLOR_OK) << vexlor_last_error(c.get());
  EXPECT_EQ(i.kind, VEXLOR_INSPECTED_COMPRESSED_FILE);
  EXPECT_EQ(i.format, VEXLOR_FORMAT_BMP);
  EXPECT_EQ(i.streamed + i.georeferenced + i.has_streamed, 0u);
  ASSERT_EQ(i.has_file_header, 1u);
  EXPECT_EQ(i.file_header.marker, 0xAAu);
  EXPECT_EQ(i.file_header.source_format, 0x4D42u);
  EXPECT_EQ(i.file_header.file_size, whole.size());
  EXPECT_EQ(i.file_header.width, 451u);
  EXPECT_EQ(i.file_header.height, 300u);
  // raw_size follows the coded width: 452 x 300 rows x 3 bands = 406800 bytes, not the 451-pixel
  // source width.
  EXPECT_EQ(i.file_header.raw_size, 452u * 300 * 3);
  // The stream begins after the 24-byte file header and whatever side data that header declares.
  EXPECT_EQ(i.stream.offset, 24u + i.file_header.side_data_size);
  EXPECT_EQ(i.stream.width, 452u);
  EXPECT_EQ(i.stream.colour, 1u);
  expectStreamAsTheStreamCallsSeeIt(c.get(), whole, i);

  // Streamed TIFF images, in a compressed file and bare; a GeoTIFF source says so.
  const struct {
    const char* source;
    uint32_t georeferenced, width, height, bitsPerPixel;
  } streamedCases[] = {
      {"stripfile/geo_one_tiepoint.tif", 1, 21, 40, 24},
      {"stripfile/g8_none_16.tif", 0, 33, 530, 8},
  };
  for (const auto& k : streamedCases) {
    SCOPED_TRACE(k.source);
    const Bytes file = compressedFile(c.get(), k.source);
    // Dropping the 24-byte file header leaves the streamed file on its own, so the same bytes are
    // inspected both wrapped and bare.
    const Bytes bare(file.begin() + 24, file.end());
    for (const Bytes* bytes : {&file, &bare}) {
      const bool inFile = bytes == &file;
      ASSERT_EQ(inspect(c.get(), *bytes, &i), VEXLOR_OK) << vexlor_last_error(c.get());
      EXPECT_EQ(i.kind, inFile ? VEXLOR_INSPECTED_COMPRESSED_FILE : VEXLOR_INSPECTED_STREAMED_FILE);
      EXPECT_EQ(i.has_file_header, inFile ? 1u : 0u);
      if (inFile) {
        EXPECT_EQ(i.file_header.source_format, 0x4949u);
      }
      EXPECT_EQ(i.format, VEXLOR_FORMAT_TIFF);
      EXPECT_EQ(i.streamed, 1u);
      EXPECT_EQ(i.georeferenced, k.georeferenced);
      EXPECT_EQ(i.has_stream, 0u);
      ASSERT_EQ(i.has_streamed, 1u);
      const vexlor_streamed_header& h = i.streamed_file;
      // The streamed header's offset is 24 inside the compressed file and 0 in the bare copy.
      EXPECT_EQ(h.offset, inFile ? 24u : 0u);
      EXPECT_EQ(h.source_kind, k.georeferenced ? 129u : 42u);
      EXPECT_EQ(h.width, k.width);
      EXPECT_EQ(h.height, k.height);
      EXPECT_EQ(h.bits_per_pixel, k.bitsPerPixel);
      EXPECT_EQ(h.by_quality, 1u);
      // 7.0f is held exactly in a float, so exact equality with the quality passed at compression
      // is sound.
      EXPECT_EQ(h.rate_value, 7.0f);
      EXPECT_EQ(h.has_preview, 0u);
      // Each directory entry takes 52 bytes.
      EXPECT_EQ(h.directory_size, 52u * h.entry_count);
      EXPECT_EQ(h.readable_entries, h.entry_count);
      // The directory covers the image, the entries in order.
      const std::vector<vexlor_tile_entry> entries = directory(c.get(), *bytes);
      ASSERT_EQ(entries.size(), h.entry_count);
      // Entries come in order, each index equal to its position.
      for (size_t e = 0; e < entries.size(); ++e) EXPECT_EQ(entries[e].index, e);
      // The last tile ends exactly at the image's bottom, while its right edge may reach past the
      // width.
      EXPECT_EQ(entries.back().y + entries.back().height, k.height);
      EXPECT_GE(entries.back().x + entries.back().width, k.width);
    }
  }
}

// Damaged bytes: what could be read is filled in, the message lists each fault, and the
// directory call gives the entries that lie inside the bytes.
TEST(Inspect, DamagedBytesGiveWhatCouldBeReadAndEveryFault) {
  const ContextPtr c = newContext();
  const Bytes stream = test::readFile(test::dataPath("vectors/camera-512x512-grey.quality-5.stream"));
  const Bytes whole = compressedFile(c.get(), "images/camera.bmp");
  const Bytes streamed = compressedFile(c.get(), "stripfile/g8_none_16.tif");
  // Keeps only the first keep bytes, simulating a file cut short.
  const auto cut = [](const Bytes& b, size_t keep) { return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(keep)); };
  // The bytes are taken by value, so each patch works on a copy and the original stays intact for
  // the other cases.
  const auto patched = [](Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
    for (const uint8_t v : bytes) b[at++] = v;
    return b;
  };
  // The image header block follows the last tile's payload.
  vexlor_inspection full{};
  ASSERT_EQ(inspect(c.get(), streamed, &full), VEXLOR_OK);
  // This offset counts from the start of the streamed file, without the compressed file's 24-byte
  // header; the cases add 24 back when cutting the wrapped bytes.
  const size_t streamedHeaderBlock = full.streamed_file.header_block_offset;
  Bytes badPixelCount = stream;
  // Flipping the low bit makes the stored pixel count differ from width x height by one.
  badPixelCount[28] ^= 1;  // the pixel count's low byte
  const Bytes bare(streamed.begin() + 24, streamed.end());

  // Each case gives the kind the inspection should still report, which parts it could fill in, and
  // substrings that must all appear in the error message.
  const struct {
    const char* label;
    Bytes bytes;
    vexlor_inspected_kind kind;
    uint32_t hasFileHeader, hasStream, hasStreamed;
    std::vector<const char*> faults;
  } cases[] = {
      {"empty", {}, VEXLOR_INSPECTED_NONE, 0, 0, 0, {"not a compressed file, stream or streamed file"}},
      {"a bitmap", test::readFile(test::dataPath("images/camera.bmp")), VEXLOR_INSPECTED_NONE, 0, 0, 0,
       {"not a compressed file, stream or streamed file"}},
      {"stream cut in half", cut(stream, stream.size() / 2), VEXLOR_INSPECTED_STREAM, 0, 1, 0,
       {"truncated: the stream holds "}},
      {"stream's pixel count", badPixelCount, VEXLOR_INSPECTED_STREAM, 0, 1, 0, {"is not width x height"}},
      {"stream's directory cut", cut(stream, 40), VEXLOR_INSPECTED_STREAM, 0, 0, 0,
       {"tile directory runs past the stream"}},
      {"file cut in half", cut(whole, whole.size() / 2), VEXLOR_INSPECTED_COMPRESSED_FILE, 1, 1, 0,
       {"the header says ", "truncated: the stream holds "}},
      {"file cut after its header", cut(whole, 30), VEXLOR_INSPECTED_COMPRESSED_FILE, 1, 0, 0,
       {"the header says ", "the side data runs past the end of the file"}},
      {"unknown format word", patched(whole, 2, {0x34, 0x12}), VEXLOR_INSPECTED_COMPRESSED_FILE, 1, 1, 0,
       {"the header names no known source format"}},
      {"TIFF word with other fields set", patched(streamed, 8, {1}), VEXLOR_INSPECTED_COMPRESSED_FILE, 1, 0, 0,
       {"the header names a TIFF image but its other fields are not zero"}},
      {"streamed file's header block cut", cut(streamed, streamed.size() - 1), VEXLOR_INSPECTED_COMPRESSED_FILE, 1,
       0, 1, {"the image header block lies outside the file"}},
      {"streamed file's last tile cut", cut(streamed, 24 + streamedHeaderBlock - 1), VEXLOR_INSPECTED_COMPRESSED_FILE,
       1, 0, 1, {"truncated: the streamed file holds ", "the image header block lies outside the file"}},
      {"streamed file's directory cut", cut(streamed, 24 + 112 + 52 + 10), VEXLOR_INSPECTED_COMPRESSED_FILE, 1, 0,
       1, {"the directory runs past the end of the file"}},
      // Faults only the reader's checks see: each is found the way a reader finds it.
      {"stream's tile rows", patched(stream, 16, {3}), VEXLOR_INSPECTED_STREAM, 0, 1, 0,
       {"directory disagrees with the header"}},
      {"file's header size", patched(whole, 4, {0xFF, 0xFF, 0xFF}), VEXLOR_INSPECTED_COMPRESSED_FILE, 1, 1, 0,
       {"compressed file lengths do not fit the file"}},
      {"streamed file's bit depth", patched(streamed, 24 + 20, {3}), VEXLOR_INSPECTED_COMPRESSED_FILE, 1, 0, 1,
       {"unsupported bit depth"}},
      {"streamed file's tile width", patched(streamed, 24 + 48, {17}), VEXLOR_INSPECTED_COMPRESSED_FILE, 1, 0, 1,
       {"tiling disagrees with the image size"}},
      // 21845 pixels wide: the width's low bytes read as a stream's marker at byte 12.
      {"bare streamed file 21845 wide", patched(bare, 12, {0x55, 0x55}), VEXLOR_INSPECTED_STREAMED_FILE, 0, 0, 1,
       {"tiling disagrees with the image size"}},
  };
  // Every damaged case must fail with CORRUPT while still filling in the parts that could be read.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    vexlor_inspection i{};
    EXPECT_EQ(inspect(c.get(), k.bytes, &i), VEXLOR_ERROR_CORRUPT);
    const std::string message = vexlor_last_error(c.get());
    EXPECT_EQ(i.kind, k.kind);
    EXPECT_EQ(i.has_file_header, k.hasFileHeader);
    EXPECT_EQ(i.has_stream, k.hasStream);
    EXPECT_EQ(i.has_streamed, k.hasStreamed);
    for (const char* fault : k.faults) EXPECT_NE(message.find(fault), std::string::npos) << message;
    // When more than one fault is expected, the message must join them with "; ".
    if (k.faults.size() > 1) {
      EXPECT_NE(message.find("; "), std::string::npos) << message;
    }

    // Seeded with 99 so a call that never writes the count cannot pass the zero-count check by
    // accident.
    size_t count = 99;
    // The status is only checked in the branches below where it is certain; a non-empty directory
    // queried with no room may report something other than OK.
    const vexlor_status d = vexlor_inspect_directory(c.get(), k.bytes.data(), k.bytes.size(), nullptr, 0, &count);
    if (k.kind == VEXLOR_INSPECTED_NONE) {
      EXPECT_EQ(d, VEXLOR_ERROR_CORRUPT);
    } else if (k.hasStream) {
      // With a stream header read, the count is the header's entry count even when the bytes are
      // cut.
      EXPECT_EQ(count, i.stream.entry_count);
    } else if (k.hasStreamed) {
      // For a streamed file only the entries lying wholly inside the bytes are counted, which can
      // be fewer than the header's entry count.
      EXPECT_EQ(count, i.streamed_file.readable_entries);
    } else {
      // A file header with neither a stream nor a streamed file yields an empty directory and OK.
      EXPECT_EQ(d, VEXLOR_OK);
      EXPECT_EQ(count, 0u);
    }
  }
  // Only the first entry of the cut directory lies inside the bytes.
  vexlor_inspection i{};
  (void)inspect(c.get(), cut(streamed, 24 + 112 + 52 + 10), &i);
  // The cut at 24 + 112 + 52 + 10 bytes leaves one whole entry readable while the header still
  // declares more.
  EXPECT_EQ(i.streamed_file.readable_entries, 1u);
  EXPECT_GT(i.streamed_file.entry_count, 1u);
}

TEST(Inspect, WrongArgumentsGiveTheirStatusAndAMessage) {
  const ContextPtr c = newContext();
  const Bytes stream = test::readFile(test::dataPath("vectors/camera-512x512-grey.quality-5.stream"));
  vexlor_inspection i{};
  i.struct_size = sizeof i;
  // A null context gives INVALID_ARGUMENT with no context to hold a message, so the message is
  // only checked after the next call.
  EXPECT_EQ(vexlor_inspect(nullptr, stream.data(), stream.size(), &i), VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_inspect(c.get(), stream.data(), stream.size(), nullptr), VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_STRNE(vexlor_last_error(c.get()), "");
  // A null data pointer with a non-zero size is rejected.
  EXPECT_EQ(vexlor_inspect(c.get(), nullptr, 10, &i), VEXLOR_ERROR_INVALID_ARGUMENT);
  // A structure older than this library's, or a size never set: nothing is written.
  for (const size_t size : {size_t{0}, sizeof i - 1}) {
    vexlor_inspection untouched{};
    untouched.struct_size = size;
    EXPECT_EQ(vexlor_inspect(c.get(), stream.data(), stream.size(), &untouched), VEXLOR_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(std::string(vexlor_last_error(c.get())).find("struct_size"), std::string::npos);
    EXPECT_EQ(untouched.kind, VEXLOR_INSPECTED_NONE);
    EXPECT_EQ(untouched.has_stream, 0u);
  }

  size_t count = 0;
  vexlor_tile_entry one{};
  EXPECT_EQ(vexlor_inspect_directory(nullptr, stream.data(), stream.size(), &one, 1, &count),
            VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_inspect_directory(c.get(), stream.data(), stream.size(), &one, 1, nullptr),
            VEXLOR_ERROR_INVALID_ARGUMENT);
  // A null buffer is accepted only with zero room, as a count query; a null buffer claiming room
  // for one entry is an error.
  EXPECT_EQ(vexlor_inspect_directory(c.get(), stream.data(), stream.size(), nullptr, 1, &count),
            VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexlor_inspect_directory(c.get(), nullptr, 1, &one, 1, &count), VEXLOR_ERROR_INVALID_ARGUMENT);
  // Room for one entry of many: the count says how many, nothing is written past the room.
  vexlor_tile_entry two[2] = {};
  // A sentinel in the second slot shows whether the call writes beyond the single entry it was
  // given room for.
  two[1].index = 12345;
  EXPECT_EQ(vexlor_inspect_directory(c.get(), stream.data(), stream.size(), two, 1, &count),
            VEXLOR_ERROR_BUFFER_TOO_SMALL);
  // Even when the buffer is too small, the count reports the full number of entries.
  EXPECT_GT(count, 1u);
  EXPECT_EQ(two[1].index, 12345u);
  EXPECT_STRNE(vexlor_last_error(c.get()), "");
}

// The wrapper's fileInfo and inspect: the same answers as the C calls, nothing leaked (the
// ASan build's leak check), the inspection's faults in lastError() after the directory's call.
TEST(Inspect, TheWrapperReadsInfoAndInspectsWithoutLeaks) {
  Context context;
  // The wrapper converts to bool, so this checks that its context was created.
  ASSERT_TRUE(context);
  const test::ScratchDir dir;
  const std::string vxl = dir.file("c.vxl");
  ASSERT_EQ(context.compressFile(test::dataPath("images/chelsea.bmp"), vxl, VEXLOR_BY_QUALITY, 7.0f), VEXLOR_OK)
      << context.lastError();
  vexlor_file_info info{};
  ASSERT_EQ(context.fileInfo(vxl, &info), VEXLOR_OK) << context.lastError();
  EXPECT_EQ(info.format, VEXLOR_FORMAT_BMP);
  EXPECT_EQ(info.width, 451u);
  // A file that does not exist gives an I/O error, not CORRUPT.
  EXPECT_EQ(context.fileInfo(dir.file("none.vxl"), &info), VEXLOR_ERROR_IO);

  const Bytes file = test::readFile(vxl);
  vexlor_inspection i{};
  std::vector<vexlor_tile_entry> entries;
  // Passing an entry vector makes the wrapper fetch the directory as well as the inspection.
  ASSERT_EQ(context.inspect(file, &i, &entries), VEXLOR_OK) << context.lastError();
  EXPECT_EQ(i.kind, VEXLOR_INSPECTED_COMPRESSED_FILE);
  EXPECT_EQ(entries.size(), i.stream.entry_count);
  // The directory argument is optional.
  EXPECT_EQ(context.inspect(file, &i), VEXLOR_OK);

  const Bytes half(file.begin(), file.begin() + static_cast<ptrdiff_t>(file.size() / 2));
  // Half a file still fails as CORRUPT; the truncation fault stays in lastError() after the
  // wrapper's directory call, and the entries are filled to the stream's declared count.
  EXPECT_EQ(context.inspect(half, &i, &entries), VEXLOR_ERROR_CORRUPT);
  EXPECT_NE(context.lastError().find("truncated"), std::string::npos) << context.lastError();
  EXPECT_EQ(entries.size(), i.stream.entry_count);
  // Empty bytes give kind NONE, and the wrapper clears the entry vector left over from the
  // previous call.
  EXPECT_EQ(context.inspect({}, &i, &entries), VEXLOR_ERROR_CORRUPT);
  EXPECT_EQ(i.kind, VEXLOR_INSPECTED_NONE);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace vexlor
