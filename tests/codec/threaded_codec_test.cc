// Tiles coded on several workers: streams and streamed files are the same bytes on every thread
// count, progress still counts tile rows in order, and a tile that fails ends the call with the
// failure one thread meets, without an output and without a thread left behind.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "base/bytes.h"
#include "base/report.h"
#include "codec/codec_engine.h"
#include "codec/stream_format.h"
#include "codec/streamed_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

namespace fs = std::filesystem;

using test::writeFile;

constexpr unsigned kThreadCounts[] = {1, 2, 3, 8};

// The threads this process runs now. A thread is started and joined first: a sanitizer's
// runtime starts a helper thread of its own with the process's first thread, which would
// otherwise count against the call under test.
int threadsListed() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
  }
  return -1;
}

int processThreads() {
  std::thread([] {}).join();
  // A thread just joined is still listed for a moment while the kernel finishes its exit (the
  // join returns once the thread has stopped running, before it is gone from the list); so the
  // count is read until three reads 2 ms apart agree. A thread left running stays listed.
  int last = threadsListed();
  for (int same = 0, tries = 0; same < 2 && tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int now = threadsListed();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

std::vector<uint8_t> texture(uint32_t w, uint32_t h, uint32_t bands, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size_t{w} * h * bands);
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t x = (i / bands) % w, y = i / bands / w;
    v[i] = static_cast<uint8_t>((x * 3 + y + (i % bands) * 50 + (rng() & 31)) & 0xFF);
  }
  return v;
}

struct Rate {
  float value;
  bool byQuality;
};
constexpr Rate kRates[] = {{10.0f, true}, {8.0f, false}};

TEST(ThreadedCodec, VectorsAreTheSameBytesOnEveryThreadCount) {
  for (const test::CodecVector& v : test::loadCodecVectors()) {
    const auto raw = test::readFile(test::dataPath("vectors/" + v.raw));
    const auto stream = test::readFile(test::dataPath("vectors/" + v.stream));
    const auto decoded = test::readFile(test::dataPath("vectors/" + v.decoded));
    for (unsigned threads : kThreadCounts) {
      std::vector<uint8_t> out(raw.size() * 3 + 4096);
      size_t size = 0;
      ASSERT_TRUE(compressImage(raw, v.height, v.paddedWidth(), 8 * v.bands, v.bands, out, &size, v.value,
                                v.byQuality, threads)
                      .ok());
      out.resize(size);
      EXPECT_EQ(out, stream) << v.label() << ", " << threads << " threads";
      std::vector<uint8_t> pixels(raw.size());
      ASSERT_TRUE(decompressStream(stream, pixels, threads).ok());
      EXPECT_EQ(pixels, decoded) << v.label() << ", " << threads << " threads";
    }
  }
}

// In memory an image narrower or shorter than a nominal tile is one tile; otherwise tiles are
// 256 × 256 with the remainders in the last column and tile row.
TEST(ThreadedCodec, OddTilingsInMemoryAreTheSameBytesOnEveryThreadCount) {
  struct Tiling {
    const char* what;
    uint32_t w, h;
  } tilings[] = {{"one tile", 100, 60},          {"one long tile", 255, 700}, {"one tile row", 800, 300},
                 {"one tile column", 300, 800}, {"remainders", 600, 530}};
  for (const Tiling& t : tilings) {
    for (uint32_t bands : {1u, 3u}) {
      const auto src = texture(t.w, t.h, bands, t.w + t.h);
      for (const Rate& rate : kRates) {
        std::vector<uint8_t> reference, referencePixels(src.size());
        for (unsigned threads : kThreadCounts) {
          std::vector<uint8_t> out(src.size() * 2 + 65536);
          size_t size = 0;
          ASSERT_TRUE(
              compressImage(src, t.h, t.w, 8 * bands, bands, out, &size, rate.value, rate.byQuality, threads).ok());
          out.resize(size);
          if (threads == 1) {
            reference = out;
            ASSERT_TRUE(decompressStream(reference, referencePixels, 1).ok());
            if (rate.byQuality && rate.value == 10.0f) {
              EXPECT_EQ(referencePixels, src) << t.what;
            }
            continue;
          }
          EXPECT_EQ(out, reference) << t.what << ", " << bands << " bands, " << threads << " threads";
          std::vector<uint8_t> pixels(src.size());
          ASSERT_TRUE(decompressStream(reference, pixels, threads).ok());
          EXPECT_EQ(pixels, referencePixels) << t.what << ", " << bands << " bands, " << threads << " threads";
        }
      }
    }
  }
}

