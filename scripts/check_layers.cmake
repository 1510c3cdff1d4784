# The layers of src/, bottom first, and the one rule between them: a file includes only its own folder
# and the folders of lower layers. Folders on one line are peers and do not include each other, so no
# two folders can ever include each other round a circle.
#
#   cmake -DSOURCE_DIR=<the checkout> -P scripts/check_layers.cmake
#
# Fails with one line per include that points up or sideways, and for a folder of src/ that no layer
# names (a new folder is given its place here first). CTest runs it as LayerOrder (label app).
cmake_minimum_required(VERSION 3.25)

set(LAYERS
  "platform"
  "input config"
  "device"
  "resource"
  "text sprite"
  "frame"
  "app"
  "editor"
  "entries")
# The programs' entries stand above everything they put together; src/app/main.cpp is one of them.
set(ENTRY_FILES "app/main.cpp")
set(ENTRY_FOLDERS "render")

if(NOT SOURCE_DIR)
  set(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")
endif()
get_filename_component(src "${SOURCE_DIR}/src" ABSOLUTE)
if(NOT IS_DIRECTORY "${src}")
  message(FATAL_ERROR "no src/ folder under ${SOURCE_DIR}")
endif()

# rank_<folder> = its line number above.
set(rank 0)
foreach(line IN LISTS LAYERS)
  string(REPLACE " " ";" folders "${line}")
  foreach(folder IN LISTS folders)
    set(rank_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()
foreach(folder IN LISTS ENTRY_FOLDERS)
  set(rank_${folder} ${rank_entries})
endforeach()

set(problems "")
file(GLOB top_entries RELATIVE "${src}" "${src}/*")
foreach(folder IN LISTS top_entries)
  if(IS_DIRECTORY "${src}/${folder}" AND NOT DEFINED rank_${folder})
    list(APPEND problems "src/${folder}/ has no place in the layers (give it one in scripts/check_layers.cmake)")
  endif()
endforeach()

file(GLOB_RECURSE files RELATIVE "${src}" "${src}/*.cpp" "${src}/*.h" "${src}/*.inc")
foreach(file IN LISTS files)
  string(REGEX REPLACE "/.*" "" folder "${file}")
  if(NOT DEFINED rank_${folder})
    continue()  # already reported above
  endif()
  set(own ${rank_${folder}})
  set(own_name "${folder}")
  if(file IN_LIST ENTRY_FILES)
    set(own ${rank_entries})
    set(own_name "entries")
  endif()
  file(STRINGS "${src}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
    if(NOT target MATCHES "/")
      list(APPEND problems "src/${file}: includes \"${target}\" without its folder")
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" to "${target}")
    if(to STREQUAL own_name OR (to STREQUAL folder AND NOT own_name STREQUAL "entries"))
      continue()
    endif()
    if(NOT DEFINED rank_${to})
      list(APPEND problems "src/${file}: includes \"${target}\", and ${to}/ is no folder of the layers")
    elseif(rank_${to} GREATER own)
      list(APPEND problems "src/${file}: includes \"${target}\", but ${to}/ lies above ${own_name}")
    elseif(rank_${to} EQUAL own AND NOT to STREQUAL folder)
      list(APPEND problems "src/${file}: includes \"${target}\", but ${to}/ is a peer of ${own_name} on the same layer")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "Includes against the layer order:\n${text}")
endif()
list(LENGTH files count)
message(STATUS "layer order holds over ${count} files of src/")
