/* Vexlor: tile-based reversible wavelet image compression, the C interface.
 *
 * Every call that can fail returns a vexlor_status; VEXLOR_OK is 0. Calls that take a context
 * also keep a message for their last failure (vexlor_last_error), worded for people. No call
 * aborts, throws or writes outside the buffers it is given; a null pointer where one is
 * required is VEXLOR_ERROR_INVALID_ARGUMENT.
 *
 * One context serves one thread at a time; separate contexts may be used from separate threads
 * at once. Pixels are 8-bit samples: grey images have one band, colour images three, kept in
 * the order given (the file paths use blue, green, red). Rows come first row first.
 *
 * Memory the library allocates for the caller (the *_alloc calls, previews) is released with
 * vexlor_free. Structures filled by the library may grow at their end in later minor versions
 * only through new calls; the ones here keep their layout for the life of soname version 1.
 */
#ifndef VEXLOR_VEXLOR_H
#define VEXLOR_VEXLOR_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define VEXLOR_API __attribute__((visibility("default")))
#else
#define VEXLOR_API
#endif

#define VEXLOR_VERSION_MAJOR 1
#define VEXLOR_VERSION_MINOR 0
#define VEXLOR_VERSION_PATCH 0
#define VEXLOR_VERSION_STRING "1.0.0"
/* major * 10000 + minor * 100 + patch, the form vexlor_version() returns. */
#define VEXLOR_VERSION_NUMBER (VEXLOR_VERSION_MAJOR * 10000 + VEXLOR_VERSION_MINOR * 100 + VEXLOR_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ------------------------------------------------------------------------------ */

typedef enum vexlor_status {
  VEXLOR_OK = 0,
  VEXLOR_ERROR_INVALID_ARGUMENT = 1, /* a null pointer, a size or value outside the call's range */
  VEXLOR_ERROR_CORRUPT = 2,          /* the input's bytes break its format */
  VEXLOR_ERROR_UNSUPPORTED = 3,      /* a valid variant this library does not handle */
  VEXLOR_ERROR_OUT_OF_MEMORY = 4,
  VEXLOR_ERROR_IO = 5,               /* a file could not be opened, read or written */
  VEXLOR_ERROR_BUFFER_TOO_SMALL = 6, /* the caller's buffer cannot hold the result */
  VEXLOR_ERROR_LIMIT = 7,            /* the image is larger than the context's limits allow */
  VEXLOR_ERROR_CANCELLED = 8,        /* the progress callback asked to stop */
  VEXLOR_STATUS_INT_ = 0x7FFFFFFF    /* not a status: keeps every enum here as wide as an int */
} vexlor_status;

/* A fixed English text for a status; never null (unknown values give "unknown error"). */
VEXLOR_API const char* vexlor_strerror(vexlor_status status);

/* ---- Version ------------------------------------------------------------------------------ */

/* The library's version as VEXLOR_VERSION_NUMBER computes it; compare with the macro to see
 * whether the library loaded at run time is the one compiled against. */
VEXLOR_API unsigned vexlor_version(void);
/* "major.minor.patch". */
VEXLOR_API const char* vexlor_version_string(void);

/* ---- Context and options ------------------------------------------------------------------ */

typedef struct vexlor_context vexlor_context;

/* Creates a context with the default options: threads 0, the default limits, no callbacks. */
VEXLOR_API vexlor_status vexlor_context_create(vexlor_context** out);
/* Destroys a context; null is allowed. */
VEXLOR_API void vexlor_context_destroy(vexlor_context* context);

/* The message of the last call on this context that failed, naming what failed and why;
 * "" after a call that succeeded. Valid until the next call on the context. Never null, also
 * for a null context. */
VEXLOR_API const char* vexlor_last_error(const vexlor_context* context);

/* Worker threads a call may use: 0 lets the library choose, 1 keeps all work on the calling
 * thread. Output bytes never depend on it. */
VEXLOR_API vexlor_status vexlor_set_threads(vexlor_context* context, unsigned threads);
VEXLOR_API vexlor_status vexlor_get_threads(const vexlor_context* context, unsigned* threads);

