# Whole-image format decoders; libjpeg-turbo runs beside ours for comparison.
find_package(JPEG REQUIRED)
vexlor_add_bench(jpeg_bench ${PROJECT_SOURCE_DIR}/bench/jpeg_bench.cc)
target_link_libraries(jpeg_bench PRIVATE vexlor_formats JPEG::JPEG)
