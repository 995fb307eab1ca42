# Rooms the compiler enforces. Each target of ours sees its own headers and those of the targets it links,
# nothing else: its headers are staged as links under build/rooms/<target>/<folder>/, and only that folder
# goes on the include path of the target and, for a library, of whatever links it. A file that includes a
# header of a layer its target does not link fails to compile ("No such file or directory").
#
#   x35_room(target folder... [ONLY header...] [EXCEPT header...])
#
# ONLY stages just the headers named, EXCEPT all of the folders' headers but those: a header can be a room
# of its own when what it needs (Qt, say) must not reach everything that links its folder's target. A
# target can be given folders in several calls, each with its own ONLY or EXCEPT.
function(x35_room target)
  cmake_parse_arguments(ROOM "" "" "ONLY;EXCEPT" ${ARGN})
  set(stage ${CMAKE_BINARY_DIR}/rooms/${target})
  foreach(folder IN LISTS ROOM_UNPARSED_ARGUMENTS)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    file(REMOVE_RECURSE ${stage}/${folder})
    file(MAKE_DIRECTORY ${stage}/${folder})
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      if((ROOM_ONLY AND NOT name IN_LIST ROOM_ONLY) OR name IN_LIST ROOM_EXCEPT)
        continue()
      endif()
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
