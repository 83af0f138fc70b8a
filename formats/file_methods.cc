// The file methods' flows: load, code, write the compressed file; read it, decode, write the
// image in its source's format.
#include "formats/file_methods.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <limits>
#include <string_view>

#include "base/file_io.h"
#include "codec/codec_engine.h"
#include "codec/streamed_file.h"
#include "stripfile/messages.h"
#include "stripfile/strip_image_file.h"
#include "formats/image_writer.h"
#include "formats/messages.h"

namespace vexlor {
namespace {

// Side data follows this header in the compressed file, and the coded stream follows the side
// data.
constexpr size_t kHeaderBytes = CompressedFileHeader::kSize;

void showMessage(Reporter& reporter, const char* text) { reporter.messageBox(text, formatmsg::kNoCaption); }

// The formats decompressFile writes back from a record held in memory; TIFF is not among them, as
// TIFF-form files take the streamed path.
bool isWholeImageFormat(uint16_t word) {
  switch (static_cast<SourceFormat>(word)) {
    case SourceFormat::Bmp:
    case SourceFormat::Gif:
    case SourceFormat::Jpeg:
    case SourceFormat::Pcx: return true;
    default: return false;
  }
}

}  // namespace

Status writeCompressedFile(LoadedImage& record, const char* path, Reporter& reporter) {
  CompressedFileHeader& h = record.fileHeader;
  const uint64_t rawSize = loadedRawSize(record.width, record.height, record.bands);
  // Example: with kHeaderBytes of 24, 54 side bytes and 1000 coded bytes give a fileSize of 1078.
  const uint64_t fileSize = uint64_t{kHeaderBytes} + record.sideDataSize + record.codedSize;
  // Sizes are checked before any header field is set, so a refused file, or one whose sizes exceed
  // the buffers they count, leaves the record as it was.
  if (fileSize > std::numeric_limits<uint32_t>::max() || rawSize > std::numeric_limits<uint32_t>::max() ||
      record.codedSize > record.codedData.size() || record.sideDataSize > record.sideData.size())
    return Unsupported("compressed file would exceed 4 GiB");
  h.marker = kCompressedFileMarker;
  h.headerSize = kHeaderBytes;
  h.sideDataSize = record.sideDataSize;
  h.fileSize = static_cast<uint32_t>(fileSize);
  h.rawSize = static_cast<uint32_t>(rawSize);
  h.width = static_cast<uint16_t>(record.width);
  h.height = static_cast<uint16_t>(record.height);

  std::array<uint8_t, kHeaderBytes> header{};
  h.write(header.data());
  AtomicFile out;
  // Each step runs only after the one before it succeeded; a null path fails here as kIo.
  Status s = path != nullptr ? out.open(path) : IoError("no path");
  if (s.ok()) s = out.write(header);
  if (s.ok()) s = out.write(std::span<const uint8_t>(record.sideData).first(record.sideDataSize));
  if (s.ok()) s = out.write(std::span<const uint8_t>(record.codedData).first(record.codedSize));
  if (s.ok()) s = out.commit();
  // On failure the buffers stay with the record and the caller releases them, as compressFile does
  // afterwards.
  if (!s.ok()) {
    reportOutputFailure(reporter, path, s);
    return s;
  }
  record.releaseBuffers();
  return Status::Ok();
}

Status readCompressedData(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits) {
  // The record is emptied first, so every early return leaves no buffers and zero sizes behind.
  record.releaseBuffers();
  record.codedSize = 0;
  record.sideDataSize = 0;
  if (file.size() < kHeaderBytes) return Corrupt("compressed file header is truncated");
  const CompressedFileHeader h = CompressedFileHeader::read(file.data());
  record.fileHeader = h;
  // The TIFF form is told by its format word; the streamed file behind it has its own header,
  // so the form's other fields are all zero, and a TIFF word with anything else set is damage.
  if (h.sourceFormat == static_cast<uint16_t>(SourceFormat::Tiff)) {
    // A TIFF-form file returns with only its header in the record: no side data, stream or pixel
    // buffer is filled, since decompressFile streams such files instead.
    if (isTiffForm(h)) return Status::Ok();
    record.fileHeader = CompressedFileHeader{};
    return Corrupt("the header names a TIFF image but its other fields are not zero");
  }

  CompressedStreamExtent extent;
  // locateCompressedStream checks the header against the file's length and gives where the stream
  // starts and how long it is.
  VEXLOR_RETURN_IF_ERROR(locateCompressedStream(h, file.size(), &extent));
  const uint64_t streamLength = extent.length;

  // rawSize must be the image the stream holds, or decoding would either fail or leave
  // memory that nothing fills.
  if (streamLength < StreamHeader::kSize) return Corrupt("compressed stream is truncated");
  const size_t streamStart = static_cast<size_t>(extent.start);
  const StreamHeader sh = StreamHeader::read(file.data() + streamStart);
  const uint32_t bands = sh.colour ? 3 : 1;
  if (!limits.fits(sh.width, sh.height, bands)) return LimitExceeded("compressed image size is beyond the limits");
  // Example: a colour stream of 100×50 must match a rawSize of 15000, a grey one 5000; rawSize
  // then sizes the pixel buffer allocated below.
  if (uint64_t{sh.width} * sh.height * bands != h.rawSize) return Corrupt("rawSize does not match the stream");

  // Side data is every byte between the header and the stream's start, while sideDataSize is taken
  // from the header as written.
  record.sideData.assign(file.begin() + kHeaderBytes, file.begin() + static_cast<ptrdiff_t>(streamStart));
  record.sideDataSize = h.sideDataSize;
  record.codedData.assign(file.begin() + static_cast<ptrdiff_t>(streamStart),
                          file.begin() + static_cast<ptrdiff_t>(streamStart + streamLength));
  record.codedSize = static_cast<uint32_t>(streamLength);
  // Pixels are zero-filled to rawSize, so the decoder writes into a buffer of exactly the image's
  // size.
  record.pixels.assign(h.rawSize, 0);
  return Status::Ok();
}

namespace {

// Fills the record from the compressed file at path: kIo when the file cannot be opened or
// read ("open error"), else readCompressedData's reason ("error of read file header").
Status readCompressed(LoadedImage& record, const char* path, Reporter& reporter, const ImageLimits& limits) {
  std::vector<uint8_t> file;
  Status s = path != nullptr ? readWholeFile(path, &file) : IoError("cannot open file");
  // Only a kIo failure, a null path included, is shown as the open error, and it is explained with
  // an empty name when there is no path; any other read or parse failure is shown as the header
  // error.
  if (s.code() == StatusCode::kIo) {
    showMessage(reporter, formatmsg::kOpenError);
    reporter.explain(fileMessage(path != nullptr ? path : "", s));
    return s;
  }
  if (s.ok()) s = readCompressedData(file, record, limits);
  if (!s.ok()) {
    record.releaseBuffers();
    showMessage(reporter, formatmsg::kReadHeaderError);
    reporter.explain(fileMessage(path, s));
  }
  return s;
}

}  // namespace

float effectiveRatio(uint16_t sourceFormat, uint64_t rawSize, uint64_t fileLength, float ratio) {
  const bool relativeToFile = sourceFormat == static_cast<uint16_t>(SourceFormat::Jpeg) ||
                              sourceFormat == static_cast<uint16_t>(SourceFormat::Pcx);
  // For JPEG and PCX sources the ratio is taken relative to the source file's length rather than
  // the raw image size; a zero length falls back to the given ratio.
  if (!relativeToFile || fileLength == 0) return ratio;
  // The target coded size is fileLength / ratio, and the returned ratio is rawSize over that
  // target. Example: rawSize 3,000,000, a 600,000-byte file and ratio 10 give a target of 60,000
  // bytes and a ratio of 50.
  return static_cast<float>(static_cast<double>(rawSize) / (static_cast<double>(fileLength) / ratio));
}

namespace {

// A TIFF source is streamed tile row by tile row into the destination, behind the 24 bytes of
// the TIFF form of the header, without ever holding the image or the compressed file whole.
Status compressTiffFile(const LoadedImage& record, const FileJob& job, Reporter& reporter) {
  std::array<uint8_t, CompressedFileHeader::kSize> prefix{};
  // The prefix is the record's header as loaded, written ahead of the streamed file.
  record.fileHeader.write(prefix.data());
  StreamedFailure failure = StreamedFailure::kNone;
  const Status s = compressFileStreamed(job.source == nullptr ? "" : job.source,
                                        job.destination == nullptr ? "" : job.destination, job.value, job.byQuality,
                                        kKindTiff, reporter, job.progress, prefix, &failure, job.threads);
  // A cancelled job returns without messages; other failures show a message chosen by the side
  // that failed, and are explained under the destination's name only when the destination failed
  // and has one.
  if (s.ok() || s.code() == StatusCode::kCancelled) return s;
  if (failure == StreamedFailure::kSource) showMessage(reporter, formatmsg::kReadHeaderError);
  if (failure == StreamedFailure::kDestination) showMessage(reporter, formatmsg::kOpenError);
  reporter.explain(fileMessage(failure == StreamedFailure::kDestination && job.destination != nullptr ? job.destination
                                                                                                 : job.source,
                               s));
  return s;
}

Status compressLoaded(LoadedImage& record, const FileJob& job, Reporter& reporter) {
  if (record.fileHeader.sourceFormat == static_cast<uint16_t>(SourceFormat::Tiff))
    return compressTiffFile(record, job, reporter);
  const uint64_t rawSize = record.pixels.size();
  float value = job.value;
  if (!job.byQuality) {
    struct stat source {};
    // Ratio mode needs the source's length for effectiveRatio, so a source that cannot be stat-ed
    // or is not a regular file is refused with the header error.
    if (::stat(job.source, &source) != 0 || !S_ISREG(source.st_mode)) {
      showMessage(reporter, formatmsg::kReadHeaderError);
      return IoError("cannot read the source file's length");
    }
    value = effectiveRatio(record.fileHeader.sourceFormat, rawSize, static_cast<uint64_t>(source.st_size), value);
  }

  // Room for streams larger than the image: tiny and noisy images code to more bytes than
  // they hold.
  record.codedData.assign(static_cast<size_t>(2 * rawSize + 65536), 0);
  // Rows are given to the coder as the width rounded up to a multiple of 4: 10 becomes 12, while
  // 16 stays 16.
  const uint32_t rowLength = static_cast<uint32_t>((static_cast<uint64_t>(record.width) + 3) / 4 * 4);
  size_t streamSize = 0;
  const Status s = compressImage(record.pixels, static_cast<uint32_t>(record.height), rowLength,
                                 static_cast<uint32_t>(record.bitCount), static_cast<uint32_t>(record.bands),
                                 record.codedData, &streamSize, value, job.byQuality, job.threads);
  // The stream size must fit codedSize's 32 bits; a failure is explained under the source's name,
  // and the record keeps its buffers for the caller to release.
  if (!s.ok() || streamSize > std::numeric_limits<uint32_t>::max()) {
    const Status why = s.ok() ? Unsupported("compressed stream would exceed 4 GiB") : s;
    reporter.explain(fileMessage(job.source, why));
    return why;
  }
  record.codedSize = static_cast<uint32_t>(streamSize);
  return writeCompressedFile(record, job.destination, reporter);
}

}  // namespace

Status compressFile(LoadedImage& record, const FileJob& job, Reporter& reporter) {
  // A format given in the job wins over one told from the source's name.
  const std::optional<SourceFormat> format = job.format ? job.format : sourceFormatFromName(job.source);
  Status s = format ? loadSource(record, job.source, *format, reporter, job.limits)
                    : Unsupported("the source's name is not one of a known image format");
  // Any load failure, an unknown name included, shows the header error.
  if (!s.ok()) {
    record.releaseBuffers();
    showMessage(reporter, formatmsg::kReadHeaderError);
    return s;
  }
  s = compressLoaded(record, job, reporter);
  // Released on every outcome, which covers the buffers compressLoaded and writeCompressedFile
  // leave behind after a failure.
  record.releaseBuffers();
  return s;
}

// Uses a record local to the call, so nothing of the image outlives it.
Status compressFile(const FileJob& job, Reporter& reporter) {
  LoadedImage record;
  return compressFile(record, job, reporter);
}

namespace {

// Whether a compressed file has the TIFF form, told from its first bytes only (such a file
// may be far larger than memory).
bool hasTiffForm(const char* path) {
  // Only the header's bytes are read; a missing, unreadable or too short file counts as not having
  // the TIFF form and is then reported by readCompressed.
  std::FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  uint8_t head[CompressedFileHeader::kSize];
  const bool full = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::fclose(f);
  return full && isTiffForm(CompressedFileHeader::read(head));
}

}  // namespace

Status decompressFile(LoadedImage& record, const FileJob& job, Reporter& reporter) {
  if (hasTiffForm(job.source)) {
    // The streamed file follows the 24 header bytes; it is read as it goes, never whole.
    record.releaseBuffers();
    // The streamed file starts right after the header, at offset CompressedFileHeader::kSize.
    const Status s = decompressFileStreamed(job.source, CompressedFileHeader::kSize,
                                            job.destination == nullptr ? "" : job.destination, reporter, job.progress,
                                            job.threads);
    if (s.code() == StatusCode::kIo) showMessage(reporter, formatmsg::kOpenError);
    if (s.ok()) return s;
    // Output failures and the strip writer's write failure are explained under the destination's
    // name, and everything else under the source's.
    const bool written = isOutputFailure(s) || std::string_view(s.message()) == stripmsg::kWriteFailed;
    reporter.explain(fileMessage(written && job.destination != nullptr ? job.destination : job.source, s));
    return s;
  }
  Status s = readCompressed(record, job.source, reporter, job.limits);
  if (!s.ok()) return s;
  // Only formats that have a whole-image writer go on; the buffers are released before the failure
  // is reported.
  if (!isWholeImageFormat(record.fileHeader.sourceFormat)) {
    record.releaseBuffers();
    const Status unknown = Unsupported("the compressed file names no known source format");
    reporter.explain(fileMessage(job.source, unknown));
    return unknown;
  }
  // Only the first codedSize bytes are decoded, into the pixel buffer readCompressedData sized to
  // rawSize.
  s = decompressStream(std::span<const uint8_t>(record.codedData).first(record.codedSize), record.pixels, job.threads);
  // Swapping with an empty vector frees the coded stream's memory before the image is written,
  // whereas clear would keep its capacity.
  std::vector<uint8_t>().swap(record.codedData);
  if (!s.ok()) {
    record.releaseBuffers();
    reporter.explain(fileMessage(job.source, s));
    return s;
  }
  return writeDestinationImage(record, job.destination, reporter);
}

Status decompressFile(const FileJob& job, Reporter& reporter) {
  LoadedImage record;
  return decompressFile(record, job, reporter);
}

}  // namespace vexlor
