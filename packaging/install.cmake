# Installation of tavro-rag (binary, man page, shell completions, copyright
# and changelog) and the Debian package that `cpack -G DEB` builds from it.
#
# Included from the top-level CMakeLists.txt once the tavro-rag target exists.
# Building the package needs dpkg-dev (dpkg-shlibdeps, which finds the
# package dependencies of the linked libraries) and file (which CPack uses to
# find the ELF files to hand to it); scripts/check-package.sh builds and
# checks the package.

include(GNUInstallDirs)

set(TAVRO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TAVRO_MAN_PAGE ${PROJECT_SOURCE_DIR}/docs/tavro-rag.1)
set(TAVRO_DEBIAN_CHANGELOG ${TAVRO_PACKAGING_DIR}/debian/changelog)
# The Debian revision of the package: 1 for the first package of a release.
set(TAVRO_DEBIAN_REVISION 1)

# The man page names the version on its .TH line: warn when it falls behind.
file(STRINGS ${TAVRO_MAN_PAGE} _tavro_man_th REGEX "^\\.TH ")
if(NOT _tavro_man_th MATCHES "tavro\\\\-rag ${PROJECT_VERSION}\"")
  message(WARNING "docs/tavro-rag.1: the .TH line does not name version ${PROJECT_VERSION}: ${_tavro_man_th}")
endif()

# The newest entry of the Debian changelog names the package's version.
file(STRINGS ${TAVRO_DEBIAN_CHANGELOG} _tavro_changelog_top LIMIT_COUNT 1)
if(NOT _tavro_changelog_top MATCHES "^tavro-rag \\(${PROJECT_VERSION}-${TAVRO_DEBIAN_REVISION}\\) ")
  message(WARNING "packaging/debian/changelog: the newest entry is not version "
                  "${PROJECT_VERSION}-${TAVRO_DEBIAN_REVISION}: ${_tavro_changelog_top}")
endif()

install(TARGETS tavro-rag RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian installs man pages gzipped (man reads them either way). -n leaves the
# file name and time stamp out of the archive, so the package is the same for
# the same page. The tavro-rag-man target exists either way because cpack
# builds nothing itself: scripts/check-package.sh builds tavro-rag and
# tavro-rag-man before packing.
find_program(TAVRO_GZIP gzip)
# Installs SOURCE gzipped (as NAME.gz) into DESTINATION, built by the target
# TARGET, which exists either way; without gzip the file goes in as NAME.
function(tavro_install_gzipped target source name destination)
  if(TAVRO_GZIP)
    set(gz ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(
      OUTPUT ${gz}
      COMMAND ${TAVRO_GZIP} -9 -n -c ${source} > ${gz}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${gz})
    install(FILES ${gz} DESTINATION ${destination})
  else()
    add_custom_target(${target})
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
  endif()
endfunction()
tavro_install_gzipped(tavro-rag-man ${TAVRO_MAN_PAGE} tavro-rag.1 ${CMAKE_INSTALL_MANDIR}/man1)

# The licence in the machine-readable form Debian reads, and the Debian
# changelog, gzipped like the man page (tavro-rag-doc, built before packing
# for the same reason).
install(FILES ${TAVRO_PACKAGING_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What lintian is told to accept, each with its reason.
install(FILES ${TAVRO_PACKAGING_DIR}/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME tavro-rag)
tavro_install_gzipped(tavro-rag-doc ${TAVRO_DEBIAN_CHANGELOG} changelog.Debian ${CMAKE_INSTALL_DOCDIR})

# Completions go where each shell looks for completions of installed programs:
# bash-completion loads them on first use, zsh's vendor-completions directory
# is on Debian's default fpath, fish reads its vendor_completions.d. Only
# /usr/share/zsh/vendor-completions is on that fpath, so an install under
# /usr/local may want share/zsh/site-functions instead.
set(TAVRO_ZSH_COMPLETIONS_DIR ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions
  CACHE STRING "Where the zsh completion is installed, relative to the prefix")
install(FILES ${TAVRO_PACKAGING_DIR}/completions/tavro-rag.bash
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
  RENAME tavro-rag)
install(FILES ${TAVRO_PACKAGING_DIR}/completions/_tavro-rag
  DESTINATION ${TAVRO_ZSH_COMPLETIONS_DIR})
install(FILES ${TAVRO_PACKAGING_DIR}/completions/tavro-rag.fish
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)

# --- Debian package -------------------------------------------------------

# The project's own address, as in packaging/debian/changelog and copyright.
set(TAVRO_PACKAGE_MAINTAINER "tavro-rag developers <maintainers@tavro-rag.org>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavro-rag)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAVRO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "search and fill your own knowledge stores from the terminal")
# The control file shows the lines as they are: keep them under 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tavro-rag sends one query at once to the Joplin desktop app's Data API,\n"
  "a SurrealDB server and, when asked, the Vertex AI RAG Engine, and prints\n"
  "the answers as one ranked list of tab-separated lines or one JSON\n"
  "document. 'tavro-rag ingest' stores files as Joplin notes and SurrealDB\n"
  "records under ids derived from their paths. A failing backend never\n"
  "stops a run: it becomes a warning.")
# The package installs under /usr, whatever CMAKE_INSTALL_PREFIX a developer
# build uses.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVRO_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVRO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps turns the binary's DT_NEEDED libraries into package
# dependencies: libc (libm is in its package) in an optimised build, which carries simdjson,
# fmt, ICU and the C++ runtime itself (their notices are in the package's
# copyright file); also those libraries' packages when built with
# TAVRO_STATIC_DEPS=OFF. libcurl is never among them: the
# binary dlopen()s libcurl.so.4 when it makes its first request, so its
# package is named here and the found ones are added after it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88)")
# bash loads the bash completion through bash-completion, which a minimal
# Debian lacks.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")

find_program(TAVRO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT TAVRO_DPKG_SHLIBDEPS)
  message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): a Debian package built here would "
                 "declare libcurl4 as its only dependency")
endif()

include(CPack)
