// The program run as users run it: its own process, standard streams, signals and limits.
// Destinations that are links, FIFOs or the source itself; runs stopped by a signal or by a
// file-size limit; damaged compressed files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "base/bytes.h"
#include "tests/support/cli_runner.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

namespace fs = std::filesystem;

// Describes one run of the program. An empty args list still runs the binary, which start() always
// puts first. With the default RLIM_INFINITY the child has no file-size limit. Entries in env go
// ahead of the inherited environment rather than replacing it.
struct Launch {
  std::vector<std::string> args;
  std::string input;                    // fed to standard input through a pipe
  rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE of the program
  std::vector<std::string> env;         // NAME=value added to the environment
};

// Only one of code and signal is filled from the wait status. A program that exits keeps signal at
// 0, and one killed by a signal keeps code at -1. So a check such as code == 130 passes only when
// the program caught the signal and exited by itself.
struct Outcome {
  int code = -1;   // exit status, -1 when killed
  int signal = 0;  // the signal that killed it
  std::string out, err;
};

using test::readAll;

// Copies the bytes unchanged, embedded zeros included, so whole files can be compared with
// captured stream text.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An uncompressed grey TIFF, little-endian, of width × height pixels: one strip, or one tile
// (which only libtiff reads). The pixels are the same either way.
std::vector<uint8_t> makeGreyTiff(uint32_t width, uint32_t height, bool tiled = false) {
  // One directory entry as written to the file. Type 3 values are stored as 16 bits and every
  // other type as 32 bits, which the loop below relies on.
  struct Tag {
    uint16_t id, type;
    uint32_t value;
  };
  // The tiled form needs one more entry than the strip form: 9 entries against 10. The entry count
  // fixes where the pixel data starts.
  const size_t count = tiled ? 10 : 9;
  // Pixel data starts right after the 8-byte header, the 2-byte entry count, 12 bytes per entry
  // and the 4-byte offset of the next directory. That gives 8+2+108+4 = 122 for strips and 134 for
  // tiles. The last 4 bytes stay zero, so no second directory follows.
  const uint32_t dataOffset = static_cast<uint32_t>(8 + 2 + count * 12 + 4);
  // Strip layout: a single strip at dataOffset covering all rows, whose byte count is width*height
  // because samples are one byte each.
  const Tag strip[] = {{256, 4, width}, {257, 4, height},     {258, 3, 8},          {259, 3, 1},     {262, 3, 1},
                       {273, 4, dataOffset}, {277, 3, 1}, {278, 4, height}, {279, 4, width * height}};
  // Tile layout: a single tile exactly the size of the image, so the same bytes at the same offset
  // describe the same pixels as the strip form.
  const Tag tile[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},      {259, 3, 1},          {262, 3, 1},
                      {277, 3, 1},     {322, 4, width},  {323, 4, height}, {324, 4, dataOffset}, {325, 4, width * height}};
  // The entries of each set are in ascending tag order.
  const Tag* tags = tiled ? tile : strip;
  // Sized exactly as header plus directory plus one byte per pixel. size_t{width} keeps the
  // product from overflowing 32 bits before the addition.
  std::vector<uint8_t> f(dataOffset + size_t{width} * height);
  // "II" and 42 mark a little-endian TIFF. The first directory is at offset 8, directly after the
  // header.
  f[0] = f[1] = 'I';
  storeU16Le(&f[2], 42);
  storeU32Le(&f[4], 8);
  storeU16Le(&f[8], static_cast<uint16_t>(count));
  // Entry i starts at 10 + 12*i. Every entry holds a single value (count 1), so the value fits
  // inside the entry's own 4-byte field.
  for (size_t i = 0; i < count; ++i) {
    uint8_t* e = &f[10 + 12 * i];
    storeU16Le(e, tags[i].id);
    storeU16Le(e + 2, tags[i].type);
    storeU32Le(e + 4, 1);
    // A 16-bit value goes into the first two bytes of the field and the other two stay zero.
    if (tags[i].type == 3) storeU16Le(e + 8, static_cast<uint16_t>(tags[i].value));
    else storeU32Le(e + 8, tags[i].value);
  }
  // A fixed seed yields identical files on every call, so two files made with the same size and
  // layout hold identical pixels.
  uint32_t noise = 12345;
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    // Each pixel steps a 32-bit linear congruential generator; unsigned overflow wraps, which is
    // defined.
    noise = noise * 1103515245u + 12345u;
    // A ramp that rises by one every 8 columns plus 0..15 of noise from the generator's top four
    // bits. Column 20 gives 2 plus noise. For 4096 columns the ramp passes 255 and wraps in the
    // uint8_t cast.
    f[dataOffset + i] = static_cast<uint8_t>((i % width) / 8 + (noise >> 28));
  }
  return f;
}

