# Optional Open CASCADE reference for tests and benchmarks.
#
#   quarn_use_occt(<target> HEADER <file.hxx> LIBRARIES <lib>...
#                  [DEFINITION <name>] [EXCLUDE_IF_MISSING])
#
# When <file.hxx> and every library are found, <target> gets the include
# folder, links the libraries and, with DEFINITION, is compiled with
# <name>=1. Otherwise nothing is added, or with EXCLUDE_IF_MISSING the target
# is left out of the default build.
function(quarn_use_occt target)
  cmake_parse_arguments(PARSE_ARGV 1 OCCT "EXCLUDE_IF_MISSING" "HEADER;DEFINITION" "LIBRARIES")
  string(MAKE_C_IDENTIFIER "${OCCT_HEADER}" header_id)
  find_path(QUARN_OCCT_INCLUDE_${header_id} ${OCCT_HEADER} PATH_SUFFIXES opencascade)
  set(found_libraries)
  set(all_found TRUE)
  foreach(lib IN LISTS OCCT_LIBRARIES)
    find_library(QUARN_OCCT_LIB_${lib} ${lib})
    if(QUARN_OCCT_LIB_${lib})
      list(APPEND found_libraries ${QUARN_OCCT_LIB_${lib}})
    else()
      set(all_found FALSE)
    endif()
  endforeach()
  if(QUARN_OCCT_INCLUDE_${header_id} AND all_found)
    target_include_directories(${target} SYSTEM PRIVATE ${QUARN_OCCT_INCLUDE_${header_id}})
    target_link_libraries(${target} PRIVATE ${found_libraries})
    if(OCCT_DEFINITION)
      target_compile_definitions(${target} PRIVATE ${OCCT_DEFINITION}=1)
    endif()
  elseif(OCCT_EXCLUDE_IF_MISSING)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()
