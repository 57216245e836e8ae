# What a release ships, and how it is packed.
#
# The install rules are the one statement of a release's layout: the
# archives are what they install, and the Debian package is made from the
# tar.gz, as is the RPM where RPM distributions ship for the platform.
# CPack packs random-report-<version>-<system>-<processor>.tar.gz,
# or .zip for Windows, each with its SHA-256 checksum beside it; its hooks
# in packaging/cpack/ sign the staged Windows exe where the code-signing
# settings are set, make the archives reproducible, make the Debian
# package and the RPM, and write the SBOMs and build records. What they and every later
# step know of this build is in its manifest, build-manifest.json, which
# the generate step writes: the version, the platform's row of the table,
# the programs and their maps, the tools, and each release file the build
# makes with its kind.

# The documents beside the program, for Windows as CR LF texts.
set(documents README.md LICENSE CHANGELOG.md)
get_target_property(notices random-report RANDOM_REPORT_NOTICES)
get_target_property(manual random-report RANDOM_REPORT_MANUAL)
if(WIN32)
  random_report_windows_texts(documents ${documents})
  set(documents ${documents} ${notices})
  install(TARGETS random-report RUNTIME DESTINATION .)
  install(FILES ${documents} DESTINATION .)
else()
  list(TRANSFORM documents PREPEND ${PROJECT_SOURCE_DIR}/)
  list(APPEND documents ${notices})
  install(TARGETS random-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# For the test of the Windows texts.
set_property(TARGET random-report PROPERTY RANDOM_REPORT_DOCUMENTS ${documents})

set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
# CPack's own default, named here: include(CPack) leaves the variable as
# the source package's name.
set(package_stem ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_FILE_NAME ${package_stem})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(archive ${package_stem}.zip)
else()
  set(CPACK_GENERATOR TGZ)
  set(archive ${package_stem}.tar.gz)
endif()
set(archive_format ${CPACK_GENERATOR})
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack/source-date.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack/staged.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack/release-files.cmake)
set(CPACK_RANDOM_REPORT_MANIFEST ${PROJECT_BINARY_DIR}/build-manifest.json)
include(CPack)
# The source release is git archive of a commit, made by scripts/release.py,
# not a pack of whatever the source folder holds: CMake makes no
# package_source target without this file.
file(REMOVE ${CPACK_SOURCE_OUTPUT_CONFIG_FILE})

# The package step's tools, each optional: the summary says what a missing
# one leaves out.
find_program(DPKG_DEB_EXECUTABLE dpkg-deb)
find_program(DPKG_GENCONTROL_EXECUTABLE dpkg-gencontrol)
find_program(DPKG_GENBUILDINFO_EXECUTABLE dpkg-genbuildinfo)
find_program(TAR_EXECUTABLE tar)
find_program(GZIP_EXECUTABLE gzip)
find_program(ZIP_EXECUTABLE zip)
find_program(RPMBUILD_EXECUTABLE rpmbuild)
find_program(RPM2CPIO_EXECUTABLE rpm2cpio)

add_feature_info(fixed-form-archives "PYTHON3_EXECUTABLE;BASH_EXECUTABLE"
                 "archives packed again with their members in name order (packages python3, bash)")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Named by its architecture, which dpkg-architecture gives.
  set(package_arch ARCH)
  if(platform_debian_arch)
    set(package_arch ${platform_debian_arch})
  endif()
  add_feature_info(
    debian-package
    "PYTHON3_EXECUTABLE;BASH_EXECUTABLE;DPKG_ARCHITECTURE_EXECUTABLE;DPKG_DEB_EXECUTABLE;DPKG_GENCONTROL_EXECUTABLE;random_report_make_notices"
    "the Debian package, random-report_${PROJECT_VERSION}_${package_arch}.deb (packages dpkg, dpkg-dev)")
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND platform_rpm_arch)
  add_feature_info(
    rpm-package "PYTHON3_EXECUTABLE;BASH_EXECUTABLE;RPMBUILD_EXECUTABLE;RPM2CPIO_EXECUTABLE;random_report_make_notices"
    "the RPM, random-report-${PROJECT_VERSION}-1.${platform_rpm_arch}.rpm (package rpm)")
endif()
add_feature_info(sboms "PYTHON3_EXECUTABLE;random_report_make_notices"
                 "a CycloneDX and an SPDX SBOM beside each archive and package (packages python3, dpkg)")
add_feature_info(build-records "PYTHON3_EXECUTABLE;BASH_EXECUTABLE;DPKG_GENBUILDINFO_EXECUTABLE"
                 "a build record beside each archive and package (package dpkg-dev)")