// Each test gets its own scratch folder, and each run of the program starts in that folder, so
// relative names in arguments point into it.
class CliProcessTest : public ::testing::Test {
 protected:
  // The test process ignores SIGPIPE so the feeder thread gets a write error rather than a fatal
  // signal. The child puts the default back before exec, because an ignored signal stays ignored
  // across execve.
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // a program that stops reading its input must not kill the test
    // mkdtemp overwrites the XXXXXX in place, which is why the pattern is passed through data()
    // and then stored as the folder's name.
    std::string pattern = (fs::temp_directory_path() / "vexlor-process-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all deletes symbolic links themselves, not their targets, so the link to
  // /proc/self/fd/1 is safe to clear.
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Lists names only, one level deep and sorted, so a file inside "sub" shows up only as "sub".
  // Any leftover scratch file would show up as an extra name.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Starts the program in the scratch folder with its output streams in unnamed files.
  pid_t start(const Launch& l) {
    // Both streams go to fresh anonymous files, replaced on every start, so each Outcome holds
    // only that run's text.
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    // Standard input is a pipe fed by a thread, so a large input cannot block the test while the
    // program is still writing its output.
    int in[2];
    if (::pipe(in) != 0) return -1;
    std::vector<std::string> args = l.args;
    // The binary's path serves both as argv[0] and as the path given to execve.
    args.insert(args.begin(), VEXLOR_CLI_BINARY);
    std::vector<char*> argv;
    // The pointers point into the strings of args and env, which live until start returns. The
    // child works on its own copy of them after fork.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Added entries come before the inherited environ. Where a name is set in both places, the
    // test's own entry appears first.
    std::vector<std::string> env = l.env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // argv and envp are built before fork, so the child only rewires descriptors, sets limits and
    // the signal, changes folder and calls execve.
    const pid_t pid = ::fork();
    // In the child, the pipe's read end becomes descriptor 0 and the two temporary files become 1
    // and 2. The write end is closed so that end of input depends only on the feeder.
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(fileno(out_), 1);
      ::dup2(fileno(err_), 2);
      ::close(in[1]);
      // Soft and hard limits are both set. Writes beyond the limit then fail with "File too
      // large", the reason the write-failure test expects.
      const struct rlimit limit {l.fileSizeLimit, l.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // A zeroed sigaction with SIG_DFL restores the default SIGPIPE action that SetUp turned off.
      struct sigaction deflt {};
      deflt.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &deflt, nullptr);
      // 126 and 127 lie outside the 0, 1 and 2 the tests expect, so a failed chdir or exec shows
      // up as a wrong code.
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    // The feeder loops because write may take only part of the buffer. It stops on any error, as
    // when the program closed its input early. Closing the descriptor gives the program end of
    // input, and with empty input that happens at once. The lambda captures the input by value.
    feeder_ = std::thread([fd = in[1], input = l.input] {
      size_t done = 0;
      while (done < input.size()) {
        const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    return pid;
  }

  // Waiting for the process comes before joining the feeder. Once the program has exited, the
  // parent holds no read end, so a pending write fails and the feeder can end. start() and
  // finish() must alternate, since assigning to feeder_ while it is still joinable terminates the
  // process.
  Outcome finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    feeder_.join();
    Outcome o;
    // A normal exit fills code only; death by signal fills signal only.
    if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.out = readAll(out_);
    o.err = readAll(err_);
    return o;
  }

  // Runs the program to completion with stdin, the file-size limit and extra environment taken
  // from l.
  Outcome launch(const Launch& l) { return finish(start(l)); }
  // Empty input, no file-size limit and the inherited environment only.
  Outcome run(std::vector<std::string> args) {
    Launch l;
    l.args = std::move(args);
    return launch(l);
  }

  // A compressed file of a BMP whose decompression gives the BMP back byte for byte.
  std::string compressedBmp(const std::string& name = "c.vxl") {
    // EXPECT rather than ASSERT lets a failed compress be reported while the caller goes on. The
    // returned path is absolute inside the scratch folder.
    const Outcome c = run({"compress", "--quality", "10", test::dataPath("images/chelsea.bmp"), name});
    EXPECT_EQ(c.code, 0) << c.err;
    return path(name);
  }

  // Set once by SetUp and removed whole by TearDown.
  std::string dir_;
  // Stream files of the latest start, read back by finish.
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  // At most one feeder exists at a time; finish joins it.
  std::thread feeder_;
};

// Each destination is written through rather than replaced. The program must write into the file a
// link resolves to, or into the FIFO, keeping the name itself as it was.
TEST_F(CliProcessTest, DestinationsThatAreNotRegularFilesAreWrittenThroughNeverReplaced) {
  // Makes c.vxl in the scratch folder; later runs name it relatively.
  compressedBmp();
  const auto bmp = test::readFile(test::dataPath("images/chelsea.bmp"));

  // A link to an existing file, and a relative link to a file that does not exist yet.
  test::writeFile(path("target.bmp"), {'o', 'l', 'd'});
  // The link target is relative, so it resolves against the link's own folder, the scratch folder.
  fs::create_symlink("target.bmp", path("link.bmp"));
  fs::create_directory(path("sub"));
  // The target sub/new.bmp does not exist yet, so the program has to create the file through the
  // link.
  fs::create_symlink("sub/new.bmp", path("dangling.bmp"));
  for (const char* link : {"link.bmp", "dangling.bmp"}) {
    const Outcome o = run({"decompress", "c.vxl", link});
    EXPECT_EQ(o.code, 0) << link << ": " << o.err;
    // The name must still be a link afterwards, with the new bytes readable through it.
    EXPECT_TRUE(fs::is_symlink(path(link))) << link;
    EXPECT_EQ(test::readFile(path(link)), bmp) << link;
  }
  // symlink_status does not follow links, so these two checks show that real regular files now sit
  // at both targets.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("target.bmp"))));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("sub/new.bmp"))));

  // A link to the program's own standard output (a file without a name here).
  fs::create_symlink("/proc/self/fd/1", path("stdout"));
  // The child opens /proc/self/fd/1, its own standard output, so the image lands in the captured
  // out text.
  const Outcome s = run({"decompress", "c.vxl", "stdout"});
  EXPECT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(s.out, text(bmp));
  // The "stdout" link itself must survive the run.
  EXPECT_TRUE(fs::is_symlink(path("stdout")));

  // A FIFO with a reader gets every byte and stays a FIFO.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // Written only by the reader thread and read after join, so no lock is needed.
  std::vector<uint8_t> got;
  // Opening a FIFO blocks until the other end opens too. The reader has to run on another thread
  // before the program starts, or the program's open would wait forever.
  std::thread reader([&] { got = test::readFile(path("fifo")); });
  const Outcome f = run({"decompress", "c.vxl", "fifo"});
  reader.join();
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(got, bmp);
  // The FIFO must still be a FIFO after the run.
  EXPECT_TRUE(fs::is_fifo(path("fifo")));

  // A replaced file keeps its permissions.
  test::writeFile(path("kept.bmp"), {'x'});
  // 0640 on a file about to be replaced; the check below masks with perms::all so that only the
  // permission bits are compared.
  fs::permissions(path("kept.bmp"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(run({"decompress", "c.vxl", "kept.bmp"}).code, 0);
  EXPECT_EQ(test::readFile(path("kept.bmp")), bmp);
  EXPECT_EQ(fs::status(path("kept.bmp")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A folder is never replaced by a file: the system's reason where one file is written.
  const Outcome d = run({"mem-decompress", "--width", "17", "--height", "17", "--bands", "1",
                         test::dataPath("vectors/camera-17x17-grey.quality-5.stream"), "sub"});
  // The reason is the system's text for writing to a folder, and the folder is left in place.
  EXPECT_EQ(d.code, 1);
  EXPECT_NE(d.err.find("cannot create 'sub': Is a directory"), std::string::npos) << d.err;
  EXPECT_TRUE(fs::is_directory(path("sub")));

  // The full listing shows that no scratch or temporary file was left beside the destinations.
  EXPECT_EQ(entries(), (std::vector<std::string>{"c.vxl", "dangling.bmp", "fifo", "kept.bmp", "link.bmp", "stdout",
                                                 "sub", "target.bmp"}));
}

// Every way of naming the source as its own destination must be refused before anything is
// written.
TEST_F(CliProcessTest, ADestinationThatIsTheSourceIsRefused) {
  const auto bmp = test::readFile(test::dataPath("images/camera.bmp"));
  test::writeFile(path("same.bmp"), bmp);
  // A hard link is a second name for the same file, so only a check on file identity catches the
  // "hard.bmp" case.
  ASSERT_EQ(::link(path("same.bmp").c_str(), path("hard.bmp").c_str()), 0);
  compressedBmp();
  const auto vxl = test::readFile(path("c.vxl"));
  // Cases: the same name, "./", the hard link, an absolute path through ".." back into the folder,
  // and both decompress commands writing onto their source.
  const std::vector<std::vector<std::string>> cases = {
      {"compress", "--quality", "7", "same.bmp", "same.bmp"},
      {"compress", "--quality", "7", "same.bmp", "./same.bmp"},
      {"compress", "--ratio", "4", "same.bmp", "hard.bmp"},
      {"compress", "--quality", "7", "same.bmp", dir_ + "/../" + fs::path(dir_).filename().string() + "/same.bmp"},
      {"decompress", "c.vxl", "c.vxl"},
      {"mem-decompress", "--width", "512", "--height", "512", "--bands", "1", "c.vxl", "c.vxl"},
  };
  for (const auto& args : cases) {
    const Outcome o = run(args);
    // args.back() is the destination, printed to tell the cases apart when one fails.
    EXPECT_EQ(o.code, 1) << args[0] << " " << args.back() << ": " << o.err;
    EXPECT_NE(o.err.find("are the same file"), std::string::npos) << o.err;
  }
  // Both sources keep their bytes and the listing gains no files.
  EXPECT_EQ(test::readFile(path("same.bmp")), bmp);
  EXPECT_EQ(test::readFile(path("c.vxl")), vxl);
  EXPECT_EQ(entries(), (std::vector<std::string>{"c.vxl", "hard.bmp", "same.bmp"}));
}

// For each signal, the program stops while writing and removes whatever it had created, leaving
// only its source.
TEST_F(CliProcessTest, SignalsStopTheRunAndLeaveNoTemporaryFile) {
  // A large source, so the program is still writing when the polling below finds its output open.
  test::writeFile(path("big.tif"), makeGreyTiff(4096, 2048));
  const struct {
    int signal, code;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& k : cases) {
    Launch l;
    l.args = {"compress", "--quality", "10", "big.tif", "big.vxl"};
    const pid_t pid = start(l);
    ASSERT_GT(pid, 0);
    // Wait until the output is open: a descriptor into the folder other than the source.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    bool writing = false;
    for (int i = 0; i < 20000 && !writing; ++i) {
      std::error_code ec;
      // The error_code overloads keep a descriptor that disappears mid-scan, or a finished
      // process, from throwing.
      for (const auto& e : fs::directory_iterator(fds, ec)) {
        const std::string to = fs::read_symlink(e.path(), ec).string();
        // rfind(prefix, 0) == 0 means "starts with". Any open file in the scratch folder other
        // than the source counts as the output being written.
        if (to.rfind(dir_ + "/", 0) == 0 && to != path("big.tif")) writing = true;
      }
      if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_TRUE(writing);
    ::kill(pid, k.signal);
    const Outcome o = finish(pid);
    EXPECT_EQ(o.code, k.code) << strsignal(k.signal) << " " << o.err;
    // Only the source may remain. Each round starts from the same empty state, since the previous
    // round left nothing behind.
    EXPECT_EQ(entries(), std::vector<std::string>{"big.tif"}) << strsignal(k.signal);
  }
}

// Four writers, each hitting a 4096-byte limit, must report the system's reason and leave the old
// destination's bytes in place.
TEST_F(CliProcessTest, AWriteFailureSaysWhyAndLeavesTheDestinationAsItWas) {
  compressedBmp();
  test::writeFile(path("big.tif"), makeGreyTiff(512, 300));
  const std::vector<uint8_t> precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
  const std::vector<std::vector<std::string>> cases = {
      {"compress", "--quality", "10", test::dataPath("images/chelsea.bmp"), "out"},  // whole image
      {"compress", "--quality", "10", "big.tif", "out"},                              // streamed
      {"decompress", "c.vxl", "out"},
      {"mem-compress", "--width", "451", "--height", "300", "--bands", "3", "--ratio", "8",
       test::dataPath("vectors/chelsea-451x300-colour.raw"), "out"},
  };
  for (const auto& args : cases) {
    // The 8-byte destination is rewritten before each case, under the limit, so every case starts
    // from the same content.
    test::writeFile(path("out"), precious);
    Launch l;
    l.args = args;
    // 4096 bytes is small enough that each of these outputs hits the limit.
    l.fileSizeLimit = 4096;
    const Outcome o = launch(l);
    // args[args.size() - 2] is the source, the argument just before the destination.
    EXPECT_EQ(o.code, 1) << args[0] << " " << args[args.size() - 2] << ": " << o.err;
    EXPECT_NE(o.err.find("cannot write 'out': File too large"), std::string::npos) << o.err;
    // A single newline means a single error line, with no summary line after a failed write.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // The original content has to survive, so a failed run must not have written into "out".
    EXPECT_EQ(test::readFile(path("out")), precious);
    EXPECT_EQ(entries(), (std::vector<std::string>{"big.tif", "c.vxl", "out"}));
  }
}

// Each damaged file is refused with exactly one stderr line naming the file and the reason.
TEST_F(CliProcessTest, DamagedCompressedFilesAreRefusedWithTheReason) {
  const auto vxl = test::readFile(compressedBmp());
  auto truncated = vxl;
  // Keeps the first two thirds, so the stored lengths point past the end of the file.
  truncated.resize(vxl.size() * 2 / 3);
  test::writeFile(path("truncated.vxl"), truncated);
  auto tiffWord = vxl;  // the TIFF word in a header whose other fields are those of a BMP
  tiffWord[2] = tiffWord[3] = 0x49;
  test::writeFile(path("tiffword.vxl"), tiffWord);
  auto records = vxl;  // intact lengths, but the first tile record lost its marker
  // The offset comes from a little-endian 32-bit count read from this file itself, so it follows
  // the stream actually written.
  const size_t firstRecord = 24 + 54 + 36 + 52 * size_t{loadU32Le(&vxl[24 + 54 + 32])};
  // Only one byte changes, so all lengths still agree with the file size.
  records[firstRecord] = 0;
  test::writeFile(path("records.vxl"), records);

  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"truncated.vxl", "'truncated.vxl': compressed file lengths do not fit the file"},
      {"tiffword.vxl", "'tiffword.vxl': the header names a TIFF image but its other fields are not zero"},
      {"records.vxl", "'records.vxl': tile record without its marker"},
      {"none.vxl", "cannot open 'none.vxl': No such file or directory"},
  };
  // All cases write to the same out.bmp, and none of them may create it.
  for (const auto& k : cases) {
    const Outcome o = run({"decompress", k.file, "out.bmp"});
    EXPECT_EQ(o.code, 1) << k.file;
    // The whole of stderr must be the one prefixed line and its newline.
    EXPECT_EQ(o.err, std::string("vexlor: ") + k.says + "\n");
  }
  EXPECT_FALSE(fs::exists(path("out.bmp")));
}

// info prints what it could read before it fails.
TEST_F(CliProcessTest, InfoPrintsWhatItCanOfADamagedFileThenFails) {
  const auto stream = test::readFile(test::dataPath("vectors/camera-512x512-grey.quality-5.stream"));
  // A raw stream cut to two thirds of its length.
  test::writeFile(path("cut.stream"), std::vector<uint8_t>(stream.begin(), stream.begin() + stream.size() * 2 / 3));
  const auto vxl = test::readFile(compressedBmp());
  // A compressed file missing its last 100 bytes.
  test::writeFile(path("cut.vxl"), std::vector<uint8_t>(vxl.begin(), vxl.end() - 100));
  const struct {
    std::vector<std::string> args;
    const char* prints;
    const char* says;
  } cases[] = {
      {{"info", "cut.stream"}, "stream: 512 x 512, grey (1 band), lossy", "'cut.stream': truncated: the stream holds "},
      {{"info", "--json", "cut.stream"}, "\"problems\": [\"truncated: the stream holds ", "truncated"},
      {{"info", "cut.vxl"}, "  stream: 452 x 300", "'cut.vxl': the header says "},
      {{"info", "c.vxl"}, "  stream: 452 x 300", nullptr},
  };
  // Exit 1 exactly when a failure reason is expected, 0 otherwise. The printed part is expected on
  // stdout in either case.
  for (const auto& k : cases) {
    const Outcome o = run(k.args);
    // args.back() is the file given to info.
    EXPECT_EQ(o.code, k.says ? 1 : 0) << k.args.back() << ": " << o.err;
    EXPECT_NE(o.out.find(k.prints), std::string::npos) << o.out;
    if (k.says) {
      EXPECT_NE(o.err.find(k.says), std::string::npos) << o.err;
    }
  }
}

// preview picks its output format from the destination's extension, in either letter case, and
// refuses others.
TEST_F(CliProcessTest, PreviewWritesTheFormatItsNameAsksFor) {
  // A 1024 x 1024 source; its preview comes out 32 x 32 in every format.
  test::writeFile(path("big.tif"), makeGreyTiff(1024, 1024));
  ASSERT_EQ(run({"compress", "--quality", "10", "big.tif", "big.vxl"}).code, 0);
  // "p.PNG" shows that the extension is matched regardless of case.
  for (const char* name : {"p.bmp", "p.pgm", "p.ppm", "p.PNG"}) {
    const Outcome o = run({"preview", "big.vxl", name});
    ASSERT_EQ(o.code, 0) << name << ": " << o.err;
  }
  // The same 32 x 32 grey pixels in each, top row first but in the bitmap.
  const auto bmp = test::readFile(path("p.bmp"));
  const auto pgm = test::readFile(path("p.pgm"));
  const auto ppm = test::readFile(path("p.ppm"));
  // 32 one-byte pixels per row is a multiple of 4, so bitmap rows carry no padding and the pixel
  // data is exactly 32*32 bytes after the first 1078.
  ASSERT_EQ(bmp.size(), 1078u + 32 * 32);
  // Both headers are 13 characters: "P5\n" (3) + "32 32\n" (6) + "255\n" (4).
  const std::string pgmHead = "P5\n32 32\n255\n", ppmHead = "P6\n32 32\n255\n";
  ASSERT_EQ(pgm.size(), pgmHead.size() + 32 * 32);
  ASSERT_EQ(ppm.size(), ppmHead.size() + 3 * 32 * 32);
  EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + 13), pgmHead);
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 13), ppmHead);
  // libpng's simplified API: version is set before the read begins. Asking for PNG_FORMAT_GRAY
  // makes the decoded buffer one byte per pixel.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  const auto pngFile = test::readFile(path("p.PNG"));
  ASSERT_TRUE(png_image_begin_read_from_memory(&png, pngFile.data(), pngFile.size()));
  png.format = PNG_FORMAT_GRAY;
  // PNG_IMAGE_SIZE uses the width, height and format held in png, so the format is set first.
  std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(png));
  // A row stride of 0 asks for tightly packed rows, which matches the y * 32 + x indexing below.
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, decoded.data(), 0, nullptr));
  ASSERT_EQ(png.width, 32u);
  ASSERT_EQ(png.height, 32u);
  // The PGM is the reference. Bitmap rows are read from the bottom, hence 31 - y. For the PPM, the
  // first and third channel of each pixel must both equal the grey value.
  for (size_t y = 0; y < 32; ++y)
    for (size_t x = 0; x < 32; ++x) {
      const uint8_t v = pgm[13 + y * 32 + x];
      EXPECT_EQ(bmp[1078 + (31 - y) * 32 + x], v);
      EXPECT_EQ(ppm[13 + 3 * (y * 32 + x)], v);
      EXPECT_EQ(ppm[13 + 3 * (y * 32 + x) + 2], v);
      EXPECT_EQ(decoded[y * 32 + x], v);
    }

  // An unsupported extension is a usage error, code 2, and nothing is written.
  const Outcome refused = run({"preview", "big.vxl", "p.jpg"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("preview writes .bmp, .png, .pgm or .ppm files, not 'p.jpg'"), std::string::npos);
  EXPECT_FALSE(fs::exists(path("p.jpg")));
}

