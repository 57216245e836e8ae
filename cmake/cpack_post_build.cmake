# Run by cpack once it has packed, before it writes the checksums: packs
# each archive again in a fixed form, members sorted by name whatever order
# the filesystem lists them in (sorted_archive.sh), makes the Debian
# package of a Linux release from its tar.gz (debian_package.sh), and
# writes the build record beside each release file (build_record.sh).
#
# The tools are those the configure step found; its summary said which
# parts a missing one leaves out.
set(BASH ${CPACK_RANDOM_REPORT_BASH})
set(DPKG_DEB ${CPACK_RANDOM_REPORT_DPKG_DEB})
set(DPKG_GENBUILDINFO ${CPACK_RANDOM_REPORT_DPKG_GENBUILDINFO})
if(NOT BASH)
  return()
endif()
set(scripts ${CPACK_RANDOM_REPORT_SOURCE_DIR}/cmake)
set(release_files)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(name MATCHES "\\.(tar\\.gz|zip)$")
    execute_process(COMMAND ${BASH} ${scripts}/sorted_archive.sh ${package} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  list(APPEND release_files ${package})
  # A Linux release is also a Debian package, made from its tar.gz.
  if(name MATCHES "\\.tar\\.gz$" AND CPACK_RANDOM_REPORT_DEBIAN_ARCH)
    if(DPKG_DEB)
      set(deb ${CPACK_PACKAGE_DIRECTORY}/random-report_${CPACK_PACKAGE_VERSION}_${CPACK_RANDOM_REPORT_DEBIAN_ARCH}.deb)
      execute_process(
        COMMAND ${BASH} ${scripts}/debian_package.sh ${package} ${CPACK_PACKAGE_DIRECTORY} ${CPACK_PACKAGE_VERSION}
                ${CPACK_RANDOM_REPORT_DEBIAN_ARCH} "${CPACK_PACKAGE_CONTACT}" ${CPACK_RANDOM_REPORT_SOURCE_DIR}
                ${CPACK_RANDOM_REPORT_DEBIAN_MAP} ${CPACK_RANDOM_REPORT_DEBIAN_PROGRAM}
        COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND release_files ${deb})
    endif()
  endif()
endforeach()

if(NOT DPKG_GENBUILDINFO)
  return()
endif()
# The program as it is shipped, stripped, from the files just packed; a
# package's own is read from it, and its map is that of the program it
# ships.
file(GLOB_RECURSE shipped ${CPACK_TEMPORARY_DIRECTORY}/random-report ${CPACK_TEMPORARY_DIRECTORY}/random-report.exe)
foreach(package IN LISTS release_files)
  get_filename_component(name ${package} NAME)
  string(REGEX REPLACE "\\.(tar\\.gz|zip|deb)$" "" record ${name})
  set(map ${CPACK_RANDOM_REPORT_MAP})
  if(name MATCHES "\\.deb$")
    set(map ${CPACK_RANDOM_REPORT_DEBIAN_MAP})
  endif()
  execute_process(
    COMMAND ${BASH} ${scripts}/build_record.sh ${CPACK_PACKAGE_DIRECTORY}/${record}.buildinfo ${package} ${shipped}
            ${map} ${CPACK_RANDOM_REPORT_SOURCE_DIR} ${CPACK_PACKAGE_DIRECTORY} ${CPACK_PACKAGE_VERSION}
            "${CPACK_RANDOM_REPORT_HOST}" "${CPACK_RANDOM_REPORT_DEBIAN_ARCH}" "${CPACK_PACKAGE_CONTACT}"
            ${CPACK_RANDOM_REPORT_TOOLS}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
