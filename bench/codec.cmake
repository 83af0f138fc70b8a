# Tile codec throughput on 256 × 256 tiles of the sample photos.
vexlor_add_bench(codec_bench ${PROJECT_SOURCE_DIR}/bench/codec_bench.cc)
target_link_libraries(codec_bench PRIVATE vexlor_codec)
