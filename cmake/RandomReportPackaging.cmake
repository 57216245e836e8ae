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

# The tools that make the release files beyond cpack's archive, each
# optional, as NAME=VARIABLE=PACKAGE: NAME is the tool's name in the
# manifest's tools (its program's, with _ for -), VARIABLE where the build
# found it, PACKAGE the Debian package that gives it. CMake and strip are
# the build's own; Python, bash, dpkg-query and dpkg-architecture are found
# before, for the notices and the platform's row.
find_program(DPKG_DEB_EXECUTABLE dpkg-deb)
find_program(DPKG_GENCONTROL_EXECUTABLE dpkg-gencontrol)
find_program(DPKG_GENBUILDINFO_EXECUTABLE dpkg-genbuildinfo)
find_program(RPMBUILD_EXECUTABLE rpmbuild)
find_program(RPM2CPIO_EXECUTABLE rpm2cpio)
find_program(WIXL_EXECUTABLE wixl)
find_program(MSIBUILD_EXECUTABLE msibuild)
find_program(MSIINFO_EXECUTABLE msiinfo)
find_program(MSIEXTRACT_EXECUTABLE msiextract)
# The zip's fixed form: unpacked, then packed again by name.
find_program(UNZIP_EXECUTABLE unzip)
find_program(ZIP_EXECUTABLE zip)
# python3-debian's deb822, which reads the control file and writes the
# build records: a module, found where the build machine's Debian python3
# imports it from, for a cross build too, rather than by starting Python
# at every configure.
find_file(PYTHON3_DEBIAN_MODULE debian/deb822.py PATHS /usr/lib/python3/dist-packages NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
# python3-olefile, which sets the Windows installer's summary: found so too.
find_file(PYTHON3_OLEFILE_MODULE olefile/olefile.py PATHS /usr/lib/python3/dist-packages NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
set(release_tools
    cmake=CMAKE_COMMAND=cmake
    strip=CMAKE_STRIP=binutils
    python3=PYTHON3_EXECUTABLE=python3
    python3_debian=PYTHON3_DEBIAN_MODULE=python3-debian
    bash=BASH_EXECUTABLE=bash
    dpkg_query=DPKG_QUERY_EXECUTABLE=dpkg
    dpkg_architecture=DPKG_ARCHITECTURE_EXECUTABLE=dpkg-dev
    dpkg_deb=DPKG_DEB_EXECUTABLE=dpkg
    dpkg_gencontrol=DPKG_GENCONTROL_EXECUTABLE=dpkg-dev
    dpkg_genbuildinfo=DPKG_GENBUILDINFO_EXECUTABLE=dpkg-dev
    rpmbuild=RPMBUILD_EXECUTABLE=rpm
    rpm2cpio=RPM2CPIO_EXECUTABLE=rpm2cpio
    wixl=WIXL_EXECUTABLE=wixl
    msibuild=MSIBUILD_EXECUTABLE=msitools
    msiinfo=MSIINFO_EXECUTABLE=msitools
    msiextract=MSIEXTRACT_EXECUTABLE=msitools
    unzip=UNZIP_EXECUTABLE=unzip
    zip=ZIP_EXECUTABLE=zip
    python3_olefile=PYTHON3_OLEFILE_MODULE=python3-olefile)
# release_tool_NAME: its VARIABLE and PACKAGE, a list; release_tool_names.
set(release_tool_names)
foreach(entry IN LISTS release_tools)
  string(REPLACE "=" ";" entry "${entry}")
  list(POP_FRONT entry name)
  list(APPEND release_tool_names ${name})
  set(release_tool_${name} ${entry})
endforeach()
# The archivers that cpack and the fixed form use.
find_program(TAR_EXECUTABLE tar)
find_program(GZIP_EXECUTABLE gzip)

# release_kind(FEATURE DESCRIPTION TOOLS NAME... [IF VARIABLE=WHAT...]): a
# kind of release file, the summary's feature FEATURE, which the build
# makes where each tool NAME of release_tools was found and each VARIABLE
# is true (WHAT says what it is, for the summary). Sets release_FEATURE (-
# as _) ON or OFF, and release_FEATURE_tools to the NAMEs, which the
# manifest hands on with each file of the kind. The summary says which
# packages give the tools, and what a build without them lacks, so that
# it says what each file needs. This is the one place where a kind's
# conditions are stated: the manifest lists a file where they hold.
function(release_kind feature description)
  cmake_parse_arguments(PARSE_ARGV 2 kind "" "" "TOOLS;IF")
  string(MAKE_C_IDENTIFIER "release_${feature}" variable)
  set(packages)
  set(lacking)
  foreach(tool IN LISTS kind_TOOLS)
    if(NOT tool IN_LIST release_tool_names)
      message(FATAL_ERROR "release_kind(${feature}): ${tool} is not one of release_tools")
    endif()
    list(GET release_tool_${tool} 0 found)
    list(GET release_tool_${tool} 1 package)
    list(APPEND packages ${package})
    if(NOT ${found})
      string(REPLACE "_" "-" program "${tool}")
      list(APPEND lacking ${program})
    endif()
  endforeach()
  foreach(condition IN LISTS kind_IF)
    string(REGEX MATCH "^([^=]+)=(.+)$" matched "${condition}")
    if(NOT ${CMAKE_MATCH_1})
      list(APPEND lacking "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(JOIN packages ", " packages)
  set(enabled ON)
  set(text "${description} (packages ${packages})")
  if(lacking)
    set(enabled OFF)
    list(JOIN lacking ", " lacking)
    string(APPEND text "; this build lacks ${lacking}")
  endif()
  add_feature_info(${feature} enabled "${text}")
  set(${variable} ${enabled} PARENT_SCOPE)
  set(${variable}_tools ${kind_TOOLS} PARENT_SCOPE)
endfunction()

# A sanitized build is for testing and never shipped: cpack packs its
# archive as it is, and it offers no other release file.
set(release_fixed_form_archives OFF)
set(release_debian_package OFF)
set(release_rpm_package OFF)
set(release_windows_installer OFF)
set(release_sboms OFF)
set(release_build_records OFF)
if(NOT RANDOM_REPORT_SANITIZE)
  set(fixed_form_tools python3)
  if(WIN32)
    list(APPEND fixed_form_tools unzip zip)
  endif()
  release_kind(fixed-form-archives "the archive packed again with its members in name order, ${archive}"
               TOOLS ${fixed_form_tools})
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Named by its architecture, which dpkg-architecture gives.
    set(package_arch ARCH)
    if(platform_debian_arch)
      set(package_arch ${platform_debian_arch})
    endif()
    release_kind(
      debian-package "the Debian package, random-report_${PROJECT_VERSION}_${package_arch}.deb"
      TOOLS python3 python3_debian dpkg_query dpkg_architecture dpkg_deb dpkg_gencontrol
      IF "random_report_make_notices=the notices" "platform_debian_arch=dpkg-architecture's name of ${platform_triplet}")
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND platform_rpm_arch)
    release_kind(rpm-package "the RPM, random-report-${PROJECT_VERSION}-1.${platform_rpm_arch}.rpm"
                 TOOLS python3 python3_debian dpkg_query rpmbuild rpm2cpio IF "random_report_make_notices=the notices")
  endif()
  if(WIN32)
    # Made from the zip packed again, whose exe is signed where the
    # release signs it.
    release_kind(
      windows-installer "the Windows installer, ${package_stem}.msi"
      TOOLS python3 python3_olefile wixl msibuild msiinfo msiextract
      IF "release_fixed_form_archives=the fixed form of the zip")
  endif()
  release_kind(sboms "a CycloneDX and an SPDX SBOM beside each archive and package" TOOLS python3 dpkg_query
               IF "random_report_make_notices=the notices")
  release_kind(build-records "a build record beside each archive and package" TOOLS python3 python3_debian
               dpkg_genbuildinfo)
endif()