// "-" as the source reads standard input and as the destination writes standard output, in both
// directions.
TEST_F(CliProcessTest, DashMeansTheStandardStreamsBothWays) {
  const std::string bmp = text(test::readFile(test::dataPath("images/chelsea.bmp")));
  Launch in;
  // The BMP arrives through the pipe and the compressed bytes come back on stdout.
  in.args = {"compress", "--quality", "10", "-", "-"};
  in.input = bmp;
  const Outcome c = launch(in);
  ASSERT_EQ(c.code, 0) << c.err;
  // Checked before substr so that a short output fails cleanly.
  ASSERT_GT(c.out.size(), 24u);
  EXPECT_EQ(c.out.substr(0, 4), std::string("\xAA\x00\x42\x4D", 4));
  Launch back;
  back.args = {"decompress", "-", "-"};
  back.input = c.out;
  const Outcome d = launch(back);
  ASSERT_EQ(d.code, 0) << d.err;
  // The round trip must give the BMP back byte for byte.
  EXPECT_EQ(d.out, bmp);

  // A TIFF source from standard input is streamed through a scratch file.
  Launch tiff;
  // A TIFF from a pipe, written to a named file.
  tiff.args = {"compress", "--quality", "10", "-", "t.vxl"};
  tiff.input = text(makeGreyTiff(300, 200));
  const Outcome t = launch(tiff);
  ASSERT_EQ(t.code, 0) << t.err;
  const Outcome i = run({"info", "t.vxl"});
  // info shows the file was stored in the streamed TIFF form at the source size.
  EXPECT_NE(i.out.find("streamed file: TIFF (streamed) source, 300 x 200"), std::string::npos) << i.out;

  // The TIFF writer seeks: into a FIFO it goes through a scratch file too.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::vector<uint8_t> got;
  // Same FIFO reader pattern as above: the reader must be open before the program's open can
  // return.
  std::thread reader([&] { got = test::readFile(path("fifo")); });
  const Outcome f = run({"decompress", "t.vxl", "fifo"});
  reader.join();
  EXPECT_EQ(f.code, 0) << f.err;
  // More than one byte per pixel arrived, and the data starts with the little-endian TIFF mark.
  ASSERT_GT(got.size(), 300u * 200u);
  EXPECT_EQ(text(got).substr(0, 2), "II");
  // No scratch file is left behind, either from the stdin TIFF or from the FIFO write.
  EXPECT_EQ(entries(), (std::vector<std::string>{"fifo", "t.vxl"}));
}

