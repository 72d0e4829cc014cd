# The layer order, checked on every quoted #include of the library's sources:
#   include <- platform <- runtime <- timers <- transport | config | codec
#           <- connection | protocol <- dirclient <- exports
# A file may include its own layer and the layers below it. Layers of one rank
# (transport, config and codec; connection and protocol, the directory
# protocol's messages over the codec) are peers that do not include each other. include/ holds the public headers;
# every layer may use them and they use nothing else. tests/, bench/, fuzz/,
# tools/, logger/ and examples/ stand above everything and are not checked.
#
#   cmake -DSOURCE_DIR=<tree> -P cmake/CheckLayers.cmake
# Fails with one line per edge against the order.
cmake_policy(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake")
endif()

set(layers include platform runtime timers transport config codec connection protocol dirclient exports)
set(rank_include 0)
set(rank_platform 1)
set(rank_runtime 2)
set(rank_timers 3)
set(rank_transport 4)
set(rank_config 4)
set(rank_codec 4)
set(rank_connection 5)
set(rank_protocol 5)
set(rank_dirclient 6)
set(rank_exports 7)

# The layer of a path relative to the tree, or "" for one outside the layers.
function(layer_of path out)
  string(REGEX MATCH "^[^/]+" top "${path}")
  if(top IN_LIST layers)
    set(${out} ${top} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(globs)
foreach(dir include platform runtime timers transport config codec connection protocol dirclient exports)
  list(APPEND globs ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp)
endforeach()
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${globs})

set(edges 0)
set(violations "")
foreach(file IN LISTS files)
  layer_of("${file}" own)
  get_filename_component(folder "${file}" DIRECTORY)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    # Resolved as the compiler does: beside the file, then from the top of the
    # tree, then from include/.
    if(EXISTS ${SOURCE_DIR}/${folder}/${target})
      file(RELATIVE_PATH resolved ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/${target})
    elseif(EXISTS ${SOURCE_DIR}/${target})
      set(resolved ${target})
    elseif(EXISTS ${SOURCE_DIR}/include/${target})
      set(resolved include/${target})
    else()
      continue()  # generated or outside the tree
    endif()
    layer_of("${resolved}" theirs)
    math(EXPR edges "${edges} + 1")
    if(theirs STREQUAL own)
      continue()
    endif()
    set(allowed FALSE)
    if(theirs STREQUAL "")
      set(allowed FALSE)  # a layer never reaches into tests, tools or the logger
    elseif(rank_${theirs} LESS rank_${own})
      set(allowed TRUE)
    endif()
    if(NOT allowed)
      string(APPEND violations "${file}: ${own} includes ${resolved} (${theirs})\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes against the layer order:\n${violations}")
endif()
list(LENGTH files count)
message(STATUS "layer order: ${edges} includes in ${count} files, none against the order")