/* Bounds on images the library holds in memory (sources it loads whole, streams it decodes
 * into allocated buffers, compressed files it reads). An image outside them fails with
 * VEXLOR_ERROR_LIMIT before anything is allocated for it. Streamed TIFF images are read a tile
 * row at a time and are bounded by their format only. Every field must be nonzero. */
typedef struct vexlor_limits {
  uint32_t max_width;  /* pixels */
  uint32_t max_height; /* rows */
  uint64_t max_pixels; /* width * height */
  uint64_t max_memory; /* bytes one image may ask to allocate */
} vexlor_limits;

VEXLOR_API vexlor_status vexlor_get_limits(const vexlor_context* context, vexlor_limits* limits);
VEXLOR_API vexlor_status vexlor_set_limits(vexlor_context* context, const vexlor_limits* limits);

/* Called as a long run advances: done of total steps (tile rows of a streamed image), each
 * call with a larger done, the last with done == total. Return 0 to go on, nonzero to stop:
 * the call then fails with VEXLOR_ERROR_CANCELLED and leaves no destination file behind. */
typedef int (*vexlor_progress_fn)(void* user, uint64_t done, uint64_t total);
/* What a message is: an alert a host would show its user in a box (title may be "", the
 * host's own then), a line of diagnostic output, or a warning about a call that goes on and
 * succeeds (for instance georeferencing the compressed file cannot keep). */
typedef enum vexlor_message_kind {
  VEXLOR_MESSAGE_ALERT = 0,
  VEXLOR_MESSAGE_LINE = 1,
  VEXLOR_MESSAGE_WARNING = 2,
  VEXLOR_MESSAGE_KIND_INT_ = 0x7FFFFFFF
} vexlor_message_kind;
/* Receives the messages the file paths give besides their result (for instance the alert
 * "open error", or the TIFF reader's reason as a line), one per call, UTF-8, without a
 * trailing newline. */
typedef void (*vexlor_message_fn)(void* user, vexlor_message_kind kind, const char* title, const char* text);

/* Null callbacks remove them. user is passed back as given. */
VEXLOR_API vexlor_status vexlor_set_progress_callback(vexlor_context* context, vexlor_progress_fn progress,
                                                      void* user);
VEXLOR_API vexlor_status vexlor_set_message_callback(vexlor_context* context, vexlor_message_fn message,
                                                     void* user);

/* Frees memory the library allocated for the caller; null is allowed. */
VEXLOR_API void vexlor_free(void* memory);

/* ---- Compression in memory ---------------------------------------------------------------- */

typedef enum vexlor_rate_mode {
  VEXLOR_BY_QUALITY = 0, /* value: quality from 0 to 10; exactly 10 is lossless */
  VEXLOR_BY_RATIO = 1,   /* value: compression ratio, at least 1; exactly 1 is lossless */
  VEXLOR_RATE_MODE_INT_ = 0x7FFFFFFF
} vexlor_rate_mode;

typedef struct vexlor_image {
  const uint8_t* pixels; /* height rows, the first row first */
  size_t size;           /* bytes readable at pixels: at least (height - 1) * stride + width * bands */
  uint32_t width;        /* pixels per row, at least 1 */
  uint32_t height;       /* rows, at least 1 */
  uint32_t bands;        /* 1 (grey) or 3 (colour) */
  size_t stride;         /* bytes from one row to the next; 0 means width * bands */
} vexlor_image;

/* Bytes enough for the compressed stream of any width x height image with that many bands at
 * any rate; 0 when the arguments describe no image the codec takes. */
VEXLOR_API size_t vexlor_compress_bound(uint32_t width, uint32_t height, uint32_t bands);

/* Compresses image into out (capacity bytes) and sets *out_size to the stream's length.
 * VEXLOR_ERROR_BUFFER_TOO_SMALL when the stream does not fit; a capacity of
 * vexlor_compress_bound always does. */
VEXLOR_API vexlor_status vexlor_compress(vexlor_context* context, const vexlor_image* image, vexlor_rate_mode mode,
                                         float value, uint8_t* out, size_t capacity, size_t* out_size);
/* The same into a buffer the library allocates (*out, released with vexlor_free) of *out_size
 * bytes. On failure *out is null. */