// A BMP named .jpeg, a GIF with no extension and mixed-case extensions must all be recognised by
// their content.
TEST_F(CliProcessTest, SourcesAreRecognisedByContentThenByName) {
  const auto bmp = test::readFile(test::dataPath("images/camera.bmp"));
  const auto gif = test::readFile(test::dataPath("formats/gif/pal16.gif"));
  const auto jpeg = test::readFile(test::dataPath("formats/jpeg/camera-17x17-grey.jpg"));
  test::writeFile(path("bmp-in.jpeg"), bmp);
  test::writeFile(path("noname"), gif);
  test::writeFile(path("photo.JPEG"), jpeg);
  test::writeFile(path("scan.tiff"), makeGreyTiff(40, 30));
  test::writeFile(path("Mixed.Bmp"), bmp);
  const struct {
    const char* file;
    const char* holds;  // the first bytes of the decompressed image
  } cases[] = {{"bmp-in.jpeg", "BM"}, {"noname", "GIF8"}, {"photo.JPEG", "\xFF\xD8"}, {"scan.tiff", "II"},
               {"Mixed.Bmp", "BM"}};
  for (const auto& k : cases) {
    // -q before the command leaves stderr empty on success.
    const Outcome c = run({"-q", "compress", "--quality", "10", k.file, "x.vxl"});
    ASSERT_EQ(c.code, 0) << k.file << ": " << c.err;
    EXPECT_EQ(c.err, "") << k.file;
    const Outcome d = run({"-q", "decompress", "x.vxl", "x.out"});
    ASSERT_EQ(d.code, 0) << k.file << ": " << d.err;
    // rfind(k.holds, 0) == 0 checks the decompressed file starts with the expected bytes, so the
    // stored format follows the content, not the source's name.
    EXPECT_EQ(text(test::readFile(path("x.out"))).rfind(k.holds, 0), 0u) << k.file;
  }
  // Five bytes of text match no known format; the run fails and creates no output.
  test::writeFile(path("notes.txt"), {'h', 'e', 'l', 'l', 'o'});
  const Outcome refused = run({"compress", "--quality", "5", "notes.txt", "n.vxl"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "vexlor: 'notes.txt': not a BMP, GIF, PCX, JPEG or TIFF image\n");
  EXPECT_FALSE(fs::exists(path("n.vxl")));
}

// The program does not link libtiff: it is loaded when the first source that needs it is
// opened, and then reads the same pixels as the strip walk does.
TEST_F(CliProcessTest, ATiffThatOnlyLibtiffReadsLoadsItAndGivesTheSamePixels) {
  // Strip and tile files from the same generator hold identical pixels, so their round trips must
  // produce identical bytes.
  test::writeFile(path("strip.tif"), makeGreyTiff(64, 48));
  test::writeFile(path("tile.tif"), makeGreyTiff(64, 48, true));
  for (const char* name : {"strip", "tile"}) {
    const std::string source = std::string(name) + ".tif", stream = std::string(name) + ".vxl";
    const Outcome c = run({"-q", "compress", "--quality", "10", source, stream});
    ASSERT_EQ(c.code, 0) << name << ": " << c.err;
    const Outcome d = run({"-q", "decompress", stream, std::string(name) + ".out"});
    ASSERT_EQ(d.code, 0) << name << ": " << d.err;
  }
  EXPECT_EQ(test::readFile(path("tile.out")), test::readFile(path("strip.out")));
}

// Several sources with a folder as the destination. One bad source fails the run with code 1, but
// the good ones are still written.
TEST_F(CliProcessTest, SeveralSourcesGoIntoAFolderAndOneFailureFailsTheRun) {
  fs::create_directory(path("out"));
  test::writeFile(path("a.bmp"), test::readFile(test::dataPath("images/camera.bmp")));
  // Four bytes: the "BM" mark followed by nothing usable.
  test::writeFile(path("bad.bmp"), {'B', 'M', 0, 0});
  test::writeFile(path("b.tif"), makeGreyTiff(64, 48));
  const Outcome c = run({"compress", "--quality", "10", "a.bmp", "bad.bmp", "b.tif", "out"});
  EXPECT_EQ(c.code, 1);
  // Each good file gets a "source -> destination: " summary line, and the bad one is named in its
  // error.
  EXPECT_NE(c.err.find("a.bmp -> out/a.vxl: "), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("b.tif -> out/b.vxl: "), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("'bad.bmp'"), std::string::npos) << c.err;
  EXPECT_TRUE(fs::exists(path("out/a.vxl")));
  EXPECT_TRUE(fs::exists(path("out/b.vxl")));
  EXPECT_FALSE(fs::exists(path("out/bad.vxl")));

  fs::create_directory(path("back"));
  // The trailing slash still names the folder. Each output keeps its source's extension, as
  // back/b.tif shows.
  const Outcome d = run({"-q", "decompress", "out/a.vxl", "out/b.vxl", "back/"});
  EXPECT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(test::readFile(path("back/a.bmp")), test::readFile(path("a.bmp")));
  EXPECT_TRUE(fs::exists(path("back/b.tif")));

  // Several sources with a destination that is not a folder is a usage error.
  EXPECT_EQ(run({"compress", "--quality", "10", "a.bmp", "b.tif", "c.vxl"}).code, 2);  // no folder
}

// With threads, several files at once: the bytes of one after another, a summary line for each,
// and the bad file failing alone.
TEST_F(CliProcessTest, ThreadedBatchesCodeSeveralFilesAtOnceIntoTheSameBytes) {
  // Every result from 3 threads must match the 1-thread result byte for byte.
  test::writeFile(path("a.bmp"), test::readFile(test::dataPath("images/camera.bmp")));
  test::writeFile(path("bad.bmp"), {'B', 'M', 0, 0});
  test::writeFile(path("b.tif"), makeGreyTiff(64, 48));
  test::writeFile(path("c.bmp"), test::readFile(test::dataPath("images/chelsea.bmp")));
  const std::vector<std::string> names = {"a", "b", "c"};
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const std::string out = std::string("out") + threads, back = std::string("back") + threads;
    fs::create_directory(path(out));
    fs::create_directory(path(back));
    const Outcome c =
        run({"--threads", threads, "compress", "--quality", "7", "a.bmp", "bad.bmp", "b.tif", "c.bmp", out});
    EXPECT_EQ(c.code, 1);
    EXPECT_NE(c.err.find("'bad.bmp'"), std::string::npos) << c.err;
    size_t summaries = 0;
    // Counts the " bytes (" summary lines. Searching from at + 1 finds each one once: three, for
    // a, b and c, with none for bad.bmp.
    for (size_t at = c.err.find(" bytes ("); at != std::string::npos; at = c.err.find(" bytes (", at + 1)) ++summaries;
    EXPECT_EQ(summaries, 3u) << c.err;
    const Outcome d = run({"--threads", threads, "-q", "decompress", out + "/a.vxl", out + "/b.vxl", out + "/c.vxl", back});
    EXPECT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(d.err, "");
  }
  for (const std::string& n : names) {
    // Same compressed bytes and same decompressed bytes for each name, whatever the thread count.
    EXPECT_EQ(test::readFile(path("out1/" + n + ".vxl")), test::readFile(path("out3/" + n + ".vxl"))) << n;
    const std::string ext = n == "b" ? ".tif" : ".bmp";
    EXPECT_EQ(test::readFile(path("back1/" + n + ext)), test::readFile(path("back3/" + n + ext))) << n;
    // A non-empty result, so the equality above is not between two empty files.
    EXPECT_FALSE(test::readFile(path("back3/" + n + ext)).empty()) << n;
  }
}

