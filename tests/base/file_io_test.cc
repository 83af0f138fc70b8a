// Whole-file reads into large blocks: every byte arrives at any size, and the failures carry
// the system's reason as readWholeFile's vector form gives them. Writes at offsets.
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vexlor {
namespace {

class LargeBlockReadTest : public test::TempDirTest {};

TEST_F(LargeBlockReadTest, EveryByteArrivesAtSmallAndLargeSizes) {
  // 0, below the large-page threshold, and sizes in large pages that are no multiple of one.
  for (size_t n : {size_t{0}, size_t{100000}, (size_t{3} << 20) + 1, (size_t{9} << 20) + 12345}) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
    std::ofstream(path("f"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), n);
    LargeBlock block;
    size_t size = 1;
    ASSERT_TRUE(readWholeFile(path("f"), &block, &size).ok()) << n;
    ASSERT_EQ(size, n);
    EXPECT_TRUE(n == 0 || std::equal(bytes.begin(), bytes.end(), block.get())) << n;
  }
}

TEST_F(LargeBlockReadTest, FailuresAreTheVectorFormsFailures) {
  std::ofstream(path("big"), std::ios::binary) << "0123456789";
  struct Case {
    const char* what;
    std::string file;
    uint64_t maxBytes;
  } cases[] = {{"missing", path("none"), 100}, {"folder", dir_.string(), 100}, {"too large", path("big"), 9}};
  for (const Case& c : cases) {
    LargeBlock block;
    size_t size = 5;
    std::vector<uint8_t> vector;
    const Status s = readWholeFile(c.file, &block, &size, c.maxBytes);
    const Status v = readWholeFile(c.file, &vector, c.maxBytes);
    EXPECT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.code(), v.code()) << c.what;
    EXPECT_STREQ(s.message(), v.message()) << c.what;
    EXPECT_EQ(s.systemError(), v.systemError()) << c.what;
    EXPECT_EQ(size, 5u) << c.what;
    EXPECT_EQ(block, nullptr) << c.what;
  }
  LargeBlock block;
  size_t size = 0;
  EXPECT_EQ(readWholeFile(path("none"), &block, &size).systemError(), ENOENT);
  EXPECT_EQ(readWholeFile(dir_.string(), &block, &size).systemError(), EISDIR);
}

// Blocks from each kind's threshold on start on a large page and reach to their last byte; a
// size too close to the largest to be rounded up to whole large pages gives no block rather
// than a small one.
TEST(LargeBlocks, StartOnALargePageFromTheThresholdAndRefuseSizesThatCannotBeRounded) {
  constexpr size_t kLargePage = size_t{2} << 20;
  struct Case {
    const char* what;
    uint8_t* (*allocate)(size_t);
    size_t bytes;
    bool onLargePage;
  } cases[] = {
      {"working, below", allocateWorking, (kLargePage / 8) - 1, false},
      {"working, at the threshold", allocateWorking, kLargePage / 8, true},
      {"working, past a large page", allocateWorking, kLargePage + 1, true},
      {"large, below", allocateLarge, 2 * kLargePage - 1, false},
      {"large, past the threshold", allocateLarge, 2 * kLargePage + 4097, true},
  };
  for (const Case& c : cases) {
    const LargeBlock block(c.allocate(c.bytes));
    ASSERT_NE(block, nullptr) << c.what;
    if (c.onLargePage) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % kLargePage, 0u) << c.what;
    }
    block[0] = 1;
    block[c.bytes - 1] = 2;
  }
  for (auto allocate : {allocateWorking, allocateLarge})
    EXPECT_EQ(LargeBlock(allocate(std::numeric_limits<size_t>::max() - 1000)), nullptr);
}

// A file written out of order: pieces past the end first, leaving a hole, then the start. The
// committed file holds every piece where it was put.
TEST_F(LargeBlockReadTest, PiecesWrittenAtOffsetsLandThere) {
  AtomicFile file;
  ASSERT_TRUE(file.open(path("out")).ok());
  ASSERT_FALSE(file.direct());
  const std::vector<uint8_t> head{1, 2, 3, 4}, middle{5, 6}, tail{7, 8, 9};
  ASSERT_TRUE(file.writeAt(4, middle).ok());
  ASSERT_TRUE(file.writeAt(6, tail).ok());
  ASSERT_TRUE(file.writeAt(0, head).ok());
  ASSERT_TRUE(file.commit().ok());
  std::vector<uint8_t> back;
  ASSERT_TRUE(readWholeFile(path("out"), &back).ok());
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace vexlor