VEXLOR_API vexlor_status vexlor_compress_alloc(vexlor_context* context, const vexlor_image* image,
                                               vexlor_rate_mode mode, float value, uint8_t** out, size_t* out_size);

/* Asked by vexlor_compress_rows to put rows first_row .. first_row + row_count - 1 into the
 * image's pixels before the library reads them. Calls come in row order, one at a time, on the
 * calling thread, while the library's workers code the rows put in before. Return 0 to go on,
 * nonzero to stop: the call then fails with VEXLOR_ERROR_CANCELLED. */
typedef int (*vexlor_fill_fn)(void* user, uint32_t first_row, uint32_t row_count);
/* vexlor_compress whose image's rows are asked for a band at a time as the coding reaches them,
 * so that a caller can read or make the image while the rows before are coded. image->pixels
 * must span the whole image from the start; its rows need not hold anything before they are
 * asked for. */
VEXLOR_API vexlor_status vexlor_compress_rows(vexlor_context* context, const vexlor_image* image,
                                              vexlor_rate_mode mode, float value, uint8_t* out, size_t capacity,
                                              size_t* out_size, vexlor_fill_fn fill, void* user);

/* Asked by vexlor_compress_lent to write rows first_row .. first_row + row_count - 1 of the
 * image into rows the library lends: row first_row + i starts at rows + i * stride and takes
 * width * bands bytes, packed as in vexlor_image. The lent rows belong to the library: they are
 * valid during the call only and are reused for later rows. Calls come in row order, one at a
 * time, on the calling thread, while the library's workers code the rows written before. Return
 * 0 to go on, nonzero to stop: the call then fails with VEXLOR_ERROR_CANCELLED. */
typedef int (*vexlor_lent_fill_fn)(void* user, uint32_t first_row, uint32_t row_count, uint8_t* rows, size_t stride);
/* vexlor_compress of a width x height image with that many bands that the caller never holds
 * whole: its rows are asked for a band at a time as the coding reaches them, into rows the
 * library lends (at most two bands of rows), so that a caller reads or makes the image while
 * the rows before are coded. The stream is the one vexlor_compress writes of the same rows. */
VEXLOR_API vexlor_status vexlor_compress_lent(vexlor_context* context, uint32_t width, uint32_t height, uint32_t bands,
                                              vexlor_rate_mode mode, float value, uint8_t* out, size_t capacity,
                                              size_t* out_size, vexlor_lent_fill_fn fill, void* user);

/* Receives the stream vexlor_compress_lent_to writes: length bytes for offset .. offset +
 * length - 1 of the stream. The tile records come first, in order, each once, at rising offsets
 * from the end of the directory; the header and directory come last, at offset 0, once every
 * record is in. Calls come one at a time but may come from the library's worker threads. Return
 * 0 to go on, nonzero to stop: the call then fails with VEXLOR_ERROR_CANCELLED. */
typedef int (*vexlor_write_fn)(void* user, uint64_t offset, const uint8_t* bytes, size_t length);
/* vexlor_compress_lent that hands the stream to write piece by piece instead of putting it into
 * one buffer, so that a caller can write it into a file it can seek in without holding it
 * whole; *out_size receives its length on success. user is passed to both callbacks. */
VEXLOR_API vexlor_status vexlor_compress_lent_to(vexlor_context* context, uint32_t width, uint32_t height,
                                                 uint32_t bands, vexlor_rate_mode mode, float value,
                                                 vexlor_lent_fill_fn fill, vexlor_write_fn write, void* user,
                                                 size_t* out_size);

/* ---- Streams: header, directory, decompression -------------------------------------------- */

typedef struct vexlor_stream_info {
  uint32_t width;           /* pixels per row of the decoded image */
  uint32_t height;          /* rows */
  uint32_t bands;           /* 1 grey, 3 colour */
  uint32_t lossless;        /* 1 when compressed with a lossless request */
  uint32_t tile_rows;       /* rows of tiles */
  uint32_t entries_per_row; /* directory entries per tile row (tile columns, times 3 for colour) */
  uint32_t entry_count;     /* directory entries */
  uint64_t pixel_count;     /* width * height as the stream records it */
  size_t stream_length;     /* bytes the stream occupies, header to last tile record */
  size_t image_size;        /* bytes the decoded image takes: width * height * bands */
} vexlor_stream_info;