// The TIFF reader's message follows LC_ALL, then LC_MESSAGES, then LANG, with empty values
// skipped.
TEST_F(CliProcessTest, TheComponentsMessagesFollowTheLocale) {
  // A TIFF header whose first directory lies past the end of the file.
  const std::string noIfd = path("no_ifd.tif");
  // Sixteen bytes: a valid little-endian TIFF mark, then a first-directory offset far beyond the
  // end.
  const uint8_t bytes[] = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  test::writeFile(noIfd, std::vector<uint8_t>(std::begin(bytes), std::end(bytes)));
  // Empty LC_ALL and LC_MESSAGES count as unset. Setting all three in env ensures the inherited
  // values cannot decide the outcome.
  const struct {
    std::vector<std::string> env;
    const char* says;
  } cases[] = {
      {{"LANG=C", "LC_ALL=", "LC_MESSAGES="}, "cannot find the first IFD of the TIFF file"},
      {{"LANG=zh_CN.UTF-8", "LC_ALL=", "LC_MESSAGES="}, "找不到TIFF文件的第一个IFD指针！"},
      {{"LANG=en_GB.UTF-8", "LC_ALL=", "LC_MESSAGES=zh_TW"}, "找不到TIFF文件的第一个IFD指针！"},
      {{"LANG=zh_CN.UTF-8", "LC_ALL=C", "LC_MESSAGES="}, "cannot find the first IFD of the TIFF file"},
  };
  for (const auto& k : cases) {
    Launch l;
    l.args = {"compress", "--quality", "5", noIfd, "x.vxl"};
    l.env = k.env;
    const Outcome o = launch(l);
    EXPECT_EQ(o.code, 1);
    // k.env[0] is the LANG value, printed to tell the cases apart.
    EXPECT_NE(o.err.find(k.says), std::string::npos) << k.env[0] << ": " << o.err;
    EXPECT_NE(o.err.find("no_ifd.tif"), std::string::npos) << o.err;
  }
}

