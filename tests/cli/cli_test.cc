// The command-line host end to end: every subcommand, its exit codes, its messages, and that
// a failure leaves no output file behind; the memory commands run through the control module.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/report.h"
#include "cli/commands.h"
#include "codec/streamed_file.h"
#include "control/platform/registry.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

namespace fs = std::filesystem;

using Result = test::CliResult;

// Runs the program through the test runner with the arguments as given; the result carries the
// exit code and the captured standard output and standard error, which the tests below read as
// code, out and err.
Result run(std::vector<std::string> args) { return test::runCli(std::move(args)); }

// The two ways the commands reach the codec: libvexlor, and the control's methods by dispatch id.
constexpr const char* kRoutes[] = {"", "--control"};

// A non-empty route flag goes in front of every other argument, so one argument list runs once on
// libvexlor (the empty route leaves the list untouched) and once with --control.
Result run(const char* route, std::vector<std::string> args) {
  if (*route != '\0') args.insert(args.begin(), route);
  return run(std::move(args));
}

// Fixture over a temporary directory; vector() turns a test-vector name into its path under the
// data tree's vectors folder.
class CliTest : public test::TempDirTest {
 protected:
  static std::string vector(const std::string& name) { return test::dataPath("vectors/" + name); }
};

// Both routes must produce exactly the stored ratio-8 stream and decode it to exactly the stored
// decoded raw, so the control's dispatch path is held to the same bytes as libvexlor. SCOPED_TRACE
// names the route in any failure, and an ASSERT failure ends the whole test, not just the current
// route.
TEST_F(CliTest, MemCompressWritesTheVectorStreamAndMemDecompressItsRaw) {
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route);
    const Result c = run(route, {"mem-compress", "--width", "451", "--height", "300", "--bands", "3", "--ratio", "8",
                                 vector("chelsea-451x300-colour.raw"), path("s")});
    // Asserted rather than expected because the comparisons that follow read the file this run
    // writes.
    ASSERT_EQ(c.code, 0) << c.err;
    // A successful run writes nothing to standard error.
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(test::readFile(path("s")), test::readFile(vector("chelsea-451x300-colour.ratio-8.stream")));

    // mem-decompress takes the same geometry but neither quality nor ratio; giving it a quality is
    // a usage error, as one of the usage cases below checks.
    const Result d =
        run(route, {"mem-decompress", "--width", "451", "--height", "300", "--bands", "3", path("s"), path("r")});
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(test::readFile(path("r")), test::readFile(vector("chelsea-451x300-colour.ratio-8.decoded.raw")));
  }
}