// The ways of asking for the source's rows: into a buffer spanning the whole image, or into
// rows the coder lends, the stream then put into one buffer or handed on piece by piece. Each
// writes src's rows [first, first + count) where the coder reads them.
enum class Fill { kWholeBuffer, kLentRows, kLentRowsWrittenOut };
constexpr Fill kFills[] = {Fill::kWholeBuffer, Fill::kLentRows, Fill::kLentRowsWrittenOut};

struct FillCase {
  Fill fill;
  std::function<Status(uint32_t first, uint32_t count)> rows;  // copies src's rows in, or fails
  std::set<const uint8_t*> lentAt;                             // where lent rows started
  std::function<Status()> writes = [] { return Status::Ok(); };  // asked before each piece written
};

Status compressFilled(FillCase& f, std::vector<uint8_t>& buffer, const std::vector<uint8_t>& src, size_t rowBytes,
                      uint32_t w, uint32_t h, uint32_t bands, std::span<uint8_t> out, size_t* size, const Rate& rate,
                      unsigned threads) {
  if (f.fill == Fill::kWholeBuffer) {
    return compressImage(buffer, h, w, 8 * bands, bands, out, size, rate.value, rate.byQuality, threads,
                         [&](uint32_t first, uint32_t count) {
                           VEXLOR_RETURN_IF_ERROR(f.rows(first, count));
                           std::copy_n(src.begin() + first * rowBytes, count * rowBytes,
                                       buffer.begin() + first * rowBytes);
                           return Status::Ok();
                         });
  }
  const FillLentRows lent = [&](uint32_t first, uint32_t count, std::span<uint8_t> rows, size_t stride) {
                            VEXLOR_RETURN_IF_ERROR(f.rows(first, count));
                            EXPECT_GE(stride, rowBytes);
                            EXPECT_GE(rows.size(), (count - 1) * stride + rowBytes);
                            f.lentAt.insert(rows.data());
                            // Garbage first, then a pause: rows refilled while a worker still
                            // read them would reach the stream.
                            std::fill(rows.begin(), rows.end(), 0x5A);
                            std::this_thread::yield();
                            for (uint32_t y = 0; y < count; ++y)
                              std::copy_n(src.begin() + (first + y) * rowBytes, rowBytes, rows.begin() + y * stride);
                            return Status::Ok();
  };
  if (f.fill == Fill::kLentRows)
    return compressLentRows(h, w, 8 * bands, bands, out, size, rate.value, rate.byQuality, threads, lent);
  // Pieces come one at a time: the records in order, end to end from the directory's end, the
  // header and directory last at 0; assembled, they are the stream.
  size_t recordsStart = 0, next = 0;
  bool headed = false;
  std::atomic<int> writing{0};
  const Status s = compressLentRows(
      h, w, 8 * bands, bands, rate.value, rate.byQuality, threads, lent,
      [&](size_t offset, std::span<const uint8_t> bytes) {
        EXPECT_EQ(writing.fetch_add(1), 0);
        const Status go = f.writes();
        EXPECT_FALSE(headed);
        if (offset == 0) {
          EXPECT_EQ(bytes.size(), recordsStart);
          headed = true;
        } else {
          if (recordsStart == 0) recordsStart = next = offset;
          EXPECT_EQ(offset, next);
          next += bytes.size();
        }
        if (go.ok() && offset + bytes.size() <= out.size()) std::copy(bytes.begin(), bytes.end(), out.begin() + offset);
        writing.fetch_sub(1);
        return go;
      },
      size);
  if (s.ok()) {
    EXPECT_TRUE(headed);
    EXPECT_EQ(*size, next);
  }
  return s;
}