// Each case succeeds but warns on stderr. -q before the command leaves stderr fully empty, summary
// line included.
TEST_F(CliProcessTest, WarningsSayWhatTheResultWillNotBeAndQuietSilencesThem) {
  compressedBmp();
  const struct {
    std::vector<std::string> args;
    const char* warns;
  } cases[] = {
      {{"compress", "--quality", "10", test::dataPath("formats/gif/pal16.gif"), "g.vxl"}, "the colour table is not kept"},
      {{"compress", "--quality", "10", test::dataPath("formats/bmp/pal8_256.bmp"), "p.vxl"},
       "the colour table is not kept"},
      {{"compress", "--quality", "10", test::dataPath("formats/jpeg/camera-17x17-grey.jpg"), "j.vxl"},
       "comes back re-encoded"},
      {{"compress", "--ratio", "1000", test::dataPath("images/camera.bmp"), "r.vxl"}, "asked 1000:1, reached "},
      {{"decompress", "c.vxl", "named.png"}, "writing BMP data into 'named.png': the compressed file holds a BMP image"},
  };
  for (const auto& k : cases) {
    const Outcome loud = run(k.args);
    EXPECT_EQ(loud.code, 0) << loud.err;
    EXPECT_NE(loud.err.find(std::string("vexlor: warning: ")), std::string::npos) << loud.err;
    EXPECT_NE(loud.err.find(k.warns), std::string::npos) << loud.err;
    std::vector<std::string> quiet = k.args;
    quiet.insert(quiet.begin(), "-q");
    const Outcome q = run(quiet);
    EXPECT_EQ(q.code, 0);
    EXPECT_EQ(q.err, "");
  }
  // A 24-bit BMP by quality: no warning, one summary line.
  const Outcome plain = run({"compress", "--quality", "7", test::dataPath("images/chelsea.bmp"), "s.vxl"});
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(plain.err.find("warning"), std::string::npos) << plain.err;
  EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 1) << plain.err;
  // The summary names source and destination and begins with the source size in bytes.
  EXPECT_NE(plain.err.find("chelsea.bmp -> s.vxl: 406854 -> "), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find(" bits per pixel, "), std::string::npos) << plain.err;
}

