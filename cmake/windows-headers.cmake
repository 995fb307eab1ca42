# The header-only libraries of the command line for the Windows build: Debian builds CLI11, nlohmann-json
# and fmt for Linux alone, but their headers are the same for every system. Each folder is staged alone,
# so that no other header of the build machine's reaches the Windows build, under the targets' usual names.
function(x35_windows_headers target folder)
  find_path(X35_${folder}_ROOT ${folder} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(stage ${CMAKE_BINARY_DIR}/third/${folder})
  file(MAKE_DIRECTORY ${stage})
  file(CREATE_LINK ${X35_${folder}_ROOT}/${folder} ${stage}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${stage})
  target_compile_definitions(${target} INTERFACE ${ARGN})
endfunction()

x35_windows_headers(CLI11::CLI11 CLI)
x35_windows_headers(nlohmann_json::nlohmann_json nlohmann)
x35_windows_headers(fmt::fmt-header-only fmt FMT_HEADER_ONLY=1)