// With a fill callback the source's rows are asked for a tile row at a time, in order, on the
// calling thread; the buffer holds garbage until then, so a tile read before its rows came in
// would change the stream. Lent rows are two tile rows' worth at most (one on one thread), so
// the source is never held whole.
TEST(ThreadedCodec, RowsFilledOnRequestGiveTheSameBytesOnEveryThreadCount) {
  struct Tiling {
    const char* what;
    uint32_t w, h;
    std::vector<std::pair<uint32_t, uint32_t>> bands;
  } tilings[] = {{"one tile", 100, 60, {{0, 60}}},
                 {"one tile row", 800, 300, {{0, 300}}},
                 {"one tile column", 300, 800, {{0, 256}, {256, 256}, {512, 288}}},
                 {"remainders", 600, 530, {{0, 256}, {256, 274}}},
                 {"many tile rows", 520, 1400, {{0, 256}, {256, 256}, {512, 256}, {768, 256}, {1024, 376}}}};
  for (const Tiling& t : tilings) {
    for (uint32_t bands : {1u, 3u}) {
      const auto src = texture(t.w, t.h, bands, t.w * bands);
      const size_t rowBytes = size_t{t.w} * bands;
      for (const Rate& rate : kRates) {
        std::vector<uint8_t> reference(src.size() * 2 + 65536);
        size_t referenceSize = 0;
        ASSERT_TRUE(compressImage(src, t.h, t.w, 8 * bands, bands, reference, &referenceSize, rate.value,
                                  rate.byQuality, 1)
                        .ok());
        reference.resize(referenceSize);
        for (Fill fill : kFills) {
          // Where the rows come from plays no part in the rate's work: lent rows at one rate.
          if (fill != Fill::kWholeBuffer && rate.byQuality) continue;
          for (unsigned threads : kThreadCounts) {
            const std::string label = std::string(t.what) + ", " + std::to_string(bands) + " bands, " +
                                      std::to_string(threads) + " threads" +
                                      (fill == Fill::kLentRows ? ", lent rows" : "");
            std::vector<uint8_t> buffer(src.size(), 0xA5);
            std::vector<std::pair<uint32_t, uint32_t>> calls;
            const auto caller = std::this_thread::get_id();
            FillCase f{fill, [&](uint32_t first, uint32_t count) {
                         EXPECT_EQ(std::this_thread::get_id(), caller);
                         calls.emplace_back(first, count);
                         return Status::Ok();
                       }, {}};
            std::vector<uint8_t> out(src.size() * 2 + 65536);
            size_t size = 0;
            ASSERT_TRUE(compressFilled(f, buffer, src, rowBytes, t.w, t.h, bands, out, &size, rate, threads).ok())
                << label;
            out.resize(size);
            EXPECT_EQ(out, reference) << label;
            EXPECT_EQ(calls, t.bands) << label;
            if (fill == Fill::kLentRows) {
              EXPECT_LE(f.lentAt.size(), threads == 1 ? 1u : 2u) << label;
            }
          }
        }
      }
    }
  }
}

// A fill that fails ends the call with its failure: no further rows are asked for, no size is
// written and no thread stays behind, however many workers were coding the rows before.
TEST(ThreadedCodec, AFillThatFailsEndsTheCompression) {
  const auto src = texture(600, 1100, 3, 4);  // 3 × 4 tiles of 3 bands
  const size_t rowBytes = 600 * 3;
  const int before = processThreads();
  for (Fill fill : kFills) {
    for (uint32_t failAt : {1u, 3u, 4u}) {
      for (unsigned threads : kThreadCounts) {
        std::vector<uint8_t> buffer(src.size()), out(src.size() * 2);
        uint32_t calls = 0;
        size_t size = 777;
        FillCase f{fill, [&](uint32_t, uint32_t) {
                     return ++calls == failAt ? IoError("cannot read", 5) : Status::Ok();
                   }, {}};
        const Status s = compressFilled(f, buffer, src, rowBytes, 600, 1100, 3, out, &size, {10.0f, true}, threads);
        EXPECT_EQ(s.code(), StatusCode::kIo) << failAt << ", " << threads << " threads";
        EXPECT_EQ(s.systemError(), 5);
        EXPECT_EQ(calls, failAt);
        EXPECT_EQ(size, 777u);
      }
    }
  }
  EXPECT_EQ(processThreads(), before);
}

