# The rasteriser's row loops draw every pixel of every frame: they are built at -O3 whatever the build type
# (plain -O2 leaves the blend loops several times slower). The baseline stays x86-64 (SSE2), so the program
# runs on any 64-bit x86 CPU; nothing here assumes AVX2.
file(GLOB RASTER_HOT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set_source_files_properties(${RASTER_HOT_SOURCES} TARGET_DIRECTORY tl_platform PROPERTIES COMPILE_OPTIONS "-O3")