// Only plain decimals in range are accepted. A bad value is a usage error (code 2) that repeats
// the option, the allowed range and the text given.
TEST_F(CliProcessTest, QualityAndRatioArePlainDecimalsInRange) {
  const std::string bmp = test::dataPath("images/camera.bmp");
  const struct {
    const char* option;
    const char* value;
    const char* range;
  } bad[] = {{"--quality", "0x5", "from 0 to 10"}, {"--quality", "1e1", "from 0 to 10"},
             {"--quality", "abc", "from 0 to 10"}, {"--quality", "-1", "from 0 to 10"},
             {"--quality", "10.5", "from 0 to 10"}, {"--quality", "", "from 0 to 10"},
             {"--ratio", "1e40", "of at least 1"},  {"--ratio", "0.5", "of at least 1"},
             {"--ratio", "inf", "of at least 1"},   {"--ratio", "1.2.3", "of at least 1"}};
  for (const auto& k : bad) {
    const Outcome o = run({"compress", k.option, k.value, bmp, "x.vxl"});
    EXPECT_EQ(o.code, 2) << k.option << " " << k.value;
    EXPECT_NE(o.err.find(std::string(k.option) + " takes a plain decimal number " + k.range + ", not '" + k.value +
                         "'"),
              std::string::npos)
        << o.err;
  }
  // A leading dot (".5") and both ends of the quality range are accepted.
  for (const char* good : {"0", "7", "7.5", "10", ".5"}) EXPECT_EQ(run({"-q", "compress", "--quality", good, bmp, "x.vxl"}).code, 0) << good;
  // None of the refused runs created a file; only the accepted runs' x.vxl exists.
  EXPECT_EQ(entries(), std::vector<std::string>{"x.vxl"});
}