// A piece of the stream that cannot be written ends the call with that failure: on the first
// record, a middle one, or the header and directory that come last. No size, no thread left.
TEST(ThreadedCodec, AStreamThatCannotBeWrittenEndsTheCompression) {
  const auto src = texture(600, 1100, 3, 4);  // 2 × 4 tiles: 8 records of 3 bands, then the header
  const int before = processThreads();
  for (int failAt : {1, 4, 9}) {
    for (unsigned threads : kThreadCounts) {
      std::vector<uint8_t> buffer, out(src.size() * 2);
      int pieces = 0;
      size_t size = 777;
      FillCase f{Fill::kLentRowsWrittenOut, [](uint32_t, uint32_t) { return Status::Ok(); }, {},
                 [&] { return ++pieces == failAt ? IoError("cannot write", 28) : Status::Ok(); }};
      const Status s = compressFilled(f, buffer, src, 600 * 3, 600, 1100, 3, out, &size, {10.0f, true}, threads);
      EXPECT_EQ(s.code(), StatusCode::kIo) << failAt << ", " << threads << " threads";
      EXPECT_EQ(s.systemError(), 28);
      EXPECT_EQ(pieces, failAt);
      EXPECT_EQ(size, 777u);
    }
  }
  EXPECT_EQ(processThreads(), before);
}

// Makes tile record `index` of a stream or streamed file too short to hold its payload's
// header, giving the bytes to the next record so every other record stays where it was.
void shortenRecord(std::vector<uint8_t>& bytes, size_t sizeFieldOfIndex, size_t sizeFieldOfNext) {
  const uint32_t size = loadU32Le(bytes.data() + sizeFieldOfIndex);
  const uint32_t next = loadU32Le(bytes.data() + sizeFieldOfNext);
  storeU32Le(bytes.data() + sizeFieldOfIndex, 10);
  storeU32Le(bytes.data() + sizeFieldOfNext, next + size - 10);
}

TEST(ThreadedCodec, ADamagedTileInTheMiddleOfAStreamFailsAsOnOneThread) {
  const auto src = texture(800, 530, 3, 1);  // 3 × 2 tiles of 3 bands
  std::vector<uint8_t> stream(src.size() * 2);
  size_t size = 0;
  ASSERT_TRUE(compressImage(src, 530, 800, 24, 3, stream, &size, 10.0f, true, 1).ok());
  stream.resize(size);
  // Entry 7 (tile row 0, column 2, second band): its size field is the entry's last word.
  const size_t entry7 = StreamHeader::kSize + 7 * TileDirEntry::kSize;
  shortenRecord(stream, entry7 + TileDirEntry::kSize - 4, entry7 + 2 * TileDirEntry::kSize - 4);
  std::vector<uint8_t> pixels(src.size());
  const Status one = decompressStream(stream, pixels, 1);
  ASSERT_FALSE(one.ok());
  const int before = processThreads();
  for (int round = 0; round < 5; ++round) {
    const Status eight = decompressStream(stream, pixels, 8);
    EXPECT_EQ(eight.code(), one.code());
    EXPECT_STREQ(eight.message(), one.message());
  }
  EXPECT_EQ(processThreads(), before);
}

// Tiles are placed in the stream in tile order by whichever worker finishes the next one; a
// destination that runs out part-way fails the same way on every count, and writes no size.
TEST(ThreadedCodec, ADestinationThatRunsOutFailsAsOnOneThread) {
  const auto src = texture(1100, 530, 3, 2);  // 5 × 2 tiles of 3 bands
  std::vector<uint8_t> whole(src.size() * 2);
  size_t full = 0;
  ASSERT_TRUE(compressImage(src, 530, 1100, 24, 3, whole, &full, 10.0f, true, 1).ok());
  const int before = processThreads();
  for (size_t cap : {full / 10, full / 2, full - 1}) {
    for (unsigned threads : kThreadCounts) {
      std::vector<uint8_t> out(cap);
      size_t size = 777;
      const Status s = compressImage(src, 530, 1100, 24, 3, out, &size, 10.0f, true, threads);
      EXPECT_EQ(s.code(), StatusCode::kTooSmall) << cap << " bytes, " << threads << " threads";
      EXPECT_EQ(size, 777u);
    }
  }
  EXPECT_EQ(processThreads(), before);
}

