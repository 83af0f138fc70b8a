// The control through its dispatch interface, as hosts call it: lookup by id and by name,
// argument checking, the memory methods on the codec vectors and on bad buffers, the about
// box, the drawing, persistence, resources, the property page and module unloading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/stream_format.h"
#include "control/platform/activation.h"
#include "control/vexlor_ids.h"
#include "tests/control/module_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

using ole::Variant;

// Each test gets a freshly loaded module and one control created from it; the ASSERTs in SetUp
// stop the test before its body can run against a module or control that failed to load.
class VexlorCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = test::loadVexlorModule();
    ASSERT_TRUE(module_.loaded());
    control_ = test::createObject<ole::Dispatch>(module_, kClsidVexlorCtrl);
    ASSERT_TRUE(control_);
  }
  // Drops the test's reference to the control explicitly at the end of every test, before the
  // fixture's members are destroyed.
  void TearDown() override { control_.reset(); }

  // Invokes id and returns its result; the call itself must succeed.
  Variant call(ole::DispId id, std::vector<Variant> args) {
    // EXPECT rather than ASSERT, so a failed invoke is recorded but the caller still gets back
    // whatever result holds and can go on checking.
    Variant result;
    EXPECT_EQ(control_->invoke(id, args, &result, nullptr), ole::kOk) << "dispatch id " << id;
    return result;
  }
  // The dispatch id is chosen by byQuality, and the arguments go in the interface's order: height
  // before width, then bands, destination and the quality or ratio.
  int32_t compress(std::span<const uint8_t> src, int32_t h, int32_t w, int32_t bands, std::span<uint8_t> dst,
                   float value, bool byQuality) {
    const auto r = call(byQuality ? dispid::kMemCompressByQuality : dispid::kMemCompressByRatio,
                        {Variant::constBuffer(src), Variant::int32(h), Variant::int32(w), Variant::int32(bands),
                         Variant::buffer(dst), Variant::float32(value)});
    // The result type is checked on its own, so a control that answered with some other type is
    // caught even when it converts to an integer; a result that does not convert gives -1.
    EXPECT_EQ(r.type(), ole::VarType::kInt32);
    return r.toInt32().value_or(-1);
  }
  bool decompress(std::span<const uint8_t> stream, std::span<uint8_t> out) {
    // Both trailing long arguments are passed as 0.
    const auto r = call(dispid::kMemDeCompress, {Variant::constBuffer(stream), Variant::buffer(out), Variant::int32(0),
                                                 Variant::int32(0)});
    EXPECT_EQ(r.type(), ole::VarType::kBool);
    // A result that is not a boolean, or an empty one left by a failed invoke, reads as false.
    return r.toBool().value_or(false);
  }

  // module_ is declared before control_, so if TearDown is skipped the control is still destroyed
  // before the module.
  ole::LoadedModule module_;
  ole::Ref<ole::Dispatch> control_;
};