typedef struct vexlor_tile_entry {
  uint32_t index;
  uint32_t tile_row;
  uint32_t column;         /* directory column: for colour 3 * tile column + band */
  uint32_t x, y;           /* the tile's first pixel in the image */
  uint32_t width, height;  /* the tile's size */
  uint32_t bits_per_pixel; /* 8 grey, 24 colour */
  uint32_t offset;         /* of the tile's record, from the first record */
  uint32_t size;           /* of the tile's payload */
} vexlor_tile_entry;

/* Reads and checks a stream's header and the directory's fit in size bytes. */
VEXLOR_API vexlor_status vexlor_stream_info_read(vexlor_context* context, const uint8_t* stream, size_t size,
                                                 vexlor_stream_info* info);
/* Copies the stream's directory into entries (capacity entries); *count receives the number
 * of entries the stream has. VEXLOR_ERROR_BUFFER_TOO_SMALL, with *count set, when capacity is
 * smaller; entries may be null when capacity is 0. */
VEXLOR_API vexlor_status vexlor_stream_directory(vexlor_context* context, const uint8_t* stream, size_t size,
                                                 vexlor_tile_entry* entries, size_t capacity, size_t* count);

/* Decodes the stream into pixels: info.height rows of info.width * info.bands bytes, stride
 * bytes apart (0 means packed); capacity must reach the end of the last row. */
VEXLOR_API vexlor_status vexlor_decompress(vexlor_context* context, const uint8_t* stream, size_t size,
                                           uint8_t* pixels, size_t stride, size_t capacity);
/* The same into packed rows the library allocates (*pixels, released with vexlor_free); info,
 * when not null, receives the stream's header. */
VEXLOR_API vexlor_status vexlor_decompress_alloc(vexlor_context* context, const uint8_t* stream, size_t size,
                                                 uint8_t** pixels, size_t* pixels_size, vexlor_stream_info* info);

/* Told by vexlor_decompress_rows that rows first_row .. first_row + row_count - 1 of the
 * caller's buffer hold their final bytes. Calls come in row order and one at a time, but may
 * come from the library's worker threads. Return 0 to go on, nonzero to stop: the call then
 * fails with VEXLOR_ERROR_CANCELLED. */
typedef int (*vexlor_rows_fn)(void* user, uint32_t first_row, uint32_t row_count);
/* vexlor_decompress that hands each band of rows on as soon as it is decoded, so that a caller
 * can write the image out while the rest is still being decoded. */
VEXLOR_API vexlor_status vexlor_decompress_rows(vexlor_context* context, const uint8_t* stream, size_t size,
                                                uint8_t* pixels, size_t stride, size_t capacity, vexlor_rows_fn rows,
                                                void* user);

/* Told by vexlor_decompress_lent that rows first_row .. first_row + row_count - 1 of the image
 * are decoded: row first_row + i at rows + i * stride, width * bands bytes packed as in
 * vexlor_image. The rows belong to the library: they are valid during the call only and are
 * reused for later rows. Calls come in row order and one at a time, but may come from the
 * library's worker threads. Return 0 to go on, nonzero to stop: the call then fails with
 * VEXLOR_ERROR_CANCELLED. */
typedef int (*vexlor_lent_rows_fn)(void* user, uint32_t first_row, uint32_t row_count, const uint8_t* rows,
                                   size_t stride);
/* vexlor_decompress that never holds the image whole: each band of rows is decoded into rows the
 * library lends (at most two bands of rows) and handed to rows as soon as it is done, so that a
 * caller writes the image out while the rest is still being decoded. */
VEXLOR_API vexlor_status vexlor_decompress_lent(vexlor_context* context, const uint8_t* stream, size_t size,
                                                vexlor_lent_rows_fn rows, void* user);

/* ---- Files -------------------------------------------------------------------------------- */

typedef enum vexlor_format {
  VEXLOR_FORMAT_UNKNOWN = 0, /* as a request: recognise the source */
  VEXLOR_FORMAT_BMP = 1,
  VEXLOR_FORMAT_GIF = 2,
  VEXLOR_FORMAT_JPEG = 3,
  VEXLOR_FORMAT_PCX = 4,
  VEXLOR_FORMAT_TIFF = 5, /* TIFF and GeoTIFF */
  VEXLOR_FORMAT_INT_ = 0x7FFFFFFF
} vexlor_format;