// Decodes stream handing its rows on to receive, into the caller's whole buffer or into rows the
// decoder lends; what receive is shown is the rows' bytes either way.
using Receive = std::function<Status(uint32_t first, uint32_t count, std::span<const uint8_t> rows)>;
Status decodeHandingOn(std::span<const uint8_t> stream, bool lent, size_t rowBytes, std::vector<uint8_t>& out,
                       unsigned threads, const Receive& receive) {
  if (lent) {
    return decompressLentRows(stream, threads, [&](uint32_t first, uint32_t count, std::span<const uint8_t> rows,
                                                   size_t stride) {
      EXPECT_EQ(stride, rowBytes);
      EXPECT_EQ(rows.size(), count * rowBytes);
      return receive(first, count, rows);
    });
  }
  return decompressStream(stream, out, threads, [&](uint32_t first, uint32_t count) {
    return receive(first, count, std::span<const uint8_t>(out).subspan(first * rowBytes, count * rowBytes));
  });
}

// Rows are handed on a tile row at a time, in order, each band final when it is handed on:
// what a caller writes out then is what the finished output holds. Lent rows are reused only
// once the rows they held have been handed on, with three tile rows for two slots.
TEST(ThreadedCodec, DecodedRowsAreHandedOnInOrderAndFinal) {
  const auto src = texture(1100, 800, 3, 3);  // 5 × 3 tiles, the last tile row 288 rows
  std::vector<uint8_t> stream(src.size() * 2);
  size_t size = 0;
  ASSERT_TRUE(compressImage(src, 800, 1100, 24, 3, stream, &size, 10.0f, true, 1).ok());
  stream.resize(size);
  const size_t rowBytes = 1100 * 3;
  for (bool lent : {false, true}) {
    SCOPED_TRACE(lent ? "lent rows" : "whole output");
    for (unsigned threads : kThreadCounts) {
      std::vector<uint8_t> out(lent ? 0 : src.size()), handedOn;
      std::vector<std::pair<uint32_t, uint32_t>> calls;
      ASSERT_TRUE(decodeHandingOn(stream, lent, rowBytes, out, threads,
                                  [&](uint32_t first, uint32_t count, std::span<const uint8_t> rows) {
                                    calls.emplace_back(first, count);
                                    handedOn.insert(handedOn.end(), rows.begin(), rows.end());
                                    return Status::Ok();
                                  })
                      .ok());
      const std::vector<std::pair<uint32_t, uint32_t>> bands = {{0, 256}, {256, 256}, {512, 288}};
      EXPECT_EQ(calls, bands) << threads << " threads";
      EXPECT_EQ(handedOn, src) << threads << " threads";
      if (!lent) {
        EXPECT_EQ(out, src) << threads << " threads";
      }
    }
    // A receiver that fails ends the call with its failure, after no further band.
    const int before = processThreads();
    for (unsigned threads : kThreadCounts) {
      std::vector<uint8_t> out(lent ? 0 : src.size());
      int calls = 0;
      const Status s =
          decodeHandingOn(stream, lent, rowBytes, out, threads, [&](uint32_t, uint32_t, std::span<const uint8_t>) {
            ++calls;
            return IoError("cannot write", 28);
          });
      EXPECT_EQ(s.code(), StatusCode::kIo) << threads << " threads";
      EXPECT_EQ(calls, 1) << threads << " threads";
    }
    EXPECT_EQ(processThreads(), before);
  }
}

