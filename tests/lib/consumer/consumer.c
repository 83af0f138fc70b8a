/* A program outside the project, built against an installed Vexlor: compresses a photo (a
 * 24-bit BMP) in memory and through the file calls, decompresses both and checks that the
 * lossless round trips give back every byte. Usage: consumer PHOTO.bmp SCRATCH-PREFIX */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vexlor/vexlor.h>

static unsigned char* readAll(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  *size = (size_t)ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* data = malloc(*size);
  if (data && fread(data, 1, *size, f) != *size) {
    free(data);
    data = NULL;
  }
  fclose(f);
  return data;
}

static int failed(vexlor_context* c, const char* what, vexlor_status s) {
  fprintf(stderr, "%s: %s: %s\n", what, vexlor_strerror(s), vexlor_last_error(c));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (vexlor_version() / 10000 != VEXLOR_VERSION_MAJOR) return failed(NULL, "version", VEXLOR_OK);
  size_t size = 0;
  unsigned char* bmp = readAll(argv[1], &size);
  if (!bmp || size < 54) return 1;
  const uint32_t width = bmp[18] | bmp[19] << 8 | (uint32_t)bmp[20] << 16;
  const uint32_t height = bmp[22] | bmp[23] << 8 | (uint32_t)bmp[24] << 16;
  const size_t stride = (3 * (size_t)width + 3) / 4 * 4;

  vexlor_context* c = NULL;
  if (vexlor_context_create(&c) != VEXLOR_OK) return 1;

  /* In memory: the BMP's rows (bottom-up, padded) as they lie in the file. */
  const vexlor_image image = {bmp + 54, size - 54, width, height, 3, stride};
  uint8_t* stream = NULL;
  size_t streamSize = 0;
  vexlor_status s = vexlor_compress_alloc(c, &image, VEXLOR_BY_QUALITY, 10.0f, &stream, &streamSize);
  if (s != VEXLOR_OK) return failed(c, "compress", s);
  vexlor_stream_info info;
  s = vexlor_stream_info_read(c, stream, streamSize, &info);
  if (s != VEXLOR_OK) return failed(c, "info", s);
  unsigned char* back = calloc(1, size - 54);
  s = vexlor_decompress(c, stream, streamSize, back, stride, size - 54);
  if (s != VEXLOR_OK) return failed(c, "decompress", s);
  for (uint32_t y = 0; y < height; ++y)
    if (memcmp(back + y * stride, bmp + 54 + y * stride, 3 * (size_t)width) != 0) return failed(c, "pixels differ", s);
  printf("in memory: %u x %u, %zu bytes -> %zu bytes, lossless\n", info.width, info.height, size - 54, streamSize);
  vexlor_free(stream);
  free(back);

  /* Files: the photo to a compressed file and back to a BMP. */
  char vxl[4096], out[4096];
  snprintf(vxl, sizeof vxl, "%s.vxl", argv[2]);
  snprintf(out, sizeof out, "%s.bmp", argv[2]);
  s = vexlor_compress_file(c, argv[1], vxl, VEXLOR_FORMAT_UNKNOWN, VEXLOR_BY_QUALITY, 10.0f);
  if (s != VEXLOR_OK) return failed(c, "compress_file", s);
  s = vexlor_decompress_file(c, vxl, out);
  if (s != VEXLOR_OK) return failed(c, "decompress_file", s);
  size_t outSize = 0;
  unsigned char* again = readAll(out, &outSize);
  if (!again || outSize != size || memcmp(again, bmp, size) != 0) return failed(c, "files differ", s);
  printf("files: %s comes back byte for byte\n", argv[1]);
  free(again);
  free(bmp);
  vexlor_context_destroy(c);
  return 0;
}
