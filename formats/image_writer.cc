// Destination writer dispatch on the compressed file's sourceFormat.
#include "formats/image_writer.h"

#include "formats/bmp_file.h"
#include "formats/gif_file.h"
#include "formats/jpeg_writer.h"
#include "formats/pcx_file.h"

namespace vexlor {

Status writeDestinationImage(LoadedImage& record, const char* path, Reporter& reporter) {
  // Any stored number outside the four listed formats, such as one read from an unknown compressed
  // file, reaches the default case.
  switch (static_cast<SourceFormat>(record.fileHeader.sourceFormat)) {
    case SourceFormat::Bmp: return writeBmp(record, path, reporter);
    case SourceFormat::Pcx: return writePcx(record, path, reporter);
    case SourceFormat::Gif: return writeGif(record, path, reporter);
    case SourceFormat::Jpeg: return writeJpeg(record, path, reporter);
    default:
      // Nothing is written here, but the buffers are still freed, so this path leaves the record
      // as a writer's call would.
      record.releaseBuffers();
      return IoError("cannot write the destination image");
  }
}

}  // namespace vexlor