// A directory may give a tile more rows than its tile row has, so that it reaches into the
// next tile row; which bytes stay there then depends on the decoding order. Such a stream is
// decoded in tile order whatever the thread count: the later tile's bytes stay.
TEST(ThreadedCodec, TilesThatOverlapDecodeAsOnOneThread) {
  // Three tiles one above the other, 256 wide: 256, 300 and 256 rows, at rows 0, 256 and 512.
  const uint32_t heights[] = {256, 300, 256};
  std::vector<std::vector<uint8_t>> payloads;
  for (uint32_t i = 0; i < 3; ++i) {
    const auto tile = texture(256, heights[i], 1, 10 + i);
    std::vector<uint8_t> one(tile.size() * 2);
    size_t size = 0;
    ASSERT_TRUE(compressImage(tile, heights[i], 256, 8, 1, one, &size, 10.0f, true, 1).ok());
    const size_t at = StreamHeader::kSize + TileDirEntry::kSize + 2;
    payloads.emplace_back(one.begin() + at, one.begin() + size);
  }
  StreamHeader h;
  h.height = 768;
  h.width = 256;
  h.bands = 1;
  h.tileRows = 3;
  h.entriesPerRow = 1;
  h.pixelCount = 256 * 768;
  h.entryCount = 3;
  std::vector<uint8_t> stream(StreamHeader::kSize + 3 * TileDirEntry::kSize);
  h.write(stream.data());
  uint32_t offset = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    TileDirEntry e;
    e.entryCount = 3;
    e.index = e.tileRow = i;
    e.imageHeight = 768;
    e.imageWidth = e.tileWidth = 256;
    e.tileHeight = heights[i];
    e.bitsPerPixel = 8;
    e.y = 256 * i;
    e.offset = offset;
    e.size = static_cast<uint32_t>(payloads[i].size());
    e.write(stream.data() + StreamHeader::kSize + i * TileDirEntry::kSize);
    offset += 2 + e.size;
  }
  for (const auto& p : payloads) {
    stream.push_back(kRecordMarkerByte);
    stream.push_back(kRecordMarkerByte);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  std::vector<uint8_t> one(256 * 768);
  ASSERT_TRUE(decompressStream(stream, one, 1).ok());
  EXPECT_EQ(std::vector<uint8_t>(one.begin() + 512 * 256, one.end()), texture(256, 256, 1, 12));
  for (unsigned threads : kThreadCounts) {
    for (int round = 0; round < 3; ++round) {
      std::vector<uint8_t> out(one.size());
      ASSERT_TRUE(decompressStream(stream, out, threads).ok());
      EXPECT_EQ(out, one) << threads << " threads";
    }
    // Rows handed on from lent rows are those bytes too.
    std::vector<uint8_t> handedOn;
    ASSERT_TRUE(decompressLentRows(stream, threads, [&](uint32_t, uint32_t, std::span<const uint8_t> rows, size_t) {
                  handedOn.insert(handedOn.end(), rows.begin(), rows.end());
                  return Status::Ok();
                }).ok());
    EXPECT_EQ(handedOn, one) << threads << " threads";
  }
}

class ThreadedStreamingTest : public test::TempDirTest {
 protected:
  CaptureReporter reporter_;
};

struct ProgressLog : ProgressObserver {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  void progress(uint32_t done, uint32_t total) override { calls.emplace_back(done, total); }
};

// Streamed tiles are at most 256 on a side, the image's own size when it is smaller; a colour
// image of a million samples or more carries a preview, which the workers fill.
TEST_F(ThreadedStreamingTest, OddTilingsAreTheSameBytesOnEveryThreadCount) {
  struct Tiling {
    const char* what;
    uint32_t w, h, bits;
    Rate rate;
  } tilings[] = {{"one tile", 100, 60, 24, kRates[0]},
                 {"one tile row", 900, 100, 8, kRates[0]},
                 {"one tile column", 100, 900, 24, kRates[1]},
                 {"remainders", 600, 530, 8, kRates[1]},
                 {"remainders and a preview", 600, 560, 24, kRates[0]},
                 // More tile rows than the two read ahead, so each slot is refilled while the
                 // workers code the other.
                 {"five tile rows", 530, 1300, 8, kRates[1]}};
  for (const Tiling& t : tilings) {
    std::mt19937 rng(t.w * t.bits);
    writeFile(path("s.bmp"), test::makeBmp(t.w, t.h, t.bits, [&rng](uint32_t x, uint32_t y) {
                return static_cast<uint8_t>((x / 2 + y * 3 + (rng() & 15)) & 0xFF);
              }));
    std::vector<uint8_t> reference, referenceBack;
    ProgressLog referenceSteps;
    for (unsigned threads : kThreadCounts) {
      ProgressLog steps, backSteps;
      ASSERT_TRUE(compressFileStreamed(path("s.bmp"), path("c"), t.rate.value, t.rate.byQuality, kKindBmp, reporter_, &steps,
                                       {}, nullptr, threads)
                      .ok());
      ASSERT_TRUE(decompressFileStreamed(path("c"), 0, path("back.bmp"), reporter_, &backSteps, threads).ok());
      const auto compressed = test::readFile(path("c"));
      const auto back = test::readFile(path("back.bmp"));
      if (threads == 1) {
        reference = compressed;
        referenceBack = back;
        referenceSteps = steps;
        continue;
      }
      const std::string label = std::string(t.what) + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(compressed, reference) << label;
      EXPECT_EQ(back, referenceBack) << label;
      EXPECT_EQ(steps.calls, referenceSteps.calls) << label;
      EXPECT_EQ(backSteps.calls, referenceSteps.calls) << label;
    }
    ASSERT_FALSE(referenceSteps.calls.empty());
    for (size_t i = 0; i < referenceSteps.calls.size(); ++i) EXPECT_EQ(referenceSteps.calls[i].first, i + 1) << t.what;
    if (t.bits == 24 && t.w * t.h >= 1000000 / 3) {
      EXPECT_EQ(loadU32Le(reference.data() + 36), 1u) << t.what;  // the preview is there
    }
  }
}

