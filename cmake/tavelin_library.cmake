# tavelin_library(<name> [INTERFACE] <sources...>): the static library of the folder it is called
# from. Its headers are found as "<folder>/<file>.h" by the library itself and by the targets
# that link it, and by no other target: each library gets an include root of its own that holds
# links to its own headers only, so a header of a layer that a target does not link cannot be
# included there.
function(tavelin_library name)
  add_library(${name} ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header IN LISTS headers)
    get_filename_component(file ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${file} SYMBOLIC)
  endforeach()
  if("INTERFACE" IN_LIST ARGN)
    target_include_directories(${name} INTERFACE ${root})
  else()
    target_include_directories(${name} PUBLIC ${root})
  endif()
endfunction()
