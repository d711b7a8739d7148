# The libraries of the Windows build, all from VESMO_MINGW_PREFIX (filled by
# scripts/windows-deps; the toolchain file names it).
if(NOT EXISTS ${VESMO_MINGW_PREFIX}/.stamp)
  message(FATAL_ERROR "No Windows libraries in ${VESMO_MINGW_PREFIX}: run scripts/windows-deps (make windows does)")
endif()
set(include_dir ${VESMO_MINGW_PREFIX}/include)

# Header-only, as Debian ships them; fmt in its header-only mode.
foreach(name fmt::fmt nlohmann_json::nlohmann_json CLI11::CLI11)
  add_library(${name} INTERFACE IMPORTED)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
endforeach()
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

add_library(vesmo_httplib_headers INTERFACE IMPORTED)
set_target_properties(vesmo_httplib_headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
add_library(vesmo_httplib INTERFACE)
target_link_libraries(vesmo_httplib INTERFACE vesmo_httplib_headers ws2_32)

find_package(pugixml CONFIG REQUIRED)

# libarchive with zlib alone, both static.
add_library(vesmo_libarchive_static STATIC IMPORTED)
set_target_properties(vesmo_libarchive_static PROPERTIES
  IMPORTED_LOCATION ${VESMO_MINGW_PREFIX}/lib/libarchive.a
  INTERFACE_INCLUDE_DIRECTORIES ${include_dir}
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
find_library(VESMO_MINGW_ZLIB NAMES libz.a REQUIRED)
target_link_libraries(vesmo_libarchive_static INTERFACE ${VESMO_MINGW_ZLIB} bcrypt)
add_library(vesmo_libarchive INTERFACE)
target_link_libraries(vesmo_libarchive INTERFACE vesmo_libarchive_static)
set(VESMO_LIBARCHIVE_BUILT_IN ON)

# SQLite (its one-file form) and libxlsxwriter (with its own minizip and
# MinGW's zlib), both static.
add_library(SQLite::SQLite3 STATIC IMPORTED)
set_target_properties(SQLite::SQLite3 PROPERTIES
  IMPORTED_LOCATION ${VESMO_MINGW_PREFIX}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
add_library(vesmo_xlsxwriter_static STATIC IMPORTED)
set_target_properties(vesmo_xlsxwriter_static PROPERTIES
  IMPORTED_LOCATION ${VESMO_MINGW_PREFIX}/lib/libxlsxwriter.a
  INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
target_link_libraries(vesmo_xlsxwriter_static INTERFACE ${VESMO_MINGW_ZLIB})
add_library(vesmo_xlsxwriter INTERFACE)
target_link_libraries(vesmo_xlsxwriter INTERFACE vesmo_xlsxwriter_static)
