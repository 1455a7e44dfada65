# The optimised build binds a shared library's calls to its own functions
# inside the library (quarn_local_calls below; the top-level build applies it
# to the kernel, where the renderers spend their time).
#
# Every library compiles with hidden visibility: only the functions marked
# for export (RI_API and the other layers' export macros) are in its dynamic
# symbol table. An exported function may still be replaced by one of the
# same name in the program or in a library loaded first (ELF interposition),
# so by default every call the library makes to one of its own exported
# functions goes through the PLT and is never inlined. In the optimised
# build the kernel is made without that:
#
#   QUARN_LOCAL_CALLS  -fno-semantic-interposition (the compiler may inline
#                      and call directly) and -Bsymbolic-functions (the
#                      linker binds the remaining calls to the library's own
#                      definitions, with no PLT stub);
#   QUARN_LTO          link-time optimisation of the library's own sources
#                      (not of the static libraries it links, which are also
#                      installed or linked elsewhere); QUARN_LTO_JOBS sets
#                      the link's parallel jobs ("auto": the build's job
#                      server, or every core).
#
# Both are on by default in the Release build only. Test programs stand in
# for library functions (an allocator that fails on request, functions of
# modules not built) by exporting functions of the same names, which needs
# interposition: the tests are run from the Debug (sanitizer) build, where
# both stay off and the build is as before.
#
#   QUARN_TLS_DESCRIPTORS  thread-local variables reached through TLS
#                      descriptors (-mtls-dialect=gnu2, where the compiler
#                      has it): the same dynamic model, so the library still
#                      loads with dlopen after the program starts, but a
#                      variable the loader could place in the static block
#                      is reached without a call of __tls_get_addr. The
#                      per-thread context look-up of every module runs on
#                      every ray and fragment.

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(QUARN_OPTIMISED_BUILD ON)
else()
  set(QUARN_OPTIMISED_BUILD OFF)
endif()
option(QUARN_LOCAL_CALLS "Bind each shared library's calls to its own functions inside it (no interposition)" ${QUARN_OPTIMISED_BUILD})
option(QUARN_LTO "Link-time optimisation of the shared libraries" ${QUARN_OPTIMISED_BUILD})
option(QUARN_TLS_DESCRIPTORS "Reach the shared libraries' thread-local variables through TLS descriptors" ${QUARN_OPTIMISED_BUILD})
set(QUARN_LTO_JOBS "auto" CACHE STRING "Parallel jobs of a library's link-time optimisation (a number, or auto)")

# Link-time optimisation needs the compiler's own linker plug-in: GCC's
# (through the default linker) or, with clang, lld.
set(QUARN_LTO_COMPILE)
set(QUARN_LTO_LINK)
if(QUARN_LTO)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(QUARN_LTO_COMPILE -flto -fno-fat-lto-objects)
    set(QUARN_LTO_LINK -flto=${QUARN_LTO_JOBS})
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    find_program(QUARN_LTO_LLD ld.lld)
    if(QUARN_LTO_LLD)
      set(QUARN_LTO_COMPILE -flto=thin)
      if(QUARN_LTO_JOBS STREQUAL "auto")
        set(QUARN_LTO_LINK -flto=thin -fuse-ld=lld)
      else()
        set(QUARN_LTO_LINK -flto=thin -fuse-ld=lld -Wl,--thinlto-jobs=${QUARN_LTO_JOBS})
      endif()
    else()
      message(STATUS "QUARN_LTO: no ld.lld for clang's link-time optimisation; the libraries are linked without it")
    endif()
  endif()
endif()

set(QUARN_TLS_FLAG)
if(QUARN_TLS_DESCRIPTORS)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-mtls-dialect=gnu2 QUARN_HAS_TLS_DESCRIPTORS)
  if(QUARN_HAS_TLS_DESCRIPTORS)
    set(QUARN_TLS_FLAG -mtls-dialect=gnu2)
  else()
    message(STATUS "QUARN_TLS_DESCRIPTORS: the compiler has no -mtls-dialect=gnu2; thread-locals keep the default dialect")
  endif()
endif()

# Applies the options above to shared library targets. Only the targets'
# own compile and link steps get them (PRIVATE): programs and libraries
# that link a library, the installed package included, see none of them.
function(quarn_local_calls)
  foreach(target IN LISTS ARGN)
    if(QUARN_LOCAL_CALLS)
      target_compile_options(${target} PRIVATE -fno-semantic-interposition)
      target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
    endif()
    if(QUARN_TLS_FLAG)
      # Also at the link, where link-time optimisation generates the code.
      target_compile_options(${target} PRIVATE ${QUARN_TLS_FLAG})
      target_link_options(${target} PRIVATE ${QUARN_TLS_FLAG})
    endif()
    if(QUARN_LTO_COMPILE)
      target_compile_options(${target} PRIVATE ${QUARN_LTO_COMPILE})
      target_link_options(${target} PRIVATE ${QUARN_LTO_LINK} ${QUARN_LTO_COMPILE})
    endif()
  endforeach()
endfunction()

if(QUARN_LOCAL_CALLS AND QUARN_TESTS)
  message(STATUS "QUARN_LOCAL_CALLS: the kernel's own calls are bound inside it, so test programs that stand in "
                 "for kernel functions do not see them called; run the tests from a Debug build or with -DQUARN_LOCAL_CALLS=OFF")
endif()