TEST_F(ThreadedStreamingTest, ADamagedTileInTheMiddleFailsWithoutAnOutput) {
  std::mt19937 rng(5);
  writeFile(path("s.bmp"), test::makeBmp(1100, 800, 24, [&rng](uint32_t x, uint32_t y) {
              return static_cast<uint8_t>((x + y + (rng() & 63)) & 0xFF);
            }));
  ASSERT_TRUE(compressFileStreamed(path("s.bmp"), path("c"), 10.0f, true, kKindBmp, reporter_, nullptr, {}, nullptr, 1).ok());
  auto bad = test::readFile(path("c"));
  // 4 × 3 tiles of 3 bands; entry 20 lies in the middle tile row.
  const size_t entry20 = kStreamedHeaderSize + 20 * TileDirEntry::kSize;
  shortenRecord(bad, entry20 + 48, entry20 + TileDirEntry::kSize + 48);
  writeFile(path("bad"), bad);
  const Status one = decompressFileStreamed(path("bad"), 0, path("out.bmp"), reporter_, nullptr, 1);
  ASSERT_FALSE(one.ok());
  const int before = processThreads();
  ProgressLog steps;
  const Status eight = decompressFileStreamed(path("bad"), 0, path("out.bmp"), reporter_, &steps, 8);
  EXPECT_EQ(eight.code(), one.code());
  EXPECT_STREQ(eight.message(), one.message());
  EXPECT_EQ(processThreads(), before);
  EXPECT_FALSE(fs::exists(path("out.bmp")));
  EXPECT_EQ(filesInDir(), 3u);  // source, good, bad: no temporary file left
  EXPECT_LE(steps.calls.size(), 1u);  // tile row 1 never completes
}

// The source is cut short once the first tile row is out, so a later tile row cannot be read.
TEST_F(ThreadedStreamingTest, ASourceThatEndsEarlyFailsWithoutAnOutput) {
  struct Truncator : ProgressObserver {
    std::string source;
    std::vector<uint32_t> done;
    void progress(uint32_t rows, uint32_t) override {
      done.push_back(rows);
      if (rows == 1) fs::resize_file(source, 2000);
    }
  };
  for (uint32_t bits : {8u, 24u}) {
    for (unsigned threads : {1u, 8u}) {
      std::mt19937 rng(bits);
      writeFile(path("s.bmp"), test::makeBmp(1300, 1100, bits, [&rng](uint32_t x, uint32_t y) {
                  return static_cast<uint8_t>((x ^ y) + (rng() & 7));
                }));
      Truncator cut;
      cut.source = path("s.bmp");
      StreamedFailure failure = StreamedFailure::kNone;
      const int before = processThreads();
      const Status s =
          compressFileStreamed(path("s.bmp"), path("c"), 10.0f, true, kKindBmp, reporter_, &cut, {}, &failure, threads);
      EXPECT_FALSE(s.ok()) << bits << " bits, " << threads << " threads";
      EXPECT_EQ(failure, StreamedFailure::kSource);
      EXPECT_EQ(processThreads(), before);
      EXPECT_FALSE(fs::exists(path("c")));
      EXPECT_EQ(filesInDir(), 1u);
      // Rows arrive in order and stop before the last of the five.
      ASSERT_FALSE(cut.done.empty());
      EXPECT_EQ(cut.done.front(), 1u);
      EXPECT_LT(cut.done.back(), 4u);
      for (size_t i = 0; i < cut.done.size(); ++i) EXPECT_EQ(cut.done[i], i + 1);
    }
  }
}