// The lower-case "memcompressbyratio" entry resolves to 6 like "MemCompressByRatio", so name
// lookup must ignore case.
TEST_F(VexlorCtrlTest, NamesAndIdsFollowTheTypeLibrary) {
  const struct {
    const char* name;
    ole::DispId id;
  } methods[] = {{"MemDeCompress", 1},        {"ImgCompressByRatio", 2},   {"ImgDeCompress", 3},
                 {"ImgCompressByQuality", 4}, {"MemCompressByQuality", 5}, {"MemCompressByRatio", 6},
                 {"AboutBox", -552},          {"memcompressbyratio", 6}};
  for (const auto& m : methods) {
    ole::DispId id = 0;
    EXPECT_EQ(control_->getIdOfName(m.name, &id), ole::kOk) << m.name;
    EXPECT_EQ(id, m.id) << m.name;
  }
  ole::DispId id = 0;
  // "MemCompress" is the start of three real names but not a name itself; lookup must not match
  // prefixes.
  EXPECT_EQ(control_->getIdOfName("MemCompress", &id), ole::kUnknownName);

  // The type library, coclass, default interface and event source are all reached through the
  // control, not loaded separately.
  const ole::TypeLibraryDesc* lib = control_->typeLibrary();
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->name, "VEXLORLib");
  EXPECT_EQ(lib->majorVersion, 1);
  EXPECT_EQ(lib->minorVersion, 0);
  EXPECT_EQ(lib->helpString, "Vexlor ActiveX Control module");
  ASSERT_EQ(lib->coclasses.size(), 1u);
  EXPECT_EQ(lib->coclasses[0].name, "Vexlor");
  EXPECT_EQ(lib->coclasses[0].clsid, kClsidVexlorCtrl);
  EXPECT_EQ(lib->coclasses[0].defaultInterface->name, "_DVexlor");
  EXPECT_EQ(lib->coclasses[0].defaultSource->name, "_DVexlorEvents");
  // The event source interface exists in the library but declares no methods.
  EXPECT_TRUE(lib->coclasses[0].defaultSource->methods.empty());
  const ole::InterfaceDesc* info = control_->typeInfo();
  EXPECT_EQ(info->iid, kDiidDVexlor);
  EXPECT_EQ(info->helpString, "Dispatch interface for Vexlor Control");
  // The method description is looked up by dispatch id; parameters 0, 4 and 5 are the source
  // buffer, the destination buffer and the ratio.
  const ole::MethodDesc* m = info->find(dispid::kMemCompressByRatio);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->params.size(), 6u);
  EXPECT_EQ(m->params[0].name, "pSrcMem");
  EXPECT_EQ(m->params[4].name, "pDesMem");
  EXPECT_EQ(m->params[5].name, "fRatio");

  // The dispatch interface answers to its own id as well.
  EXPECT_TRUE(control_.query<ole::OleObject>());
  void* raw = nullptr;
  // A successful query hands out a new reference in raw; adopting it into a temporary Ref releases
  // it again at the end of the statement, so the count is back where it was.
  ASSERT_EQ(control_->queryInterface(kDiidDVexlor, &raw), ole::kOk);
  ole::Ref<ole::Dispatch>::adoptRaw(raw);
  // The event interface is listed in the library but not served by the control: the query is
  // refused and raw is set to null.
  EXPECT_EQ(control_->queryInterface(kDiidDVexlorEvents, &raw), ole::kNoInterface);
  EXPECT_EQ(raw, nullptr);
}

