# Rooms the compiler enforces. Each target of ours sees its own headers and those of the targets it links,
# nothing else: its headers are staged as links under build/rooms/<target>/<folder>/, and only that folder
# goes on the include path of the target and, for a library, of whatever links it. A file that includes a
# header of a layer its target does not link fails to compile ("No such file or directory").
function(x35_room target)
  set(stage ${CMAKE_BINARY_DIR}/rooms/${target})
  file(REMOVE_RECURSE ${stage})
  foreach(folder IN LISTS ARGN)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    file(MAKE_DIRECTORY ${stage}/${folder})
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${stage}/${folder}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${stage})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  else()
    target_include_directories(${target} PUBLIC ${stage})
  endif()
endfunction()