// A grey PackBits TIFF of 16-row strips whose strip `damaged` is cut short: the rows before it
// read, its own rows do not.
void writeTiffWithACutStrip(const std::string& file, uint32_t width, uint32_t height, uint32_t damaged) {
  TIFF* tif = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  constexpr uint32_t kRowsPerStrip = 16;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
  std::mt19937 rng(width);
  for (uint32_t s = 0; s * kRowsPerStrip < height; ++s) {
    std::vector<uint8_t> strip;
    if (s == damaged) {
      strip = {127, 1, 2};  // a run of 128 literal bytes that stops after two
    } else {
      for (uint32_t y = s * kRowsPerStrip; y < std::min(height, (s + 1) * kRowsPerStrip); ++y) {
        for (uint32_t x = 0; x < width; x += 128) {
          const uint32_t n = std::min(128u, width - x);
          strip.push_back(static_cast<uint8_t>(n - 1));
          for (uint32_t i = 0; i < n; ++i) strip.push_back(static_cast<uint8_t>((x + i + y + (rng() & 15)) & 0xFF));
        }
      }
    }
    ASSERT_EQ(TIFFWriteRawStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())),
              static_cast<tmsize_t>(strip.size()));
  }
  TIFFClose(tif);
}

// Tile row 0 is read before the workers start, tile row 1 while they code row 0, and row r + 2
// once row r is written; a source that cannot be read at any of them fails as on one thread,
// with the rows written before reported and nothing left behind.
TEST_F(ThreadedStreamingTest, AnUnreadableTileRowFailsAsOnOneThread) {
  for (uint32_t badRow : {0u, 1u, 2u}) {
    writeTiffWithACutStrip(path("s.tif"), 600, 800, badRow * 256 / 16 + 3);
    Status one;
    for (unsigned threads : kThreadCounts) {
      const std::string label = "tile row " + std::to_string(badRow) + ", " + std::to_string(threads) + " threads";
      ProgressLog steps;
      StreamedFailure failure = StreamedFailure::kNone;
      const int before = processThreads();
      const Status s = compressFileStreamed(path("s.tif"), path("c"), 10.0f, true, kKindTiff, reporter_, &steps, {},
                                            &failure, threads);
      if (threads == 1) one = s;
      EXPECT_EQ(s.code(), StatusCode::kCorrupt) << label;
      EXPECT_STREQ(s.message(), one.message()) << label;
      EXPECT_EQ(failure, StreamedFailure::kSource) << label;
      EXPECT_EQ(processThreads(), before) << label;
      EXPECT_EQ(filesInDir(), 1u) << label;
      EXPECT_EQ(steps.calls.size(), badRow > 0 ? badRow - 1 : 0) << label;
    }
  }
}

// Tile row r − 1 is written while tile row r is coded; a destination that refuses the first
// row (a full device) ends the run as on one thread, with the rows being coded stopped.
TEST_F(ThreadedStreamingTest, ADestinationThatFailsMidRunStopsTheCoding) {
  std::mt19937 rng(9);
  writeFile(path("s.bmp"), test::makeBmp(1300, 1100, 24, [&rng](uint32_t x, uint32_t y) {
              return static_cast<uint8_t>((x + 2 * y + (rng() & 15)) & 0xFF);
            }));
  StreamedFailure oneSide = StreamedFailure::kNone;
  const Status one =
      compressFileStreamed(path("s.bmp"), "/dev/full", 10.0f, true, kKindBmp, reporter_, nullptr, {}, &oneSide, 1);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(oneSide, StreamedFailure::kDestination);
  const int before = processThreads();
  for (int round = 0; round < 3; ++round) {
    ProgressLog steps;
    StreamedFailure side = StreamedFailure::kNone;
    const Status eight =
        compressFileStreamed(path("s.bmp"), "/dev/full", 10.0f, true, kKindBmp, reporter_, &steps, {}, &side, 8);
    EXPECT_EQ(eight.code(), one.code());
    EXPECT_STREQ(eight.message(), one.message());
    EXPECT_EQ(side, StreamedFailure::kDestination);
    EXPECT_TRUE(steps.calls.empty());  // the first tile row never got out
  }
  EXPECT_EQ(processThreads(), before);
  EXPECT_EQ(filesInDir(), 1u);
}

}  // namespace
}  // namespace vexlor
