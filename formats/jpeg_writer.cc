// JPEG destination files: 24-bit bitmap rows handed to libjpeg in one call, errors shown
// under "JPEG Error" and a fatal library error recovered through a setjmp point.
#include "formats/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/file_io.h"
#include "formats/jpeg_error_route.h"
#include "formats/messages.h"

namespace vexlor {
namespace {

// Every library call of one file, and the recovery point for them. Nothing with a destructor
// lives in this frame or in those the jump leaves, so the jump skips no clean-up; the caller
// owns the output file. Returns false after a fatal error (object destroyed by then).
bool compressRows(const Libjpeg* lib, jpeg_compress_struct* cinfo, JpegErrorRoute* route, std::FILE* out,
                  const PackedDib* dib, int quality) {
  cinfo->err = routeJpegErrors(*lib, route);
  if (setjmp(route->recovery) != 0) {
    lib->destroyCompress(cinfo);
    return false;
  }
  lib->createCompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  lib->stdioDest(cinfo, out);
  cinfo->image_width = static_cast<JDIMENSION>(dib->width());
  cinfo->image_height = static_cast<JDIMENSION>(dib->height());
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  lib->setDefaults(cinfo);
  lib->setQuality(cinfo, quality, TRUE);
  lib->startCompress(cinfo, TRUE);
  const JDIMENSION rowLength = cinfo->image_width * 3;
  JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, rowLength,
                                                cinfo->image_height);
  if (!dibToRgbRows(*dib, rowLength, rows)) {
    lib->destroyCompress(cinfo);
    return false;
  }
  lib->writeScanlines(cinfo, rows, cinfo->image_height);
  lib->finishCompress(cinfo);
  lib->destroyCompress(cinfo);
  return true;
}

}  // namespace

bool dibToRgbRows(const PackedDib& dib, size_t rowLength, uint8_t* const* rows) {
  const int32_t w = dib.width(), h = dib.height();
  if (dib.bitCount() != 24 || w <= 0 || h <= 0 || rowLength != 3 * static_cast<size_t>(w) || rows == nullptr)
    return false;
  // No colour table at 24 bits: the rows follow the header.
  const size_t stride = (3 * static_cast<size_t>(w) + 3) / 4 * 4;
  if (dib.block.size() < PackedDib::kHeaderSize ||
      (dib.block.size() - PackedDib::kHeaderSize) / stride < static_cast<size_t>(h))
    return false;
  const uint8_t* bits = dib.block.data() + PackedDib::kHeaderSize;
  for (size_t r = 0; r < static_cast<size_t>(h); ++r) {
    const uint8_t* src = bits + (static_cast<size_t>(h) - 1 - r) * stride;
    uint8_t* dst = rows[r];
    for (size_t j = 0; j < static_cast<size_t>(w); ++j) {
      dst[3 * j] = src[3 * j + 2];
      dst[3 * j + 1] = src[3 * j + 1];
      dst[3 * j + 2] = src[3 * j];
    }
  }
  return true;
}

bool JpegFileWriter::writeFromDib(const PackedDib& dib, int quality, const char* path, Reporter& reporter) const {
  if (quality < 0 || quality > 100 || dib.block.empty() || path == nullptr || path[0] == '\0') return false;
  const Libjpeg* const lib = libjpeg();
  if (lib == nullptr) {
    reporter.messageBox(formatmsg::kNoLibjpeg, formatmsg::kJpegErrorTitle);
    return false;
  }
  AtomicFile out;
  if (const Status s = out.open(path); !s.ok()) {
    reportOutputFailure(reporter, path, s);
    return false;
  }
  jpeg_compress_struct cinfo;
  JpegErrorRoute route;
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&route, 0, sizeof route);
  route.reporter = &reporter;
  if (!compressRows(lib, &cinfo, &route, out.stream(), &dib, quality)) return false;  // out discards the file
  if (const Status s = out.commit(); !s.ok()) {
    reportOutputFailure(reporter, path, s);
    return false;
  }
  return true;
}

Status writeJpeg(LoadedImage& record, const char* path, Reporter& reporter) {
  const CompressedFileHeader& h = record.fileHeader;
  PackedDib dib;
  bool ok = record.pixels.size() == h.rawSize && h.width != 0 && h.height != 0;
  if (ok) {
    // A header without a colour table; rows at the 24-bit bitmap stride, as loadJpegData kept them.
    dib.block.assign(PackedDib::kHeaderSize + record.pixels.size(), 0);
    ByteWriter w(dib.block);
    w.u32le(40);
    w.u32le(h.width);
    w.u32le(h.height);
    w.u16le(1);
    w.u16le(24);
    w.u32le(0);
    w.u32le(h.rawSize);
    w.zeros(16);
    std::memcpy(dib.block.data() + PackedDib::kHeaderSize, record.pixels.data(), record.pixels.size());
    record.releaseBuffers();
    ok = w.ok() && JpegFileWriter().writeFromDib(dib, 100, path, reporter);
  }
  record.releaseBuffers();
  return ok ? Status::Ok() : IoError("cannot write the destination image");
}

}  // namespace vexlor
