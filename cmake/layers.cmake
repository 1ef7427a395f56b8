# One static library per layer. Each layer sees, through a folder of links made
# at configure time, only its own folder and those of the layers it may use:
# an include of any other layer's header fails to compile.
#
#   tolvane_layer(<name> FOLDER <folder> [USES <layer>...] SOURCES <file>...)
#     (folder and sources from the repository root, TOLVANE_ROOT)
#   tolvane_layer_view(<target> <layer>...)   the same view for a test or tool
function(tolvane_layer_folders out)
  set(folders "")
  foreach(layer ${ARGN})
    get_property(own GLOBAL PROPERTY TOLVANE_LAYER_FOLDERS_${layer})
    list(APPEND folders ${own})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

function(tolvane_make_view view)
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${ARGN})
    get_filename_component(leaf ${folder} NAME)
    file(CREATE_LINK ${folder} ${view}/${leaf} SYMBOLIC)
  endforeach()
endfunction()

function(tolvane_layer name)
  cmake_parse_arguments(L "" "FOLDER" "USES;SOURCES" ${ARGN})
  # Sources are named from the repository root.
  list(TRANSFORM L_SOURCES PREPEND ${TOLVANE_ROOT}/ REGEX "^(core|cli|tws)/")
  add_library(tolvane_${name} STATIC ${L_SOURCES})
  tolvane_layer_folders(used ${L_USES})
  set(folders ${TOLVANE_ROOT}/${L_FOLDER} ${used})
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL PROPERTY TOLVANE_LAYER_FOLDERS_${name} ${folders})
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  tolvane_make_view(${view} ${folders})
  target_include_directories(tolvane_${name} PRIVATE ${view})
  foreach(layer ${L_USES})
    target_link_libraries(tolvane_${name} PUBLIC tolvane_${layer})
  endforeach()
endfunction()

function(tolvane_layer_view target)
  tolvane_layer_folders(folders ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/layers/${target}.view)
  tolvane_make_view(${view} ${folders})
  target_include_directories(${target} PRIVATE ${view})
endfunction()