// --help on every command goes to stdout, starts with that command's usage line and exits 0 with
// stderr empty.
TEST_F(CliProcessTest, EveryCommandHasItsHelpAndAboutPrintsOnStandardOutput) {
  for (const char* command :
       {"compress", "decompress", "preview", "info", "mem-compress", "mem-decompress", "register", "unregister", "about"}) {
    const Outcome o = run({command, "--help"});
    EXPECT_EQ(o.code, 0) << command;
    EXPECT_EQ(o.out.rfind(std::string("usage: vexlor ") + command, 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
  }
  // about also prints to stdout, not stderr.
  const Outcome a = run({"about"});
  EXPECT_EQ(a.code, 0) << a.err;
  EXPECT_NE(a.out.find("Vexlor Control, Version 1.0"), std::string::npos) << a.out;
  EXPECT_EQ(a.err, "");
}

// Every kind of file gives the same top-level JSON keys in the same order. The kind decides which
// of header, stream and streamed are filled.
TEST_F(CliProcessTest, InfoJsonHasOneShapeForEveryKindOfFile) {
  compressedBmp();
  test::writeFile(path("t.tif"), makeGreyTiff(40, 30));
  // --ratio 2 on a TIFF gives the streamed TIFF form, whose tail becomes bare.streamed below.
  ASSERT_EQ(run({"-q", "compress", "--ratio", "2", "t.tif", "t.vxl"}).code, 0);
  const auto tiffForm = test::readFile(path("t.vxl"));
  // The first 24 bytes are dropped; info then reports the rest as a streamed file with a null
  // header.
  test::writeFile(path("bare.streamed"), std::vector<uint8_t>(tiffForm.begin() + 24, tiffForm.end()));
  const struct {
    std::string file;
    const char* kindAndFormat;
    const char* filled;  // the one of header / stream / streamed that is not null... or two
  } cases[] = {
      {test::dataPath("vectors/coffee-5x3-colour.quality-10.stream"), "\"kind\": \"stream\", \"format\": null",
       "\"header\": null, \"stream\": {\"height\": 3, \"width\": 8, \"bands\": 3, \"colour\": true, \"lossy\": false"},
      {"c.vxl", "\"kind\": \"compressed-file\", \"format\": \"BMP\"", "\"stream\": {\"height\": 300, \"width\": 452"},
      {"t.vxl", "\"kind\": \"compressed-file\", \"format\": \"TIFF (streamed)\"",
       "\"stream\": null, \"streamed\": {\"sourceKind\": 42, \"height\": 30, \"width\": 40"},
      {"bare.streamed", "\"kind\": \"streamed-file\", \"format\": \"TIFF (streamed)\", \"header\": null",
       "\"byQuality\": false, \"hasPreview\": false"},
  };
  for (const auto& k : cases) {
    const Outcome o = run({"info", "--json", k.file});
    EXPECT_EQ(o.code, 0) << k.file << ": " << o.err;
    // The JSON starts with the file name exactly as given on the command line.
    EXPECT_EQ(o.out.rfind("{\"file\": \"" + k.file + "\", ", 0), 0u) << o.out;
    // Each key is searched for from where the previous one was found, which checks their order. A
    // missing key leaves at unchanged, so the keys after it are still checked.
    size_t at = 0;
    for (const char* key : {"\"kind\": ", "\"format\": ", "\"header\": ", "\"stream\": ", "\"streamed\": ",
                            "\"problems\": []}\n"}) {
      const size_t next = o.out.find(key, at);
      EXPECT_NE(next, std::string::npos) << key << " in " << o.out;
      at = next == std::string::npos ? at : next;
    }
    // The kind and format fragment, plus the part that is filled for this kind of file.
    EXPECT_NE(o.out.find(k.kindAndFormat), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(k.filled), std::string::npos) << o.out;
  }
}

}  // namespace
}  // namespace vexlor
