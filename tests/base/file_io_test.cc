// Whole-file reads into large blocks: every byte arrives at any size, and the failures carry
// the system's reason as readWholeFile's vector form gives them. Writes at offsets.
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vexlor {
namespace {

class LargeBlockReadTest : public test::TempDirTest {};

TEST_F(LargeBlockReadTest, EveryByteArrivesAtSmallAndLargeSizes) {
  // 0, below the large-page threshold, and a size that is no multiple of a large page.
  for (size_t n : {size_t{0}, size_t{3} << 20, (size_t{9} << 20) + 12345}) {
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
