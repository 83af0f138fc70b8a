# Whole-image file readers and the compressed-file reader fed with arbitrary files.
vexlor_add_fuzzer(bmp_reader_fuzz ${PROJECT_SOURCE_DIR}/fuzz/bmp_reader_fuzz.cc vexlor_formats)
vexlor_add_fuzzer(gif_reader_fuzz ${PROJECT_SOURCE_DIR}/fuzz/gif_reader_fuzz.cc vexlor_formats)
vexlor_add_fuzzer(pcx_reader_fuzz ${PROJECT_SOURCE_DIR}/fuzz/pcx_reader_fuzz.cc vexlor_formats)
vexlor_add_fuzzer(compressed_file_fuzz ${PROJECT_SOURCE_DIR}/fuzz/compressed_file_fuzz.cc vexlor_formats)
