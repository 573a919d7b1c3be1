# The libraries the tool's code links: simdjson, fmt and ICU's common
# library, as the target tavro_deps.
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
# Debian 12 packages (3.0.1), taken from the Debian archive once, checked
# against the SHA-256 of Debian's source description, and kept in
# .cache/simdjson-3.0.1 of the source tree for every build tree. Offline,
# -DTAVRO_SIMDJSON_TARBALL=/path/to/simdjson_3.0.1.orig.tar.gz names a copy.

if(TAVRO_SANITIZE)
  set(tavro_static_default OFF)
else()
  set(tavro_static_default ON)
endif()
option(TAVRO_STATIC_DEPS "Link simdjson, fmt, ICU and the C++ runtime into the binary" ${tavro_static_default})

find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)

add_library(tavro_deps INTERFACE)

if(NOT TAVRO_STATIC_DEPS)
  find_package(simdjson REQUIRED)
  target_link_libraries(tavro_deps INTERFACE simdjson::simdjson fmt::fmt ICU::uc)
  return()
endif()

# --- simdjson from source ----------------------------------------------------
set(tavro_simdjson_version 3.0.1)
set(tavro_simdjson_sha256 156b1bc5eb0561b2bd166b46d191fd3d95a3e709cc63761477d3b7aec2b6e9ed)
set(TAVRO_SIMDJSON_TARBALL "" CACHE FILEPATH "A local simdjson_${tavro_simdjson_version}.orig.tar.gz (else it is downloaded)")
set(tavro_simdjson_dir ${PROJECT_SOURCE_DIR}/.cache/simdjson-${tavro_simdjson_version})

if(NOT EXISTS ${tavro_simdjson_dir}/simdjson.cpp OR NOT EXISTS ${tavro_simdjson_dir}/simdjson.h)
  set(tarball ${TAVRO_SIMDJSON_TARBALL})
  if(NOT tarball)
    set(tarball ${PROJECT_SOURCE_DIR}/.cache/simdjson_${tavro_simdjson_version}.orig.tar.gz)
    set(url https://deb.debian.org/debian/pool/main/s/simdjson/simdjson_${tavro_simdjson_version}.orig.tar.gz)
    message(STATUS "Downloading simdjson ${tavro_simdjson_version} source from ${url}")
    file(DOWNLOAD ${url} ${tarball}.part STATUS got TLS_VERIFY ON)
    list(GET got 0 got_code)
    if(NOT got_code EQUAL 0)
      file(REMOVE ${tarball}.part)
      list(GET got 1 got_text)
      message(FATAL_ERROR "cannot download ${url}: ${got_text}. Pass -DTAVRO_SIMDJSON_TARBALL=FILE "
                          "with a copy, or -DTAVRO_STATIC_DEPS=OFF for the system's shared libraries.")
    endif()
    file(RENAME ${tarball}.part ${tarball})
  endif()
  file(SHA256 ${tarball} sum)
  if(NOT sum STREQUAL tavro_simdjson_sha256)
    message(FATAL_ERROR "${tarball} is not simdjson ${tavro_simdjson_version}'s source: "
                        "SHA-256 ${sum}, expected ${tavro_simdjson_sha256}")
  endif()
  set(unpack ${PROJECT_SOURCE_DIR}/.cache/simdjson-unpack)
  file(REMOVE_RECURSE ${unpack})
  file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${unpack}
       PATTERNS simdjson-${tavro_simdjson_version}/singleheader/simdjson.cpp
                simdjson-${tavro_simdjson_version}/singleheader/simdjson.h
                simdjson-${tavro_simdjson_version}/LICENSE)
  file(MAKE_DIRECTORY ${tavro_simdjson_dir})
  foreach(f singleheader/simdjson.cpp singleheader/simdjson.h LICENSE)
    get_filename_component(name ${f} NAME)
    file(RENAME ${unpack}/simdjson-${tavro_simdjson_version}/${f} ${tavro_simdjson_dir}/${name})
  endforeach()
  file(REMOVE_RECURSE ${unpack})
endif()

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
# The few functions of libm that ICU and the C++ runtime refer to, without
# libm at every start.
add_library(tavro_math_on_demand STATIC src/text/math_on_demand.cpp)
target_compile_options(tavro_math_on_demand PRIVATE -fno-builtin)
target_link_libraries(tavro_math_on_demand PUBLIC ${CMAKE_DL_LIBS})
add_library(tavro_icu INTERFACE)
target_include_directories(tavro_icu INTERFACE ${ICU_INCLUDE_DIRS})
target_link_libraries(tavro_icu INTERFACE ${TAVRO_ICUUC_STATIC} tavro_icu_no_data tavro_math_on_demand
                      Threads::Threads)

target_link_libraries(tavro_deps INTERFACE tavro_simdjson fmt::fmt-header-only tavro_icu)
# The C++ runtime inside every binary too; unused sections dropped; shared
# libraries nothing refers to (libm) left out; relative relocations packed
# (the loader applies them as bitmaps).
target_link_options(tavro_deps INTERFACE -static-libstdc++ -static-libgcc LINKER:--gc-sections LINKER:--as-needed
                    LINKER:-z,pack-relative-relocs)
