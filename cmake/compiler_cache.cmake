# Compiling through ccache (setup.sh, test.sh and fuzz/run.sh turn it on). Paths inside the clone are
# hashed relative to it and the working folder is left out of the hash, so a new clone, or another build
# folder of the same clone, takes what an earlier build compiled; precompiled headers are cached as well.
option(TOVIK_CCACHE "compile through ccache" OFF)
if(TOVIK_CCACHE)
  find_program(TOVIK_CCACHE_PROGRAM ccache REQUIRED)
  set(tovik_ccache_launcher env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${TOVIK_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${tovik_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${tovik_ccache_launcher})
endif()