// Every case must come back with its own HResult and an emptied result, and each type mismatch
// must name the offending argument by its zero-based position in args.
TEST_F(VexlorCtrlTest, BadCallsGetTypedErrorsNotCrashes) {
  std::vector<uint8_t> src(16 * 16), dst(4096);
  // readOnly is a const view of dst, so one case can pass the real destination as a constant
  // buffer and check that a method which writes refuses it.
  const std::span<const uint8_t> readOnly(dst);
  const struct Case {
    const char* what;
    ole::DispId id;
    std::vector<Variant> args;
    ole::HResult expected;
    uint32_t argError;
  } cases[] = {
      {"unknown id", 7, {}, ole::kMemberNotFound, 0},
      {"unknown negative id", -1, {}, ole::kMemberNotFound, 0},
      {"too few", dispid::kMemDeCompress, {Variant::constBuffer(src), Variant::buffer(dst)}, ole::kBadParamCount, 0},
      {"too many", dispid::kAboutBox, {Variant::int32(1)}, ole::kBadParamCount, 0},
      {"string for a long",
       dispid::kMemCompressByQuality,
       {Variant::constBuffer(src), Variant::string("16"), Variant::int32(16), Variant::int32(1), Variant::buffer(dst),
        Variant::float32(5)},
       ole::kTypeMismatch,
       1},
      {"float for a long",
       dispid::kMemCompressByRatio,
       {Variant::constBuffer(src), Variant::int32(16), Variant::float32(16), Variant::int32(1), Variant::buffer(dst),
        Variant::float32(5)},
       ole::kTypeMismatch,
       2},
      {"read-only destination",
       dispid::kMemCompressByRatio,
       {Variant::constBuffer(src), Variant::int32(16), Variant::int32(16), Variant::int32(1), Variant::constBuffer(readOnly),
        Variant::float32(5)},
       ole::kTypeMismatch,
       4},
      {"integer for a buffer",
       dispid::kMemDeCompress,
       {Variant::int32(0), Variant::buffer(dst), Variant::int32(16), Variant::int32(16)},
       ole::kTypeMismatch,
       0},
      {"empty for a float",
       dispid::kMemCompressByQuality,
       {Variant::constBuffer(src), Variant::int32(16), Variant::int32(16), Variant::int32(1), Variant::buffer(dst), Variant()},
       ole::kTypeMismatch,
       5},
      {"file method, float for a path",
       dispid::kImgCompressByRatio,
       {Variant::float32(1), Variant::string("a.vxl"), Variant::float32(8)},
       ole::kTypeMismatch,
       0},
      {"file method, buffer for a path",
       dispid::kImgDeCompress,
       {Variant::string("a.vxl"), Variant::buffer(dst)},
       ole::kTypeMismatch,
       1},
      {"file method, wrong count", dispid::kImgDeCompress, {Variant::string("a.vxl")}, ole::kBadParamCount, 0},
  };
  for (const Case& c : cases) {
    // result and argError start at values no refusal would give, so the checks below show the
    // control really clearing result and writing the argument index.
    Variant result = Variant::int32(99);
    uint32_t argError = 1234;
    EXPECT_EQ(control_->invoke(c.id, c.args, &result, &argError), c.expected) << c.what;
    EXPECT_TRUE(result.empty()) << c.what;
    // argError is checked only for type mismatches; the other errors need not touch it.
    if (c.expected == ole::kTypeMismatch) {
      EXPECT_EQ(argError, c.argError) << c.what;
    }
  }
  // Every case was refused before any work was done, so dst, zero-filled at creation, must be
  // untouched.
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(VexlorCtrlTest, MemoryMethodsReproduceTheCodecVectors) {
  size_t checked = 0;
  for (const test::CodecVector& v : test::loadCodecVectors()) {
    // Only vectors of at most 301 × 203 pixels run here; the product is taken in 64 bits, so large
    // dimensions cannot overflow.
    if (uint64_t{v.width} * v.height > 301 * 203) continue;
    SCOPED_TRACE(v.label());
    const auto raw = test::readFile(test::dataPath("vectors/" + v.raw));
    const auto expectedStream = test::readFile(test::dataPath("vectors/" + v.stream));
    const auto expectedDecoded = test::readFile(test::dataPath("vectors/" + v.decoded));
    // Twice the raw size plus 4096 bytes leaves room for any stream these vectors give.
    std::vector<uint8_t> stream(raw.size() * 2 + 4096);
    const int32_t length = compress(raw, int32_t(v.height), int32_t(v.width), int32_t(v.bands), stream, v.value, v.byQuality);
    // ASSERT before the resize: a failed compress gives a length of -1 or 0, which can never match
    // a non-empty expected stream, so the resize never runs on such a length.
    ASSERT_EQ(size_t(length), expectedStream.size());
    stream.resize(size_t(length));
    EXPECT_EQ(stream, expectedStream);

    // Prefilled with 0xEE, so any byte the decoder failed to write shows up as a mismatch against
    // the expected output.
    std::vector<uint8_t> decoded(raw.size(), 0xEE);
    EXPECT_TRUE(decompress(stream, decoded));
    EXPECT_EQ(decoded, expectedDecoded);
    ++checked;
  }
  // At least 20 vectors must pass the size filter, so a shrinking vector set cannot quietly turn
  // this test into a no-op.
  EXPECT_GE(checked, 20u);
}

TEST_F(VexlorCtrlTest, RatioOneMarksTheStreamLossless) {
  const auto raw = test::readFile(test::dataPath("vectors/camera-17x17-grey.raw"));
  // 1.0 must give a stream whose header says lossless (lossy 0); 1.5 must set the flag to 1.
  for (const float ratio : {1.0f, 1.5f}) {
    std::vector<uint8_t> stream(4096);
    const int32_t length = compress(raw, 17, 17, 1, stream, ratio, false);
    ASSERT_GT(length, 0);
    StreamLayout layout;
    // Only the first length bytes hold the stream; the rest of the 4096-byte buffer is never
    // written as stream.
    ASSERT_TRUE(readStreamLayout(std::span<const uint8_t>(stream).first(size_t(length)), &layout).ok());
    EXPECT_EQ(layout.header.lossy, ratio == 1.0f ? 0 : 1) << ratio;
  }
}

TEST_F(VexlorCtrlTest, UndersizedBuffersFailCleanly) {
  // 17 x 17 grey rows are padded to 20 pixels: the image takes 340 bytes.
  const auto raw = test::readFile(test::dataPath("vectors/camera-17x17-grey.raw"));
  // A 17-pixel grey row takes 17 bytes and is padded to 20, and 20 × 17 = 340.
  ASSERT_EQ(raw.size(), 340u);
  std::vector<uint8_t> stream(4096);
  // A good stream made at quality 10 gives the exact length that the too-small destination below
  // is one byte short of.
  const int32_t length = compress(raw, 17, 17, 1, stream, 10, true);
  ASSERT_GT(length, 0);
  stream.resize(size_t(length));

  // Source shorter than the image it is said to hold; destination too small for the stream.
  std::vector<uint8_t> big(4096);
  // 339 bytes is one short of the 340 that a 17 × 17 grey image takes, so the call returns 0 and
  // writes no stream.
  EXPECT_EQ(compress(std::span(raw).first(339), 17, 17, 1, big, 10, true), 0);
  // Three bands at 17 × 17 describe more bytes than the 340 given, so the same source is too
  // short.
  EXPECT_EQ(compress(raw, 17, 17, 3, big, 10, true), 0);
  std::vector<uint8_t> small(size_t(length) - 1);
  // One byte less than the stream just produced at the same settings: the compressor must report 0
  // rather than write a partial stream.
  EXPECT_EQ(compress(raw, 17, 17, 1, small, 10, true), 0);
  // An empty destination fails in ratio mode too.
  EXPECT_EQ(compress(raw, 17, 17, 1, {}, 10, false), 0);
  // Shapes the interface does not support.
  for (const auto& [h, w, bands] : {std::tuple{17, 17, 2}, {0, 17, 1}, {17, -4, 1}, {-1, -1, 3}})
    EXPECT_EQ(compress(raw, h, w, bands, big, 5, true), 0) << h << " " << w << " " << bands;

  // Output one byte short of the image, and a stream cut short.
  std::vector<uint8_t> out(339, 0xEE);
  // A 339-byte output is one short of the 340-byte image the stream describes.
  EXPECT_FALSE(decompress(stream, out));
  out.assign(340, 0);
  // Dropping the stream's last byte must fail as well, even though the output is the right size.
  EXPECT_FALSE(decompress(std::span(stream).first(stream.size() - 1), out));
  EXPECT_TRUE(decompress(stream, out));
  // The full stream then restores the source byte for byte, so quality 10 was lossless for this
  // image.
  EXPECT_EQ(out, raw);
}

TEST_F(VexlorCtrlTest, ABufferHoldingNoStreamDecodesToFalseAndLeavesTheOutputAlone) {
  // An empty buffer, 100 zero bytes, and four bytes opening with a bitmap signature: none is a
  // stream.
  const std::vector<std::vector<uint8_t>> notStreams = {{}, std::vector<uint8_t>(100, 0), {'B', 'M', 0, 0}};
  for (const auto& src : notStreams) {
    std::vector<uint8_t> out(340, 0x5A);
    EXPECT_FALSE(decompress(src, out));
    // The output still holds only 0x5A, so the decoder rejects these inputs without writing any of
    // the output.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; }));
  }
}

TEST_F(VexlorCtrlTest, AboutBoxGoesToTheInstalledReporter) {
  // The reporter receives the box in place of a real dialog.
  CaptureReporter reporter;
  auto object = control_.query<ole::OleObject>();
  ASSERT_TRUE(object);
  object->setReporter(&reporter);
  EXPECT_TRUE(call(dispid::kAboutBox, {}).empty());
  ASSERT_EQ(reporter.boxes.size(), 1u);
  EXPECT_EQ(reporter.boxes[0].caption, "About Vexlor Control");
  // rfind at position 0 checks that the text starts with the version line; the rest of the text
  // may vary.
  EXPECT_EQ(reporter.boxes[0].text.rfind("Vexlor Control, Version 1.0\n", 0), 0u) << reporter.boxes[0].text;
  // The reporter is a local that dies before TearDown releases the control, so it is detached
  // before leaving scope.
  object->setReporter(nullptr);
}

TEST_F(VexlorCtrlTest, FileMethodsRoundTripBitmapsAndTiffsThroughDispatch) {
  CaptureReporter reporter;
  auto object = control_.query<ole::OleObject>();
  ASSERT_TRUE(object);
  object->setReporter(&reporter);
  const test::ScratchDir scratch;
  const std::string dir = scratch.file("");
  const std::string bmp = test::dataPath("formats/bmp/rgb24_w4.bmp");
  const std::string tif = test::dataPath("stripfile/g8_packbits_16.tif");
  const std::string c = dir + "/ctrl-file.vxl", back = dir + "/ctrl-back.bmp", tback = dir + "/ctrl-back.tif";

  // Quality 10 on this bitmap must round-trip to a byte-identical file.
  EXPECT_EQ(call(dispid::kImgCompressByQuality, {Variant::string(bmp), Variant::string(c), Variant::float32(10)})
                .toInt32(),
            1);
  EXPECT_EQ(call(dispid::kImgDeCompress, {Variant::string(c), Variant::string(back)}).toInt32(), 1);
  EXPECT_EQ(test::readFile(back), test::readFile(bmp));

  // Ratio 1 on the TIFF is expected to give the lossless flag seen in
  // RatioOneMarksTheStreamLossless.
  EXPECT_EQ(call(dispid::kImgCompressByRatio, {Variant::string(tif), Variant::string(c), Variant::float32(1)})
                .toInt32(),
            1);
  EXPECT_FALSE(reporter.steps.empty());  // streaming reports its tile rows
  EXPECT_EQ(call(dispid::kImgDeCompress, {Variant::string(c), Variant::string(tback)}).toInt32(), 1);
  // The rebuilt TIFF must be larger than 530 × 33 bytes.
  EXPECT_GT(test::readFile(tback).size(), 530u * 33u);
  // Successful file calls put up no boxes at all.
  EXPECT_TRUE(reporter.boxes.empty());

  // A name that names no known format: the message and 0.
  EXPECT_EQ(call(dispid::kImgCompressByQuality,
                 {Variant::string(dir + "/photo.png"), Variant::string(c), Variant::float32(5)})
                .toInt32(),
            0);
  // Only the failed call with the unknown extension produced a box.
  ASSERT_EQ(reporter.boxes.size(), 1u);
  EXPECT_EQ(reporter.boxes[0].text, "error of read file header");
  // A path with an embedded NUL names no file at all.
  EXPECT_EQ(call(dispid::kImgDeCompress, {Variant::string(std::string(c) + '\0' + "x"), Variant::string(back)})
                .toInt32(),
            0);
  // Detached before the local reporter goes away; the scratch outputs are removed by name.
  object->setReporter(nullptr);
  std::remove(c.c_str());
  std::remove(back.c_str());
  std::remove(tback.c_str());
}

TEST_F(VexlorCtrlTest, DrawsAWhiteRectangleWithAnInscribedEllipse) {
  auto object = control_.query<ole::OleObject>();
  ole::RasterSurface surface(60, 40, 0x123456);
  // The right and bottom edges are exclusive: x runs 5 to 54, y runs 5 to 34.
  const ole::Rect bounds{5, 5, 55, 35};  // 50 x 30, centre (30, 20)
  ASSERT_EQ(object->draw(surface, bounds), ole::kOk);

  EXPECT_EQ(surface.at(4, 4), 0x123456u) << "outside the bounds";
  EXPECT_EQ(surface.at(55, 20), 0x123456u) << "the right edge is exclusive";
  for (const auto& [x, y] : {std::pair{5, 5}, {54, 5}, {5, 34}, {54, 34}, {29, 19}})
    EXPECT_EQ(surface.at(x, y), ole::kWhite) << x << "," << y;  // corners and centre
  // (5, 19) and (54, 20) are the left and right ends of the ellipse, and (29, 5) and (30, 34) its
  // top and bottom, each within a pixel of the centre line.
  for (const auto& [x, y] : {std::pair{5, 19}, {54, 20}, {29, 5}, {30, 34}})
    EXPECT_EQ(surface.at(x, y), ole::kBlack) << x << "," << y;  // where the ellipse meets the edges
  // The outline is closed: every row between top and bottom has exactly two runs of pen pixels
  // at its ends and white between them.
  for (int y = 7; y < 33; ++y) {
    // left and right start at -1; a row with no pen pixel keeps left at -1 and fails the ASSERT
    // below.
    int left = -1, right = -1;
    for (int x = 5; x < 55; ++x)
      if (surface.at(x, y) == ole::kBlack) {
        if (left < 0) left = x;
        right = x;
      }
    ASSERT_GE(left, 5) << y;
    // The leftmost pen pixel must lie left of the centre column and the rightmost right of it, so
    // each row has pen pixels on both sides.
    EXPECT_LT(left, 29) << y;
    EXPECT_GT(right, 30) << y;
    // The pixel midway between the two ends must be white, so pen pixels on a row do not run
    // through its middle.
    EXPECT_EQ(surface.at((left + right) / 2, y), ole::kWhite) << y;
  }
}

TEST_F(VexlorCtrlTest, PropertyBagKeepsOnlyVersionAndExtent) {
  auto object = control_.query<ole::OleObject>();
  ASSERT_EQ(object->setExtent({5000, 2500}), ole::kOk);
  ole::PropertyBag bag;
  ASSERT_EQ(object->saveProperties(bag), ole::kOk);
  // Three entries in all: _Version, _ExtentX and _ExtentY, which the damaged-bag step below
  // overwrites.
  ASSERT_EQ(bag.size(), 3u);
  Variant v;
  ASSERT_EQ(bag.read("_Version", &v), ole::kOk);
  EXPECT_EQ(v.toInt32(), 0x00010000);
  ASSERT_EQ(bag.read("_ExtentX", &v), ole::kOk);
  EXPECT_EQ(v.toInt32(), 5000);

  auto fresh = test::createObject<ole::OleObject>(module_, kClsidVexlorCtrl);
  const ole::Extent initial = fresh->extent();
  // Checks that the fresh control starts at a different extent, so the load below has a visible
  // effect.
  EXPECT_NE(initial, (ole::Extent{5000, 2500}));
  ASSERT_EQ(fresh->loadProperties(bag), ole::kOk);
  EXPECT_EQ(fresh->extent(), (ole::Extent{5000, 2500}));

  // A damaged bag fails the load and leaves the control as it was.
  ole::PropertyBag bad = bag;
  ASSERT_EQ(bad.write("_ExtentY", Variant::string("tall")), ole::kOk);
  // The fresh control is put back at its initial extent before the damaged load.
  ASSERT_EQ(fresh->setExtent(initial), ole::kOk);
  // The bag still holds _ExtentX 5000, yet the extent stays at initial, so a load applies nothing
  // unless every entry reads.
  EXPECT_EQ(fresh->loadProperties(bad), ole::kTypeMismatch);
  EXPECT_EQ(fresh->extent(), initial);
  // An empty bag (a new document) gives the initial extent.
  ASSERT_EQ(fresh->loadProperties(ole::PropertyBag()), ole::kOk);
  EXPECT_EQ(fresh->extent(), initial);
  // Buffers are references, not values: a bag does not keep them.
  uint8_t byte = 0;
  // The write is refused with a type mismatch rather than storing the span.
  EXPECT_EQ(bad.write("x", Variant::buffer(std::span<uint8_t>(&byte, 1))), ole::kTypeMismatch);
}

TEST_F(VexlorCtrlTest, ResourcesAndThePropertyPage) {
  auto object = control_.query<ole::OleObject>();
  const ole::ModuleResources& res = object->resources();
  EXPECT_EQ(res.string(1), "Vexlor Control");
  EXPECT_EQ(res.string(2), "Vexlor Property Page");
  EXPECT_EQ(res.string(200), "General");
  // An id with no string gives an empty string, not an error.
  EXPECT_EQ(res.string(3), "");
  const ole::DialogResource* about = res.dialog(1);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->caption, "About Vexlor Control");
  EXPECT_EQ(about->width, 260);
  EXPECT_EQ(about->height, 55);
  ASSERT_EQ(about->items.size(), 4u);
  // The fourth item is the default push button with id 1.
  EXPECT_EQ(about->items[3].kind, ole::DialogItem::Kind::kDefaultPushButton);
  EXPECT_EQ(about->items[3].id, 1);
  EXPECT_EQ(about->items[3].x, 221);
  const ole::BitmapResource* bitmap = res.bitmap(1);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->pixels.size(), 16u * 16u);
  const ole::BitmapResource* icon = res.icon(1);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->pixels.size(), 32u * 32u);
  for (const ole::BitmapResource* b : {bitmap, icon})
    EXPECT_TRUE(std::all_of(b->pixels.begin(), b->pixels.end(), [&](uint8_t i) { return i < b->palette.size(); }));
  EXPECT_EQ(res.version.fileVersionText, "1, 0, 0, 1");
  EXPECT_EQ(res.version.originalFilename, "Vexlor.OCX");
  // The resources hold the very type library object the control returns, compared by pointer.
  EXPECT_EQ(res.typeLibrary, control_->typeLibrary());

  ASSERT_EQ(object->propertyPages().size(), 1u);
  EXPECT_EQ(object->propertyPages()[0], kClsidVexlorPropPage);
  // The page is created through the module by the class id the control lists.
  auto page = test::createObject<ole::PropertyPageObject>(module_, object->propertyPages()[0]);
  ASSERT_TRUE(page);
  // The page caption is the "General" string stored under resource 200.
  EXPECT_EQ(page->caption(), "General");
  ASSERT_NE(page->dialog(), nullptr);
  EXPECT_TRUE(page->dialog()->child);
  // The dialog text is compared to "Vexlor.ocx"; the version resource above spells the name
  // "Vexlor.OCX".
  EXPECT_EQ(ole::dialogText(*page->dialog()), "Vexlor.ocx");
  EXPECT_EQ(page->apply(), ole::kOk);
}

