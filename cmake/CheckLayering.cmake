# cmake -DSOURCE_DIR=<a src/ folder> -P CheckLayering.cmake
# Fails, naming each offending line, when a file in a layer's folder includes a header of a folder
# its layer does not reach (see Layers.cmake), or when a folder of src/ is no layer at all.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "No source folder at '${SOURCE_DIR}'")
endif()

set(_faults "")
file(GLOB _folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(_folder IN LISTS _folders)
  if(IS_DIRECTORY ${SOURCE_DIR}/${_folder} AND NOT _folder IN_LIST MOSSBRIDGE_LAYERS)
    list(APPEND _faults "src/${_folder}/ is not a layer: give it its place in cmake/Layers.cmake")
  endif()
endforeach()

foreach(_layer IN LISTS MOSSBRIDGE_LAYERS)
  mossbridge_layer_reach(${_layer} _reach)
  file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${_layer}/*.h ${SOURCE_DIR}/${_layer}/*.cpp)
  foreach(_file IN LISTS _files)
    file(STRINGS ${SOURCE_DIR}/${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_include IN LISTS _includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _header "${_include}")
      if(_header MATCHES "(^|/)\\.\\./")
        list(APPEND _faults "src/${_file} includes \"${_header}\": name headers from src/, not with ../")
        continue()
      endif()
      if(NOT _header MATCHES "/")
        continue()  # a header beside the file
      endif()
      string(REGEX REPLACE "/.*" "" _target "${_header}")
      if(_target STREQUAL _layer OR _target IN_LIST _reach OR NOT _target IN_LIST MOSSBRIDGE_LAYERS)
        continue()
      endif()
      string(REPLACE ";" " " _allowed "${_reach}")
      list(APPEND _faults "src/${_file} includes \"${_header}\", but ${_layer} uses only: ${_allowed}")
    endforeach()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "Layering broken:\n  ${_text}")
endif()
message(STATUS "Every include in ${SOURCE_DIR} follows the layers")