// The text form is checked on one stream and the JSON form on another, by substrings only, so
// other fields may change without breaking the test.
TEST_F(CliTest, InfoPrintsHeaderAndDirectoryAsTextAndJson) {
  const Result t = run({"info", vector("camera-512x512-grey.quality-5.stream")});
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_NE(t.out.find("stream: 512 x 512, grey (1 band), lossy"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("2 rows x 2 entries per row = 4 entries"), std::string::npos) << t.out;

  const Result j = run({"info", "--json", vector("coffee-5x3-colour.quality-10.stream")});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_NE(j.out.find("\"kind\": \"stream\", \"format\": null, \"header\": null"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"width\": 8, \"bands\": 3, \"colour\": true, \"lossy\": false"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"column\": 2"), std::string::npos);
}

TEST_F(CliTest, HelpAndVersion) {
  const Result h = run({"--help"});
  EXPECT_EQ(h.code, 0);
  EXPECT_NE(h.out.find("vexlor mem-compress --width W"), std::string::npos);
  const Result v = run({"--version"});
  EXPECT_EQ(v.code, 0);
  // rfind with a start position of 0 can match only at the beginning, so this checks that the
  // output starts with "vexlor ".
  EXPECT_EQ(v.out.rfind("vexlor ", 0), 0u);
}

// Each case must exit 2 and print a usage message: no arguments, an unknown command, mem-compress
// with neither quality nor ratio, with both, with 2 bands, with a zero width, a non-numeric width,
// quality 11, ratio "nan", or no destination; mem-decompress without bands or with a quality; info
// without a file, or with an unknown format flag.
TEST_F(CliTest, UsageErrorsExitTwo) {
  const std::string raw = vector("camera-17x17-grey.raw");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"mem-compress", "--width", "17", "--height", "17", "--bands", "1", raw, path("o")},
      {"mem-compress", "--width", "17", "--height", "17", "--bands", "1", "--quality", "5", "--ratio", "2", raw,
       path("o")},
      {"mem-compress", "--width", "17", "--height", "17", "--bands", "2", "--quality", "5", raw, path("o")},
      {"mem-compress", "--width", "0", "--height", "17", "--bands", "1", "--quality", "5", raw, path("o")},
      {"mem-compress", "--width", "x17", "--height", "17", "--bands", "1", "--quality", "5", raw, path("o")},
      {"mem-compress", "--width", "17", "--height", "17", "--bands", "1", "--quality", "11", raw, path("o")},
      {"mem-compress", "--width", "17", "--height", "17", "--bands", "1", "--ratio", "nan", raw, path("o")},
      {"mem-compress", "--width", "17", "--height", "17", "--bands", "1", "--quality", "5", raw},
      {"mem-decompress", "--width", "17", "--height", "17", raw, path("o")},
      {"mem-decompress", "--width", "17", "--height", "17", "--bands", "1", "--quality", "5", raw, path("o")},
      {"info"},
      {"info", "--yaml", raw},
  };
  for (const auto& args : cases) {
    const Result r = run(args);
    // The failure message names the command, or "(none)" for the empty argument list.
    EXPECT_EQ(r.code, 2) << (args.empty() ? "(none)" : args[0]) << " " << r.err;
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
  // No case may leave a file behind, so every usage error is caught before any destination is
  // created.
  EXPECT_EQ(filesInDir(), 0u);
}

// Every case must exit 1 with a single line on standard error that contains the expected text, and
// none may leave the destination "o" behind.
TEST_F(CliTest, FailuresExitOneWithOneLineAndNoOutputFile) {
  const std::string raw = vector("camera-17x17-grey.raw");
  const std::string stream = vector("camera-17x17-grey.quality-5.stream");
  std::vector<uint8_t> bad = test::readFile(stream);
  // Zeroing byte 12 damages the stream where the header is read, before any output is opened; the
  // tile-record damage below is found only later, during decoding.
  bad[12] = 0;  // marker
  {
    // The two damaged copies live in the temporary directory and are the only files expected to
    // remain when the test ends.
    std::FILE* f = std::fopen(path("bad").c_str(), "wb");
    std::fwrite(bad.data(), 1, bad.size(), f);
    std::fclose(f);
  }
  // A damaged tile record: found while decoding, once the output is open.
  std::vector<uint8_t> badTile = test::readFile(stream);
  // Offset 36 + 52 = 88.
  badTile[36 + 52] = 0;  // the first record's marker
  {
    std::FILE* f = std::fopen(path("badtile").c_str(), "wb");
    std::fwrite(badTile.data(), 1, badTile.size(), f);
    std::fclose(f);
  }
  // Each case pairs the arguments with a substring that the single error line must contain.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"mem-compress", "--width", "17", "--height", "17", "--bands", "1", "--quality", "5", path("missing"), path("o")},
       "cannot open '"},
      {{"mem-compress", "--width", "21", "--height", "17", "--bands", "1", "--quality", "5", raw, path("o")},
       "holds 340 bytes"},
      {{"mem-decompress", "--width", "17", "--height", "17", "--bands", "1", path("bad"), path("o")},
       "corrupt stream"},
      {{"mem-decompress", "--width", "17", "--height", "17", "--bands", "1", path("badtile"), path("o")},
       "corrupt stream: decompression: tile record without its marker"},
      {{"mem-decompress", "--width", "17", "--height", "17", "--bands", "1", stream, "/dev/full"},
       "cannot write '/dev/full': No space left on device"},
      {{"mem-decompress", "--width", "17", "--height", "18", "--bands", "1", stream, path("o")}, "does not fit"},
      {{"mem-decompress", "--width", "17", "--height", "17", "--bands", "3", stream, path("o")}, "does not fit"},
      {{"info", path("missing")}, "No such file or directory"},
      {{"info", raw}, "not a compressed file, stream or streamed file"},
      {{"mem-compress", "--width", "17", "--height", "17", "--bands", "1", "--quality", "5", raw,
        path("no-such-dir/o")},
       "cannot create '"},
  };
  // Counting newlines checks that each failure says exactly one line, with no trailing usage text
  // or second report.
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // This also covers the tile-record and /dev/full cases, where the failure comes after the output
  // was opened, so the test requires that a partial destination is removed.
  EXPECT_FALSE(fs::exists(path("o")));
  EXPECT_EQ(filesInDir(), 2u);  // just the damaged streams
}