/* Recognises an image file by its first bytes, else by its name's last three letters (bmp, gif,
 * jpg, pcx, tif, in lower or upper case). VEXLOR_ERROR_UNSUPPORTED when neither tells. */
VEXLOR_API vexlor_status vexlor_detect_format(vexlor_context* context, const char* path, vexlor_format* format);

/* Compresses the image file source into the compressed file destination. format names the
 * source's format, or VEXLOR_FORMAT_UNKNOWN to recognise it as vexlor_detect_format does. BMP,
 * GIF, PCX and JPEG images are loaded whole; TIFF images are streamed a tile row at a time
 * with progress reports. The destination is written under a temporary name and renamed into
 * place on success only: on failure an existing destination stays as it was. */
VEXLOR_API vexlor_status vexlor_compress_file(vexlor_context* context, const char* source, const char* destination,
                                              vexlor_format format, vexlor_rate_mode mode, float value);

/* Decompresses a compressed file back into an image file in its source's format, whatever
 * destination is called. Files of streamed TIFF images are decoded a tile row at a time with
 * progress reports. Written as vexlor_compress_file writes. */
VEXLOR_API vexlor_status vexlor_decompress_file(vexlor_context* context, const char* source,
                                                const char* destination);

typedef struct vexlor_preview {
  uint8_t* pixels; /* height rows of width * bands bytes, top row first; vexlor_free it */
  uint32_t width;
  uint32_t height;
  uint32_t bands; /* 1 grey, 3 colour (blue, green, red) */
} vexlor_preview;

/* The small preview stored with a large streamed image (the compressed file of a TIFF image,
 * or a bare streamed file). VEXLOR_ERROR_UNSUPPORTED when the file holds none. Reads only the
 * file's header and the preview. */
VEXLOR_API vexlor_status vexlor_read_preview(vexlor_context* context, const char* path, vexlor_preview* preview);

/* What a compressed file holds, read from its headers without decoding it. */
typedef struct vexlor_file_info {
  vexlor_format format; /* the source's format, the one vexlor_decompress_file writes */
  uint32_t streamed;    /* 1 when the image was compressed a tile row at a time (TIFF sources) */
  uint32_t has_preview; /* 1 when vexlor_read_preview finds a stored preview */
  uint32_t width;       /* pixels per row */
  uint32_t height;      /* rows */
  uint32_t bands;       /* 1 grey, 3 colour */
  uint64_t file_size;   /* bytes */
} vexlor_file_info;

/* Reads the headers of the compressed file at path: its headers and directory are read and
 * checked as vexlor_reader_open_file reads them (this is that call, cut down to the fields
 * here). VEXLOR_ERROR_CORRUPT when it is not a compressed file (a bare streamed file is not
 * one) or its headers or directory do not fit it; no tile is decoded. */
VEXLOR_API vexlor_status vexlor_read_file_info(vexlor_context* context, const char* path, vexlor_file_info* info);

/* ---- Inspection: every header field, for tools that show them ------------------------------ */

typedef enum vexlor_inspected_kind {
  VEXLOR_INSPECTED_NONE = 0,            /* none of the kinds below */
  VEXLOR_INSPECTED_STREAM = 1,          /* a stream as vexlor_compress writes it */
  VEXLOR_INSPECTED_COMPRESSED_FILE = 2, /* a compressed file: its 24-byte header, then a stream or a streamed file */
  VEXLOR_INSPECTED_STREAMED_FILE = 3,   /* a bare streamed file, as a TIFF image is compressed a tile row at a time */
  VEXLOR_INSPECTED_KIND_INT_ = 0x7FFFFFFF
} vexlor_inspected_kind;

/* The compressed file's header, field by field as stored. */
typedef struct vexlor_file_header {
  uint32_t marker;
  uint32_t source_format; /* the 16-bit format word */
  uint32_t header_size;
  uint32_t file_size;
  uint32_t side_data_size;
  uint32_t raw_size;
  uint32_t width;  /* low 16 bits of the source's width */
  uint32_t height; /* low 16 bits of the source's height */
} vexlor_file_header;

