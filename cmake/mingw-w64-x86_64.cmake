# Cross-build for Windows x86-64 with Debian's MinGW-w64 (the posix thread
# model: std::thread and std::mutex come with it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# The libraries built for Windows by scripts/windows-deps live in one prefix.
if(NOT VESMO_MINGW_PREFIX)
  if(DEFINED ENV{VESMO_MINGW_PREFIX})
    set(VESMO_MINGW_PREFIX $ENV{VESMO_MINGW_PREFIX})
  else()
    set(VESMO_MINGW_PREFIX $ENV{HOME}/.cache/vesmo-mingw/prefix)
  endif()
endif()
set(VESMO_MINGW_PREFIX ${VESMO_MINGW_PREFIX} CACHE PATH "Windows libraries built from Debian sources")

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${VESMO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the C++ runtime, libgcc and winpthread linked in,
# so that it needs no DLL beyond those Windows ships.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests (and the test discovery) run the built programs under Wine.
get_filename_component(vesmo_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${vesmo_root}/scripts/wine-run)
