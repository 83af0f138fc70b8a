// The main job on one image: compress it losslessly, at quality 7 and at ratio 20, decompress
// each, and report size, bits per pixel, PSNR and time per mode. Image files go through the
// library's file calls (TIFF streamed); raw images through its in-memory calls. A client of the
// public interface only, as any program linking libvexlor.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vexlor/vexlor.hpp"

#ifndef VEXLOR_DEMO_IMAGE
#define VEXLOR_DEMO_IMAGE ""
#endif

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Returns NaN when the buffers differ in size or are empty, infinity when identical, else
// 10·log10(255²·N / sum of squared differences); for example, 4 bytes with one differing by 1 give
// 10·log10(260100) ≈ 54.15 dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return NAN;
  double se = 0;
  // The difference is taken in int after promotion, so it can be negative, and only the product is
  // done in double.
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// Exit status 2 marks bad arguments, apart from the 1 used for run failures.
int usage() {
  std::fprintf(stderr,
               "usage: vexlor-demo [IMAGE | RAW WIDTH HEIGHT BANDS]\n"
               "IMAGE is a BMP, GIF, PCX, JPEG or TIFF file; RAW holds HEIGHT rows of\n"
               "((WIDTH + 3) / 4 * 4) * BANDS bytes (BANDS 1 grey, 3 colour). With no argument the\n"
               "demo runs on the bundled 600 x 400 colour photo.\n");
  return 2;
}

// value is a quality when byQuality is set, else a target compression ratio; lossless is simply
// quality 10.
struct Mode {
  const char* name;
  float value;
  bool byQuality;
};
constexpr Mode kModes[] = {{"lossless", 10.0f, true}, {"quality 7", 7.0f, true}, {"ratio 20", 20.0f, false}};

void header(const std::string& what) {
  std::printf("%s\n", what.c_str());
  std::printf("%-12s %12s %8s %10s %12s %12s\n", "mode", "bytes", "bpp", "PSNR (dB)", "encode (ms)", "decode (ms)");
}

