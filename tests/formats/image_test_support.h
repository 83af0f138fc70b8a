// Helpers of the whole-image format tests: scratch folders, fixture bytes, and the outside
// decoders (giflib, libjpeg) that serve as oracles for the files we write.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gif_lib.h>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "formats/file_methods.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_data.h"

namespace vexlor::test {

inline std::vector<uint8_t> formatFixture(const std::string& relative) {
  std::vector<uint8_t> bytes = readFile(dataPath("formats/" + relative));
  EXPECT_FALSE(bytes.empty()) << relative;
  return bytes;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

// A file method's job: source to destination, by quality (or ratio) value; the paths must
// outlive the call it is given to.
inline FileJob fileJob(const char* source, const char* destination, float value = 0, bool byQuality = true) {
  FileJob job;
  job.source = source;
  job.destination = destination;
  job.value = value;
  job.byQuality = byQuality;
  return job;
}

// The first image of a GIF as giflib decodes it (rows top first, de-interlaced).
struct GiflibImage {
  bool ok = false;
  int width = 0, height = 0, imageCount = 0;
  bool interlaced = false;
  int globalBits = 0;
  std::vector<uint8_t> indices;
  std::vector<GifColorType> colours;  // the colour map the first image uses
};

inline GiflibImage giflibRead(const std::string& path) {
  GiflibImage out;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return out;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    out.ok = true;
    out.width = image.ImageDesc.Width;
    out.height = image.ImageDesc.Height;
    out.imageCount = gif->ImageCount;
    out.interlaced = image.ImageDesc.Interlace;
    out.globalBits = gif->SColorMap ? gif->SColorMap->BitsPerPixel : 0;
    out.indices.assign(image.RasterBits, image.RasterBits + size_t(out.width) * size_t(out.height));
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (map) out.colours.assign(map->Colors, map->Colors + map->ColorCount);
  }
  DGifCloseFile(gif, &error);
  return out;
}

// A JPEG file as libjpeg decodes it: RGB samples, top row first.
struct LibjpegImage {
  bool ok = false;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

inline LibjpegImage libjpegRead(const std::vector<uint8_t>& file) {
  LibjpegImage out;
  if (file.size() < 4) return out;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);  // only files we just wrote are read: the library's exit is fine
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.rgb.resize(size_t{out.width} * 3 * out.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + size_t{out.width} * 3 * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out.ok = true;
  return out;
}

}  // namespace vexlor::test
