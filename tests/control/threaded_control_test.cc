// Controls used from several host threads at once: two controls working in parallel in one
// process give the same bytes as one at a time, whatever VEXLOR_THREADS says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "control/platform/activation.h"
#include "control/vexlor_ids.h"
#include "tests/control/module_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

using ole::Variant;

// One host's work: a memory compression and decompression of a raw image, and a compression
// and decompression of an image file; everything each call produced.
struct HostJob {
  std::string raw;
  int32_t width, height, bands;
  std::string imageFile, compressedFile, backFile;

  struct Result {
    std::vector<uint8_t> stream, pixels, compressed, back;
    std::vector<int32_t> codes;
    bool operator==(const Result&) const = default;
  };

  Result run(const ole::LoadedModule& module) const {
    Result r;
    // Each control is created and used on its host thread, as an apartment host does.
    auto control = test::createObject<ole::Dispatch>(module, kClsidVexlorCtrl);
    if (!control) return r;
    auto call = [&](ole::DispId id, std::vector<Variant> args) {
      Variant result;
      if (control->invoke(id, args, &result, nullptr) != ole::kOk) return Variant::int32(-99);
      return result;
    };
    const auto src = test::readFile(test::dataPath("vectors/" + raw));
    r.stream.resize(src.size() * 2 + 65536);
    const int32_t size = call(dispid::kMemCompressByQuality,
                              {Variant::constBuffer(src), Variant::int32(height), Variant::int32(width),
                               Variant::int32(bands), Variant::buffer(r.stream), Variant::float32(10)})
                             .toInt32()
                             .value_or(-1);
    r.codes.push_back(size);
    r.stream.resize(size > 0 ? size_t(size) : 0);
    r.pixels.resize(src.size());
    r.codes.push_back(call(dispid::kMemDeCompress, {Variant::constBuffer(r.stream), Variant::buffer(r.pixels),
                                                    Variant::int32(0), Variant::int32(0)})
                          .toBool()
                          .value_or(false));
    r.codes.push_back(call(dispid::kImgCompressByRatio,
                           {Variant::string(imageFile), Variant::string(compressedFile), Variant::float32(6)})
                          .toInt32()
                          .value_or(-1));
    r.codes.push_back(
        call(dispid::kImgDeCompress, {Variant::string(compressedFile), Variant::string(backFile)}).toInt32().value_or(-1));
    r.compressed = test::readFile(compressedFile);
    r.back = test::readFile(backFile);
    std::remove(compressedFile.c_str());
    std::remove(backFile.c_str());
    return r;
  }
};

TEST(ThreadedControl, TwoControlsInParallelGiveTheBytesOfOneAtATime) {
  const ole::LoadedModule module = test::loadVexlorModule();
  ASSERT_TRUE(module.loaded());
  // A folder of its own: several test runs may share the system's temporary directory.
  const test::ScratchDir scratch;
  const std::string dir = scratch.file("");
  const HostJob jobs[2] = {
      {"camera-512x512-grey.raw", 512, 512, 1, test::dataPath("images/astronaut.bmp"), dir + "ctrl-a.vxl",
       dir + "ctrl-a.bmp"},
      {"coffee-600x400-colour.raw", 600, 400, 3, test::dataPath("stripfile/rgb_none_530.tif"), dir + "ctrl-b.vxl",
       dir + "ctrl-b.tif"},
  };
  std::vector<HostJob::Result> first;
  for (const char* threads : {"1", "3"}) {
    ::setenv("VEXLOR_THREADS", threads, 1);
    const HostJob::Result alone[2] = {jobs[0].run(module), jobs[1].run(module)};
    if (first.empty()) first.assign(alone, alone + 2);
    EXPECT_TRUE(alone[0] == first[0] && alone[1] == first[1]) << "VEXLOR_THREADS=" << threads;
    for (const HostJob::Result& r : alone) EXPECT_EQ(r.codes, (std::vector<int32_t>{r.codes[0], 1, 1, 1})) << threads;
    EXPECT_GT(alone[0].codes[0], 0);
    EXPECT_GT(alone[1].codes[0], 0);
    for (int round = 0; round < 2; ++round) {
      HostJob::Result together[2];
      {
        std::jthread a([&] { together[0] = jobs[0].run(module); });
        std::jthread b([&] { together[1] = jobs[1].run(module); });
      }
      EXPECT_TRUE(together[0] == alone[0]) << "VEXLOR_THREADS=" << threads;
      EXPECT_TRUE(together[1] == alone[1]) << "VEXLOR_THREADS=" << threads;
    }
  }
  ::unsetenv("VEXLOR_THREADS");
}

}  // namespace
}  // namespace vexlor