/* A stream's header as stored, and where it lies. */
typedef struct vexlor_stream_header {
  uint32_t height;
  uint32_t width;
  uint32_t bands;  /* the band field as stored */
  uint32_t colour; /* 1 when the colour flag is set */
  uint32_t lossy;  /* 1 when the lossy flag is set */
  uint32_t tile_rows;
  uint32_t entries_per_row;
  uint32_t entry_count;
  uint64_t pixel_count;
  uint64_t offset;           /* of the stream in the bytes inspected */
  uint64_t length;           /* bytes from the stream's start to the end of the bytes inspected */
  uint64_t directory_length; /* bytes the directory says the stream takes */
} vexlor_stream_header;

/* A streamed file's header as stored, and where it lies. */
typedef struct vexlor_streamed_header {
  uint32_t source_kind; /* 19778 BMP, 42 TIFF, 129 GeoTIFF */
  uint32_t height;
  uint32_t width;
  uint32_t bands;
  uint32_t bits_per_pixel;
  float rate_value;
  uint32_t by_quality;  /* 1: rate_value is a quality, 0: a ratio */
  uint32_t has_preview; /* 1 when the preview flag is set */
  uint32_t nominal_tile_width;
  uint32_t nominal_tile_height;
  uint32_t width_remainder;
  uint32_t height_remainder;
  uint32_t data_offset;
  uint32_t directory_offset;
  uint32_t directory_size;
  uint32_t header_block_offset;
  uint32_t header_block_length;
  int64_t end_offset;
  uint32_t entry_count;
  uint32_t preview_width;
  uint32_t preview_height;
  uint64_t offset;            /* of the streamed file in the bytes inspected */
  uint32_t readable_entries;  /* directory entries that lie inside the bytes: entry_count unless cut short */
} vexlor_streamed_header;

/* What vexlor_inspect found. Set struct_size to sizeof(vexlor_inspection) before the call:
 * later versions only add fields at the end and fill no more than struct_size bytes. */
typedef struct vexlor_inspection {
  size_t struct_size;
  vexlor_inspected_kind kind;
  vexlor_format format;   /* the source's format when a header names one, else VEXLOR_FORMAT_UNKNOWN */
  uint32_t streamed;      /* 1 when the image was compressed a tile row at a time */
  uint32_t georeferenced; /* 1 when the streamed file's source was a GeoTIFF */
  uint32_t has_file_header, has_stream, has_streamed; /* 1 where the part below was read */
  vexlor_file_header file_header;
  vexlor_stream_header stream;
  vexlor_streamed_header streamed_file;
} vexlor_inspection;

/* Reads every header of a compressed file, stream or bare streamed file held in memory (size
 * bytes at data; data may be null when size is 0) and checks them against each other and
 * against size; tiles are not decoded. What could be read is filled in whatever the result.
 * VEXLOR_ERROR_CORRUPT when a check fails, with every fault found in the message, "; "
 * between them (no fault's text holds "; "); kind is VEXLOR_INSPECTED_NONE when the bytes are
 * none of those kinds. */
VEXLOR_API vexlor_status vexlor_inspect(vexlor_context* context, const uint8_t* data, size_t size,
                                        vexlor_inspection* inspection);
/* Copies the tile directory of the stream or streamed file that vexlor_inspect finds in the
 * same bytes, as far as it lies inside them (the stream's only when its header could be read);
 * *count receives the number of entries there are. VEXLOR_ERROR_BUFFER_TOO_SMALL, with *count
 * set, when capacity is smaller; entries may be null when capacity is 0. Faults vexlor_inspect
 * reports beyond the directory do not fail this call. */
VEXLOR_API vexlor_status vexlor_inspect_directory(vexlor_context* context, const uint8_t* data, size_t size,
                                                  vexlor_tile_entry* entries, size_t capacity, size_t* count);

/* Removes the files of outputs this process is writing at the moment, where they exist under
 * a temporary name (most file systems give them none until they are complete). Safe to call
 * from a signal handler: a host ending on SIGINT or SIGTERM calls it so that nothing is left
 * behind. */
VEXLOR_API void vexlor_remove_temporary_files(void);