// Decompressing the grey stream as 3 bands fails, yet the existing file must keep its content and
// stay the only file, so a failed run neither truncates the destination nor leaves a work file
// beside it.
TEST_F(CliTest, FailedRunKeepsAnExistingDestination) {
  {
    std::FILE* f = std::fopen(path("keep").c_str(), "wb");
    std::fputs("precious", f);
    std::fclose(f);
  }
  const Result r = run({"mem-decompress", "--width", "17", "--height", "17", "--bands", "3",
                        vector("camera-17x17-grey.quality-5.stream"), path("keep")});
  EXPECT_EQ(r.code, 1);
  const auto kept = test::readFile(path("keep"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
  EXPECT_EQ(filesInDir(), 1u);
}

// Runs the built binary through the shell with all its output discarded; an abnormal end maps to
// -1, so a crash can never match an expected exit code of 0, 1 or 2.
TEST_F(CliTest, TheInstalledProgramReportsItsExitCodes) {
  const std::string bin = VEXLOR_CLI_BINARY;
  auto status = [](const std::string& cmd) {
    const int s = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  EXPECT_EQ(status(bin + " --version"), 0);
  EXPECT_EQ(status(bin + " info /nonexistent"), 1);
  EXPECT_EQ(status(bin + " bogus"), 2);
}

// VEXLOR_REGISTRY points the registry at a file in the temporary directory. Every run happens
// before the variable is unset and before any assertion, so a failed ASSERT cannot return early
// and leave it set. Registering twice, the second time with an explicit --module, must succeed;
// unregistering must leave the store empty; and an extra argument is a usage error.
TEST_F(CliTest, RegisterAndUnregisterTheModule) {
  const std::string store = path("registry.txt");
  ::setenv("VEXLOR_REGISTRY", store.c_str(), 1);
  const Result r = run({"register"});
  const Result again = run({"--module", VEXLOR_MODULE_PATH, "register"});
  ole::RegistryData data;
  const bool read = ole::RegistryStore(store).read(&data).ok();
  const Result u = run({"unregister"});
  ole::RegistryData after;
  const bool readAfter = ole::RegistryStore(store).read(&after).ok();
  const Result extra = run({"register", "now"});
  ::unsetenv("VEXLOR_REGISTRY");

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(again.code, 0) << again.err;
  ASSERT_TRUE(read);
  EXPECT_EQ(data.value("VEXLOR.VexlorCtrl.1"), "Vexlor Control");
  EXPECT_EQ(u.code, 0) << u.err;
  ASSERT_TRUE(readAfter);
  EXPECT_TRUE(after.empty()) << after.serialize();
  EXPECT_EQ(extra.code, 2);
}

// --module works even after the positional arguments. A module that cannot be loaded gives exit 1,
// one line and no destination; --module with no value is a usage error.
TEST_F(CliTest, AMissingModuleFailsWithOneLine) {
  const Result r = run({"mem-compress", "--width", "17", "--height", "17", "--bands", "1", "--quality", "5",
                        vector("camera-17x17-grey.raw"), path("o"), "--module", path("none.so")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot load the control"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(fs::exists(path("o")));
  EXPECT_EQ(run({"about", "--module"}).code, 2);
}

TEST_F(CliTest, AboutPrintsTheAboutBox) {
  // 2>&1 merges standard error into the pipe, so the about text is found whichever stream carries
  // it; pclose returning 0 means the program exited with status 0.
  std::FILE* p = ::popen((std::string(VEXLOR_CLI_BINARY) + " about 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) text += buf;
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_NE(text.find("About Vexlor Control"), std::string::npos) << text;
  EXPECT_NE(text.find("Vexlor Control, Version 1.0"), std::string::npos) << text;
}

// The BMP round trip runs on both routes; the TIFF part runs only on the default route, compresses
// at ratio 1, and checks what info reports about the streamed source.
TEST_F(CliTest, CompressAndDecompressImageFilesThroughEitherRoute) {
  const std::string bmp = test::dataPath("images/chelsea.bmp");
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route);
    const Result c = run(route, {"compress", "--quality", "10", bmp, path("c.vxl")});
    ASSERT_EQ(c.code, 0) << c.err;
    // The destination's format follows the source, whatever its name.
    const Result d = run(route, {"decompress", path("c.vxl"), path("back.png")});
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(test::readFile(path("back.png")), test::readFile(bmp));
  }

  const std::string tif = test::dataPath("stripfile/geo_one_tiepoint.tif");
  ASSERT_EQ(run({"compress", "--ratio", "1", tif, path("g.vxl")}).code, 0);
  const Result i = run({"info", path("g.vxl")});
  ASSERT_EQ(i.code, 0) << i.err;
  EXPECT_NE(i.out.find("streamed file: GeoTIFF (streamed) source, 21 x 40, 24 bits per pixel"), std::string::npos) << i.out;
  const Result j = run({"info", "--json", path("g.vxl")});
  EXPECT_NE(j.out.find("\"kind\": \"compressed-file\", \"format\": \"GeoTIFF (streamed)\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"streamed\": {\"sourceKind\": 129"), std::string::npos) << j.out;
  ASSERT_EQ(run({"decompress", path("g.vxl"), path("g.tif")}).code, 0);
  // The decoded TIFF must be larger than its 21 × 40 × 3 = 2520 pixel bytes, since the file also
  // holds its header data.
  EXPECT_GT(test::readFile(path("g.tif")).size(), 21u * 40u * 3u);
}

// Two tie points give a warning, yet the command still exits 0 and writes its output; -q silences
// standard error entirely, warning and summary alike; one tie point gives no warning.
TEST_F(CliTest, LostGeoreferencingIsAWarningOnStandardError) {
  const std::string two = test::dataPath("stripfile/geo_two_tiepoints.tif");
  const Result c = run({"compress", "--quality", "10", two, path("c.vxl")});
  EXPECT_EQ(c.code, 0);
  // Said once, before the summary line.
  EXPECT_TRUE(c.err.starts_with("vexlor: warning: georeferencing not kept: 2 tie points, where only an image with one "
                                "keeps its GeoTIFF tags\n" +
                                two + " -> "))
      << c.err;
  EXPECT_TRUE(fs::exists(path("c.vxl")));
  const Result quiet = run({"-q", "compress", "--quality", "10", two, path("q.vxl")});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
  const Result one = run({"compress", "--quality", "10", test::dataPath("stripfile/geo_one_tiepoint.tif"), path("g.vxl")});
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.err.find("warning"), std::string::npos) << one.err;
}

// Each case gives the exit code it expects and a substring of the message, and the whole table
// runs on both routes. Only the failures with exit 1 are held to one line, because usage text may
// span several lines.
TEST_F(CliTest, FileCommandFailuresSayWhyOnOneLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"compress", "--quality", "5", test::dataPath("stripfile/refused_16bit.tif"), path("x.vxl")}, 1,
       "refused_16bit.tif': TIFF samples of 16 bits are not supported: the format codes 8-bit samples"},
      {{"compress", "--quality", "5", path("none.bmp"), path("x.vxl")}, 1, "none.bmp': No such file or directory"},
      {{"compress", "--quality", "5", test::dataPath("images/camera.bmp"), path("no/dir/x.vxl")}, 1,
       "cannot create '"},
      {{"decompress", path("none.vxl"), path("x.bmp")}, 1, "cannot open '"},
      {{"compress", test::dataPath("images/camera.bmp"), path("x.vxl")}, 2, "usage:"},
      {{"compress", "--ratio", "0.5", test::dataPath("images/camera.bmp"), path("x.vxl")}, 2, "usage:"},
      {{"decompress", path("x.vxl")}, 2, "usage:"},
      {{"preview", path("x.vxl")}, 2, "usage:"},
      {{"preview", test::dataPath("images/camera.bmp"), path("p.bmp")}, 1, "not the compressed file of a streamed image"},
  };
  for (const char* route : kRoutes) {
    for (const Case& k : cases) {
      const Result r = run(route, k.args);
      EXPECT_EQ(r.code, k.code) << route << " " << k.says << ": " << r.err;
      EXPECT_NE(r.err.find(k.says), std::string::npos) << route << " " << r.err;
      if (k.code == 1) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
    }
  }
  // No case on either route leaves a file, including the refused preview.
  EXPECT_EQ(filesInDir(), 0u);
}

// A copy of the program away from the control module still works on libvexlor; only
// --control needs the module.
TEST_F(CliTest, TheCommandsNeedNoControlModuleUnlessAskedToUseIt) {
  // The copy sits in the temporary directory, away from the control module. Every call sends
  // standard error to the same "err" file and overwrites it, so after the last call the file holds
  // only the --control failure.
  const std::string copy = path("vexlor");
  fs::copy_file(VEXLOR_CLI_BINARY, copy);
  const std::string bmp = test::dataPath("images/camera.bmp");
  auto status = [&](const std::string& args) {
    const int s = std::system((copy + " " + args + " 2>" + path("err")).c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  EXPECT_EQ(status("compress --quality 10 " + bmp + " " + path("c.vxl")), 0);
  EXPECT_EQ(status("decompress " + path("c.vxl") + " " + path("back.bmp")), 0);
  EXPECT_EQ(test::readFile(path("back.bmp")), test::readFile(bmp));
  EXPECT_EQ(status("preview " + path("c.vxl") + " " + path("p.png")), 1);  // no preview in a BMP's file
  // Only the --control run needs the module, so only this run fails, and it creates no
  // destination.
  EXPECT_EQ(status("--control compress --quality 10 " + bmp + " " + path("d.vxl")), 1);
  const std::vector<uint8_t> err = test::readFile(path("err"));
  EXPECT_NE(std::string(err.begin(), err.end()).find("cannot load the control"), std::string::npos);
  EXPECT_FALSE(fs::exists(path("d.vxl")));
}

// The 1024 × 1024 8-bit ramp y / 4 runs from 0 to 255. It is compressed in process with a
// CaptureReporter, so nothing is printed, and preview then reads the result back through the
// program.
TEST_F(CliTest, PreviewWritesTheStoredPreviewAsABitmap) {
  // A 1024 x 1024 grey BMP streamed into a bare streamed file: a 32 x 32 preview, bottom row first.
  test::writeFile(path("big.bmp"),
                  test::makeBmp(1024, 1024, 8, [](uint32_t, uint32_t y) { return static_cast<uint8_t>(y / 4); }));
  CaptureReporter quiet;
  ASSERT_TRUE(compressFileStreamed(path("big.bmp"), path("big.cm"), 10.0f, true, kKindBmp, quiet).ok());
  const Result r = run({"preview", path("big.cm"), path("p.bmp")});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto p = test::readFile(path("p.bmp"));
  // 1078 is the 54-byte BMP header plus a 256-entry palette of 4 bytes each (1024 bytes). 32 × 32
  // grey pixels add 1024 bytes, with no row padding because 32 is a multiple of 4.
  ASSERT_EQ(p.size(), 1078u + 32u * 32u);
  // Offsets 18 and 22 are the BMP header's width and height fields.
  EXPECT_EQ(loadU32Le(&p[18]), 32u);
  EXPECT_EQ(loadU32Le(&p[22]), 32u);
  // Each preview row is the LL5 of 32 source rows: the ramp y / 4 seen at 1/32 scale, sampled
  // near the top of each block of rows as the 5/3 low-pass centres it.
  for (uint32_t y = 0; y < 32; ++y) EXPECT_NEAR(p[1078 + y * 32 + 5], y * 32 / 4, 3) << y;
}

// --threads reaches the control through VEXLOR_THREADS; the bytes never depend on it.
TEST_F(CliTest, ThreadsOptionChangesNoByteAndIsCheckedLikeAnyOption) {
  // Thread counts 1 and 3 must both give the stored ratio-8 stream and decoded raw. The file
  // commands' outputs are compared across the two counts after the loop.
  const std::string tif = test::dataPath("stripfile/rgb_none_530.tif");
  for (const char* threads : {"1", "3"}) {
    const std::string n = threads;
    const Result c = run({"mem-compress", "--threads", n, "--width", "451", "--height", "300", "--bands", "3",
                          "--ratio", "8", vector("chelsea-451x300-colour.raw"), path("s" + n)});
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(test::readFile(path("s" + n)), test::readFile(vector("chelsea-451x300-colour.ratio-8.stream")));
    ASSERT_EQ(run({"mem-decompress", "--width", "451", "--height", "300", "--bands", "3", path("s" + n),
                   path("r" + n), "--threads", n})
                  .code,
              0);
    EXPECT_EQ(test::readFile(path("r" + n)), test::readFile(vector("chelsea-451x300-colour.ratio-8.decoded.raw")));
    ASSERT_EQ(run({"compress", "--threads", n, "--quality", "10", tif, path("t" + n)}).code, 0);
    ASSERT_EQ(run({"decompress", "--threads", n, path("t" + n), path("b" + n + ".tif")}).code, 0);
  }
  EXPECT_EQ(test::readFile(path("t1")), test::readFile(path("t3")));
  EXPECT_EQ(test::readFile(path("b1.tif")), test::readFile(path("b3.tif")));
  ::unsetenv("VEXLOR_THREADS");

  // Refused: a count of 0, a non-number, 257 (above the range), --threads with no value at the end
  // of the list, and --threads on info, which does not take it. Each must exit 2, name --threads
  // in its message, and create no destination "x".
  const std::vector<std::vector<std::string>> refused = {
      {"compress", "--threads", "0", "--quality", "10", tif, path("x")},
      {"compress", "--threads", "two", "--quality", "10", tif, path("x")},
      {"compress", "--threads", "257", "--quality", "10", tif, path("x")},
      {"decompress", path("t1"), path("x"), "--threads"},
      {"info", "--threads", "2", path("t1")},
  };
  for (const auto& args : refused) {
    const Result r = run(args);
    // args[1] and args[2] show the option and value that were refused; for the trailing --threads
    // case they are the source path and "x".
    EXPECT_EQ(r.code, 2) << args[1] << " " << args[2];
    EXPECT_NE(r.err.find("--threads"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(path("x")));
  EXPECT_EQ(std::getenv("VEXLOR_THREADS"), nullptr);
}

}  // namespace
}  // namespace vexlor
