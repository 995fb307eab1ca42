# The zip a Windows user downloads: the executable, the README's Windows section and the licence.
#   cmake --build build-win --target windows-zip    ->  build-win/x35skin-cli-<version>-windows-x64.zip
set(x35_zip_name x35skin-cli-${PROJECT_VERSION}-windows-x64)
set(x35_zip_stage ${CMAKE_BINARY_DIR}/${x35_zip_name})
add_custom_target(windows-zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${x35_zip_stage} ${x35_zip_stage}.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${x35_zip_stage}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:x35skin-cli> ${x35_zip_stage}/
  # Without the debugging information, which is most of the file.
  COMMAND ${CMAKE_STRIP} ${x35_zip_stage}/x35skin-cli.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/LICENSE ${x35_zip_stage}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -DREADME=${CMAKE_SOURCE_DIR}/README.md -DOUT=${x35_zip_stage}/README.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/windows-readme.cmake
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND} -E tar cf ${x35_zip_name}.zip --format=zip
          ${x35_zip_name}
  DEPENDS x35skin-cli
  COMMENT "Packing ${x35_zip_name}.zip"
  VERBATIM)
