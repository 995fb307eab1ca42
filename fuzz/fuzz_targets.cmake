# What the fuzz targets share, for both the libFuzzer build (fuzz/) and the replay tests that run the
# same entry points over the generated seeds in every ordinary build (tests/reliability/).
set(X35_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(X35_FUZZ_TARGETS fuzz_flash fuzz_bmp fuzz_png fuzz_skin fuzz_journal)
set(X35_FUZZ_SEEDS ${CMAKE_BINARY_DIR}/fuzz-seeds)
# The variables above are wanted in every directory that includes this file; the targets only once.
include_guard(GLOBAL)

add_library(x35fuzzsupport STATIC
  ${X35_FUZZ_DIR}/scratch_file.h ${X35_FUZZ_DIR}/scratch_file.cpp
  ${X35_FUZZ_DIR}/flash_input.h
  ${X35_FUZZ_DIR}/picture_input.h ${X35_FUZZ_DIR}/picture_input.cpp
  ${X35_FUZZ_DIR}/seeds.h)
x35_room(x35fuzzsupport fuzz)
find_package(ZLIB REQUIRED)
target_link_libraries(x35fuzzsupport PUBLIC x35core ZLIB::ZLIB)
x35_warnings(x35fuzzsupport)

add_executable(x35_make_seeds ${X35_FUZZ_DIR}/make_seeds.cpp)
target_link_libraries(x35_make_seeds PRIVATE x35fuzzsupport)
x35_warnings(x35_make_seeds)

# The seeds are made when the build runs, never committed.
add_custom_command(
  OUTPUT ${X35_FUZZ_SEEDS}/.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${X35_FUZZ_SEEDS}
  COMMAND x35_make_seeds ${X35_FUZZ_SEEDS}
  COMMAND ${CMAKE_COMMAND} -E touch ${X35_FUZZ_SEEDS}/.stamp
  DEPENDS x35_make_seeds
  COMMENT "Generating the fuzz seeds")
add_custom_target(x35_fuzz_seeds ALL DEPENDS ${X35_FUZZ_SEEDS}/.stamp)
