# Compiles through ccache when it is installed (tools/install-deps.sh installs
# it), for the shell's build trees and the fuzz project alike. Nothing is
# shared between the trees, whose flags differ; what it saves is compiling
# the same sources again: a tree built anew, another clone or worktree, a
# branch switched back and forth.
#
# Depend mode hashes the files the compiler's own dependency output lists,
# rather than running the preprocessor once more: a first build costs no
# more than without ccache. Paths under the source folder are hashed
# relative to it and the build folder is not hashed, so that clones in other
# folders share the cache; the price is that an object taken from the cache
# names the build folder it was first compiled in as its debug information's
# compilation folder.
option(QUELMAR_CCACHE "Compile through ccache when it is installed" ON)
if(QUELMAR_CCACHE)
  find_program(QUELMAR_CCACHE_PROGRAM ccache)
  if(QUELMAR_CCACHE_PROGRAM)
    get_filename_component(_quelmar_source_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
    set(_quelmar_launcher env CCACHE_BASEDIR=${_quelmar_source_root} CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
        ${QUELMAR_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_quelmar_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_quelmar_launcher})
  endif()
endif()
