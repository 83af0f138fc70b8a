# Band-by-band TIFF reading and writing; libtiff reads the same file for comparison.
find_package(TIFF REQUIRED)
vexlor_add_bench(tiff_strip_bench ${PROJECT_SOURCE_DIR}/bench/tiff_strip_bench.cc)
target_link_libraries(tiff_strip_bench PRIVATE vexlor_stripfile TIFF::TIFF)