/* ---- Readers: windows, header, palette, georeferencing, preview ---------------------------- */

/* A compressed image opened for reading parts of it: windows of pixels decoded from only the
 * tiles under them, its header, palette, georeferencing and preview. A reader holds the
 * checked header and directory (a few bytes per tile) and one decoded tile, never the image.
 * Like a context, it serves one thread at a time. */
typedef struct vexlor_reader vexlor_reader;

/* Random access to the bytes of a compressed file kept elsewhere (an archive, a network, a
 * host's virtual file system). read copies length bytes at offset into buffer and returns 0,
 * or nonzero when it cannot; it is only asked for bytes below size. */
typedef struct vexlor_input {
  uint64_t size;
  int (*read)(void* user, uint64_t offset, void* buffer, size_t length);
  void* user;
} vexlor_input;

/* 1 when the first size bytes of a file are those of a compressed file as
 * vexlor_compress_file writes it, else 0: the 24-byte header with a known source format, then
 * for TIFF images the streamed header's signature and source kind, for the others the stream's
 * marker when it lies within the bytes given. Names are not looked at. Needs 24 bytes at
 * least (28 for TIFF images); more let more be checked. */
VEXLOR_API int vexlor_is_compressed_file(const uint8_t* head, size_t size);

/* Opens a compressed file of either form (or a bare streamed file): its headers and directory
 * are read and checked, no tile is decoded. */
VEXLOR_API vexlor_status vexlor_reader_open_file(vexlor_context* context, const char* path, vexlor_reader** reader);
/* The same for the bytes of a compressed file in memory; they are not copied and must stay
 * until the reader is closed. */
VEXLOR_API vexlor_status vexlor_reader_open_memory(vexlor_context* context, const uint8_t* data, size_t size,
                                                   vexlor_reader** reader);
/* The same through the caller's input; *input is copied, its user must stay valid until the
 * reader is closed. */
VEXLOR_API vexlor_status vexlor_reader_open_input(vexlor_context* context, const vexlor_input* input,
                                                  vexlor_reader** reader);
/* Opens a stream as vexlor_compress writes it (not a file); windows then are windows of what
 * vexlor_decompress gives. The bytes are not copied. */
VEXLOR_API vexlor_status vexlor_reader_open_stream(vexlor_context* context, const uint8_t* stream, size_t size,
                                                   vexlor_reader** reader);
/* Closes a reader; null is allowed. */
VEXLOR_API void vexlor_reader_close(vexlor_reader* reader);

typedef enum vexlor_container {
  VEXLOR_CONTAINER_STREAM = 0,      /* a stream as vexlor_compress writes it */
  VEXLOR_CONTAINER_WHOLE_IMAGE = 1, /* the compressed file of a BMP, GIF, JPEG or PCX image */
  VEXLOR_CONTAINER_STREAMED = 2,    /* the compressed file of a TIFF image, or a bare streamed file */
  VEXLOR_CONTAINER_INT_ = 0x7FFFFFFF
} vexlor_container;

typedef struct vexlor_reader_info {
  vexlor_container container;
  vexlor_format source_format; /* the source's format; VEXLOR_FORMAT_UNKNOWN for streams */
  uint32_t georeferenced;      /* 1 when the source was a GeoTIFF whose tags the file keeps */
  uint32_t width;              /* pixels of the picture's rows */
  uint32_t height;             /* rows */
  uint32_t bits_per_pixel;     /* 1, 2, 4 or 8 (one band) or 24 (three) */
  uint32_t bands;              /* 1 or 3 */
  uint32_t tile_width;         /* pixels of a tile's rows; windows on this grid decode each tile once */
  uint32_t tile_height;        /* rows of a tile; the last tile row and column may be larger */
  uint32_t lossless;           /* 1 when compressed with a lossless request */
  uint32_t rate_known;         /* 1 when the file keeps the request: rate_mode and rate_value */
  vexlor_rate_mode rate_mode;
  float rate_value;
  uint32_t palette_entries;    /* entries of the palette vexlor_reader_palette gives, 0 for none */
  uint32_t preview_width;      /* size of the stored preview, 0 for none */
  uint32_t preview_height;
} vexlor_reader_info;

