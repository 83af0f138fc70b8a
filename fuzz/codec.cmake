# Tile decoder fed with arbitrary payloads and tile sizes.
vexlor_add_fuzzer(tile_decoder_fuzz ${PROJECT_SOURCE_DIR}/fuzz/tile_decoder_fuzz.cc vexlor_codec)
