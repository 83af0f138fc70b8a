# Whole-image format decoders fed with arbitrary files.
vexlor_add_fuzzer(jpeg_decoder_fuzz ${PROJECT_SOURCE_DIR}/fuzz/jpeg_decoder_fuzz.cc vexlor_formats)