VEXLOR_API vexlor_status vexlor_reader_get_info(vexlor_context* context, const vexlor_reader* reader,
                                                vexlor_reader_info* info);

/* Decodes the window of width x height pixels whose top left pixel is (x, y) - x counted from
 * the left edge, y from the top row of the picture (for streams: from their first row) - into
 * out: height rows, top first, stride bytes apart (0: packed), capacity bytes in all. A row
 * takes (width * bits_per_pixel + 7) / 8 bytes laid out as the rows of a full decode: one byte
 * a pixel at 8 bits; blue, green, red at 24 (streams: the bands in the order compressed); at
 * 1, 2 and 4 bits pixels packed from the high bit, the window's first pixel in the first
 * byte's highest bits and unused low bits of the last byte zero. The bytes equal the same
 * pixels of a full decode for every mode. Only the tiles under the window are read and
 * decoded, on the context's threads when there are several. A window that is empty or reaches past the picture is
 * VEXLOR_ERROR_INVALID_ARGUMENT. */
VEXLOR_API vexlor_status vexlor_decode_window(vexlor_context* context, vexlor_reader* reader, uint32_t x, uint32_t y,
                                              uint32_t width, uint32_t height, uint8_t* out, size_t stride,
                                              size_t capacity);

typedef struct vexlor_palette {
  uint32_t count;                 /* entries: 2 to the bits per pixel */
  uint8_t entries[256][3];        /* red, green, blue */
} vexlor_palette;

/* The palette of a streamed file of 1- to 8-bit pixels (grey sources have a grey ramp).
 * VEXLOR_ERROR_UNSUPPORTED when the file keeps none. */
VEXLOR_API vexlor_status vexlor_reader_palette(vexlor_context* context, const vexlor_reader* reader,
                                               vexlor_palette* palette);

/* The GeoTIFF tags of a georeferenced source, as kept. A count of 0 means the tag is absent. */
typedef struct vexlor_georeferencing {
  uint32_t tie_point_count; /* ModelTiepointTag (33922): values, six a tie point */
  double tie_points[6];
  uint32_t pixel_scale_count; /* ModelPixelScaleTag (33550) */
  double pixel_scale[3];
  uint32_t transformation_count; /* ModelTransformationTag (34264) */
  double transformation[16];
  uint32_t geo_key_count; /* GeoKeyDirectoryTag (34735): shorts */
  uint16_t geo_keys[200];
  uint32_t geo_double_count; /* GeoDoubleParamsTag (34736) */
  double geo_doubles[10];
  uint32_t geo_ascii_count; /* GeoAsciiParamsTag (34737): bytes, with their '|' separators */
  char geo_ascii[1024];
} vexlor_georeferencing;

/* VEXLOR_ERROR_UNSUPPORTED when the file is not georeferenced. */
VEXLOR_API vexlor_status vexlor_reader_georeferencing(vexlor_context* context, const vexlor_reader* reader,
                                                      vexlor_georeferencing* georeferencing);
/* The same tags as a TIFF file of one pixel, written as vexlor_decompress_file writes its
 * GeoTIFFs, for programs that interpret them with a GeoTIFF reader of their own. *tiff is
 * released with vexlor_free. Nothing is decoded. */
VEXLOR_API vexlor_status vexlor_reader_georeferencing_tiff(vexlor_context* context, const vexlor_reader* reader,
                                                           uint8_t** tiff, size_t* size);

/* The stored preview, as vexlor_read_preview gives it. */
VEXLOR_API vexlor_status vexlor_reader_preview(vexlor_context* context, vexlor_reader* reader,
                                               vexlor_preview* preview);

/* Decodes a window (picture coordinates as vexlor_decode_window) of the compressed file source
 * into an image file of its own: a TIFF (georeferenced, moved to the window, when the source
 * was) or a BMP as the source was for streamed files, a BMP for whole-image files. Written as
 * vexlor_compress_file writes. */
VEXLOR_API vexlor_status vexlor_decompress_window_file(vexlor_context* context, const char* source,
                                                       const char* destination, uint32_t x, uint32_t y,
                                                       uint32_t width, uint32_t height);

#ifdef __cplusplus
}
#endif

#endif /* VEXLOR_VEXLOR_H */