// Bits per pixel are 8·size/pixels: 30000 bytes for a 600 x 400 image give 1.000; infinite PSNR
// prints as exact and NaN as a dash.
void row(const Mode& m, uint64_t size, double pixels, double p, double encodeMs, double decodeMs) {
  char psnrText[32];
  if (std::isinf(p)) {
    std::snprintf(psnrText, sizeof psnrText, "%s", "exact (∞)");
  } else if (std::isnan(p)) {
    std::snprintf(psnrText, sizeof psnrText, "%s", "-");
  } else {
    std::snprintf(psnrText, sizeof psnrText, "%.2f", p);
  }
  std::printf("%-12s %12llu %8.3f %10s %12.1f %12.1f\n", m.name, static_cast<unsigned long long>(size),
              8.0 * double(size) / pixels, psnrText, encodeMs, decodeMs);
}

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Messages of the file calls as a console shows them: alerts and warnings on stderr, lines on
// stdout.
void printMessage(vexlor_message_kind kind, const char* title, const char* text) {
  // Lines are flushed at once so they keep their order against what goes to stderr; title is only
  // read for alerts.
  if (kind == VEXLOR_MESSAGE_LINE) {
    std::printf("%s\n", text);
    std::fflush(stdout);
  } else if (kind == VEXLOR_MESSAGE_WARNING) {
    std::fprintf(stderr, "warning: %s\n", text);
  } else if (*title != '\0') {
    std::fprintf(stderr, "%s: %s\n", title, text);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
}

// Pixels of an image file as the library reads it: the file compressed losslessly into scratch
// and decoded whole, rows top first as vexlor_decode_window lays them out.
bool imagePixels(vexlor::Context& context, const std::string& path, const std::string& scratch,
                 std::vector<uint8_t>* pixels, uint64_t* count) {
  // Any readable format is first turned into a lossless compressed file, so original and decoded
  // images are both read back through the same reader and compared pixel for pixel.
  if (context.compressFile(path, scratch, VEXLOR_BY_QUALITY, 10.0f) != VEXLOR_OK) return false;
  vexlor::Reader reader;
  vexlor_reader_info info{};
  if (reader.openFile(context, scratch) != VEXLOR_OK || reader.info(context, &info) != VEXLOR_OK) return false;
  // Rows are packed to whole bytes with no padding: width 601 at 24 bits per pixel gives (14424 +
  // 7) / 8 = 1803 bytes.
  const size_t rowBytes = (size_t{info.width} * info.bits_per_pixel + 7) / 8;
  pixels->assign(rowBytes * info.height, 0);
  if (reader.window(context, 0, 0, info.width, info.height, *pixels) != VEXLOR_OK) return false;
  *count = uint64_t{info.width} * info.height;
  return true;
}

int runFile(const std::string& path) {
  // quiet has no message handler, so the pixel-reading passes print nothing; only the timed calls
  // on context report messages.
  vexlor::Context quiet, context;
  if (!quiet || !context) {
    std::fprintf(stderr, "vexlor-demo: %s\n", vexlor_strerror(context.creationStatus()));
    return 1;
  }
  context.onMessage(printMessage);
  // The folder name carries the process id so runs at the same time do not share scratch files;
  // every return after this removes it.
  const fs::path work = fs::temp_directory_path() / ("vexlor-demo-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string ext = fs::path(path).extension().string();
  const std::string compressed = (work / "image.vxl").string(), back = (work / ("back" + ext)).string();
  const std::string scratch = (work / "pixels.vxl").string();
  std::vector<uint8_t> original;
  uint64_t pixelCount = 0;
  // Failing here means the library could not compress or read the file, which is reported as an
  // unreadable image.
  if (!imagePixels(quiet, path, scratch, &original, &pixelCount)) {
    std::fprintf(stderr, "vexlor-demo: %s: not an image this component reads\n", path.c_str());
    fs::remove_all(work);
    return 1;
  }
  header("image: " + path + " (" + std::to_string(original.size()) + " bytes of pixels)");
  int status = 0;
  // The first failing mode stops the loop; rows already printed stay, and the status becomes 1.
  for (const Mode& m : kModes) {
    const vexlor_rate_mode mode = m.byQuality ? VEXLOR_BY_QUALITY : VEXLOR_BY_RATIO;
    const auto t0 = Clock::now();
    const vexlor_status c = context.compressFile(path, compressed, mode, m.value);
    const auto t1 = Clock::now();
    // Decompression runs only after a successful compression; otherwise d carries the compression
    // status, so one test covers both.
    const vexlor_status d = c == VEXLOR_OK ? context.decompressFile(compressed, back) : c;
    const auto t2 = Clock::now();
    std::vector<uint8_t> decoded;
    uint64_t n = 0;
    if (c != VEXLOR_OK || d != VEXLOR_OK || !imagePixels(quiet, back, scratch, &decoded, &n)) {
      std::fprintf(stderr, "vexlor-demo: %s failed\n", m.name);
      status = 1;
      break;
    }
    // The size is the compressed file on disk, and the pixel count comes from the original read,
    // not from the decoded image.
    row(m, fs::file_size(compressed), double(pixelCount), psnr(original, decoded), ms(t0, t1), ms(t1, t2));
  }
  fs::remove_all(work);
  return status;
}

int runRaw(const std::string& path, unsigned long width, unsigned long height, unsigned long bands) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vexlor-demo: %s: cannot open file\n", path.c_str());
    return 1;
  }
  const std::vector<uint8_t> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Rows are padded to a multiple of 4 bytes per band: width 601 codes as 604, so 601 x 400 colour
  // expects 604·400·3 = 724800 bytes.
  const uint32_t coded = static_cast<uint32_t>((width + 3) / 4 * 4);
  const size_t expected = size_t{coded} * height * bands;
  if (raw.size() != expected) {
    std::fprintf(stderr, "vexlor-demo: %s holds %zu bytes, expected %zu\n", path.c_str(), raw.size(), expected);
    return 1;
  }
  vexlor::Context context;
  if (!context) {
    std::fprintf(stderr, "vexlor-demo: %s\n", vexlor_strerror(context.creationStatus()));
    return 1;
  }
  header("raw image: " + path + ", " + std::to_string(width) + " x " + std::to_string(height) + ", " +
         (bands == 3 ? "colour" : "grey"));
  // Rows of the coded width are compressed as they are, padding and all.
  const vexlor::ImageView image{raw, coded, static_cast<uint32_t>(height), static_cast<uint32_t>(bands)};
  // The output buffer is sized by the library's bound for these dimensions; back matches the raw
  // size so PSNR compares equal lengths.
  std::vector<uint8_t> stream(vexlor_compress_bound(image.width, image.height, image.bands)), back(raw.size());
  for (const Mode& m : kModes) {
    size_t size = 0;
    const auto t0 = Clock::now();
    vexlor_status s = context.compress(image, m.byQuality ? VEXLOR_BY_QUALITY : VEXLOR_BY_RATIO, m.value, stream, &size);
    const auto t1 = Clock::now();
    // Only the first size bytes hold the stream, so the span is cut to them before decoding.
    if (s == VEXLOR_OK) s = context.decompress(std::span<const uint8_t>(stream).first(size), back);
    const auto t2 = Clock::now();
    if (s != VEXLOR_OK) {
      std::fprintf(stderr, "vexlor-demo: %s failed: %s\n", m.name, context.lastError().c_str());
      return 1;
    }
    // Bits per pixel use the real width while size and PSNR include the padding bytes.
    row(m, size, double(width) * double(height), psnr(raw, back), ms(t0, t1), ms(t1, t2));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // No argument runs the built-in image, one runs a file, four describe a raw image; any other
  // count prints usage.
  if (argc == 1) return runFile(VEXLOR_DEMO_IMAGE);
  if (argc == 2) return runFile(argv[1]);
  if (argc != 5) return usage();
  const unsigned long width = std::strtoul(argv[2], nullptr, 10);
  const unsigned long height = std::strtoul(argv[3], nullptr, 10);
  const unsigned long bands = std::strtoul(argv[4], nullptr, 10);
  // strtoul gives 0 for text that is not a number, so such input fails here too; sides are capped
  // at 2^20 and bands must be 1 or 3.
  if (width == 0 || height == 0 || width > 1u << 20 || height > 1u << 20 || (bands != 1 && bands != 3)) return usage();
  return runRaw(argv[1], width, height, bands);
}
