# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread and
# std::mutex need them), linked statically so the programs run under Wine without the
# toolchain's DLLs. Test programs run through Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_quillmar_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_quillmar_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_quillmar_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_quillmar_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_quillmar_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QUILLMAR_WINE wine)
if(QUILLMAR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLMAR_WINE})
endif()
