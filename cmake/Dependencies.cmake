# The cross-built libraries of scripts/deps.

if(NOT KRO_DEPS_DIR OR NOT EXISTS ${KRO_DEPS_DIR}/ready)
  message(FATAL_ERROR "KRO_DEPS_DIR must name a prefix made by scripts/deps (got '${KRO_DEPS_DIR}')")
endif()

add_library(kro_jpeg STATIC IMPORTED GLOBAL)
set_target_properties(kro_jpeg PROPERTIES IMPORTED_LOCATION ${KRO_DEPS_DIR}/lib/libjpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${KRO_DEPS_DIR}/include)

add_library(kro_yuv STATIC IMPORTED GLOBAL)
set_target_properties(kro_yuv PROPERTIES IMPORTED_LOCATION ${KRO_DEPS_DIR}/lib/libyuv.a
  INTERFACE_INCLUDE_DIRECTORIES ${KRO_DEPS_DIR}/include INTERFACE_COMPILE_DEFINITIONS HAVE_JPEG
  INTERFACE_LINK_LIBRARIES kro_jpeg)

add_library(kro_benchmark STATIC IMPORTED GLOBAL)
set_target_properties(kro_benchmark PROPERTIES IMPORTED_LOCATION ${KRO_DEPS_DIR}/lib/libbenchmark.a
  INTERFACE_INCLUDE_DIRECTORIES ${KRO_DEPS_DIR}/include INTERFACE_COMPILE_DEFINITIONS BENCHMARK_STATIC_DEFINE
  INTERFACE_LINK_LIBRARIES "shlwapi")

if(KRO_BUILD_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