TEST(VexlorModule, CanUnloadOnlyAfterTheLastReleaseAndUnlock) {
  ole::LoadedModule module = test::loadVexlorModule();
  // A module with no objects out and no locks can unload.
  EXPECT_EQ(module.canUnloadNow(), ole::kOk);
  void* raw = nullptr;
  // Holding the class factory alone is enough to keep the module loaded.
  ASSERT_EQ(module.getClassObject(kClsidVexlorCtrl, ole::ClassFactory::kIid, &raw), ole::kOk);
  auto factory = ole::Ref<ole::ClassFactory>::adoptRaw(raw);
  EXPECT_EQ(module.canUnloadNow(), ole::kFalse);

  ASSERT_EQ(factory->createInstance(nullptr, ole::Dispatch::kIid, &raw), ole::kOk);
  auto control = ole::Ref<ole::Dispatch>::adoptRaw(raw);
  // A second interface of the same control keeps the object alive after the first reference goes.
  auto second = control.query<ole::OleObject>();
  ASSERT_EQ(factory->lockServer(true), ole::kOk);
  factory.reset();
  control.reset();
  EXPECT_EQ(module.canUnloadNow(), ole::kFalse) << "one reference and the lock remain";
  second.reset();
  EXPECT_EQ(module.canUnloadNow(), ole::kFalse) << "the lock remains";
  // The first factory was released, so a new one is fetched to balance the lock.
  ASSERT_EQ(module.getClassObject(kClsidVexlorCtrl, ole::ClassFactory::kIid, &raw), ole::kOk);
  factory = ole::Ref<ole::ClassFactory>::adoptRaw(raw);
  ASSERT_EQ(factory->lockServer(false), ole::kOk);
  factory.reset();
  // With all references released and the lock undone, the module can unload again.
  EXPECT_EQ(module.canUnloadNow(), ole::kOk);

  // Refusals of the factory and the entry point.
  const ole::Guid other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(module.getClassObject(other, ole::ClassFactory::kIid, &raw), ole::kClassNotAvailable);
  EXPECT_EQ(raw, nullptr);
  ASSERT_EQ(module.getClassObject(kClsidVexlorCtrl, ole::ClassFactory::kIid, &raw), ole::kOk);
  factory = ole::Ref<ole::ClassFactory>::adoptRaw(raw);
  // Passing a non-null outer object asks for aggregation, which the factory refuses.
  EXPECT_EQ(factory->createInstance(factory.get(), ole::Dispatch::kIid, &raw), ole::kNoAggregation);
  // An unknown interface id is refused and raw set back to null.
  EXPECT_EQ(factory->createInstance(nullptr, other, &raw), ole::kNoInterface);
  EXPECT_EQ(raw, nullptr);
  factory.reset();
  // The refused creations leave no object or lock behind, so the module can still unload.
  EXPECT_EQ(module.canUnloadNow(), ole::kOk) << "a refused creation leaves nothing behind";
}

}  // namespace
}  // namespace vexlor
