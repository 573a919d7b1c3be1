# The libraries the tool's code links: simdjson, fmt, ICU's common library
# and SQLite, as the target tavro_deps.
#
# Start-up: every shared library costs the loader its relocations and symbol
# look-ups at every start, and when libcurl is loaded later, each of its own
# look-ups walks all of them again. simdjson, fmt and ICU also bring in the
# shared C++ runtime. With TAVRO_STATIC_DEPS (the default of optimised builds)
# the binary carries all of them itself and needs only libc and libm at start,
# which makes a search cost less than one curl process doing its request.
# Sanitizer builds use the shared libraries of the system.
#
# Debian ships no static simdjson, so its source is built here: the release
# Debian 12 packages (3.0.1), fetched from the Debian archive by FetchContent
# and checked against the SHA-256 of Debian's source description. Offline,
# -DTAVRO_SIMDJSON_TARBALL=/path/to/simdjson_3.0.1.orig.tar.gz names a copy.

if(TAVRO_SANITIZE)
  set(tavro_static_default OFF)
else()
  set(tavro_static_default ON)
endif()
option(TAVRO_STATIC_DEPS "Link simdjson, fmt, ICU and the C++ runtime into the binary" ${tavro_static_default})

find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(SQLite3 REQUIRED)

add_library(tavro_deps INTERFACE)

if(NOT TAVRO_STATIC_DEPS)
  find_package(simdjson REQUIRED)
  target_link_libraries(tavro_deps INTERFACE simdjson::simdjson fmt::fmt ICU::uc SQLite::SQLite3)
  return()
endif()

# --- simdjson from source ----------------------------------------------------
include(FetchContent)
set(TAVRO_SIMDJSON_TARBALL "" CACHE FILEPATH "A local simdjson_3.0.1.orig.tar.gz (else it is downloaded)")
set(tavro_simdjson_url https://deb.debian.org/debian/pool/main/s/simdjson/simdjson_3.0.1.orig.tar.gz)
if(TAVRO_SIMDJSON_TARBALL)
  set(tavro_simdjson_url ${TAVRO_SIMDJSON_TARBALL})
endif()
# The tarball is kept in the source tree's .cache, shared by every build tree.
FetchContent_Declare(simdjson_source
  URL ${tavro_simdjson_url}
  URL_HASH SHA256=156b1bc5eb0561b2bd166b46d191fd3d95a3e709cc63761477d3b7aec2b6e9ed
  DOWNLOAD_DIR ${PROJECT_SOURCE_DIR}/.cache
  DOWNLOAD_EXTRACT_TIMESTAMP ON)
FetchContent_GetProperties(simdjson_source)
if(NOT simdjson_source_POPULATED)
  # Only its single-header build is compiled, not its own CMake project.
  FetchContent_Populate(simdjson_source)
endif()
set(tavro_simdjson_dir ${simdjson_source_SOURCE_DIR}/singleheader)

add_library(tavro_simdjson STATIC ${tavro_simdjson_dir}/simdjson.cpp)
target_include_directories(tavro_simdjson SYSTEM PUBLIC ${tavro_simdjson_dir})
# As Debian's shared library is built (its CMake package says the same).
target_compile_definitions(tavro_simdjson PUBLIC SIMDJSON_THREADS_ENABLED=1)
target_compile_options(tavro_simdjson PRIVATE -w)
target_link_libraries(tavro_simdjson PUBLIC Threads::Threads)

# --- ICU's common library, static --------------------------------------------
# The calls the tool makes read only tables compiled into the code, so ICU's
# data library (over 30 MB) stays out: an empty data package stands at its
# entry point.
find_library(TAVRO_ICUUC_STATIC NAMES libicuuc.a REQUIRED)
add_library(tavro_icu_no_data STATIC src/text/icu_no_data.cpp)
target_include_directories(tavro_icu_no_data PRIVATE ${ICU_INCLUDE_DIRS})
add_library(tavro_icu INTERFACE)
target_include_directories(tavro_icu INTERFACE ${ICU_INCLUDE_DIRS})
target_link_libraries(tavro_icu INTERFACE ${TAVRO_ICUUC_STATIC} tavro_icu_no_data
                      Threads::Threads)

# --- SQLite, static -------------------------------------------------------------
# Debian's own build of the local index's engine (FTS5 included). Nothing in
# it runs before the local index is opened.
find_library(TAVRO_SQLITE_STATIC NAMES libsqlite3.a REQUIRED)
add_library(tavro_sqlite INTERFACE)
target_include_directories(tavro_sqlite INTERFACE ${SQLite3_INCLUDE_DIRS})
target_link_libraries(tavro_sqlite INTERFACE ${TAVRO_SQLITE_STATIC} m Threads::Threads ${CMAKE_DL_LIBS})

target_link_libraries(tavro_deps INTERFACE tavro_simdjson fmt::fmt-header-only tavro_icu tavro_sqlite)
# fmt's implementation is inline in every unit that formats. Its inline
# functions would be folded to one copy at link time, but GCC's
# interprocedural scalar replacement makes a local clone of the large ones
# (the float formatter above all) in each unit, which nothing folds: some
# 300 KB of the binary at 60 units.
target_compile_options(tavro_deps INTERFACE -fno-ipa-sra)
# The C++ runtime inside every binary too; unused sections dropped; shared
# libraries nothing refers to left out; relative relocations packed
# (the loader applies them as bitmaps).
target_link_options(tavro_deps INTERFACE -static-libstdc++ -static-libgcc LINKER:--gc-sections LINKER:--as-needed
                    LINKER:-z,pack-relative-relocs)
