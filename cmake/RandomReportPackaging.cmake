# What a release ships, and how it is packed.
#
# The install rules are the one statement of a release's layout: the
# archives are what they install, and the Debian package is made from the
# tar.gz. CPack packs random-report-<version>-<system>-<processor>.tar.gz,
# or .zip for Windows, each with its SHA-256 checksum beside it; its hooks
# in packaging/cpack/ sign the staged Windows exe where the code-signing
# settings are set, make the archives reproducible, make the Debian
# package and write the SBOMs and build records. What they and every later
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
add_feature_info(sboms "PYTHON3_EXECUTABLE;random_report_make_notices"
                 "a CycloneDX and an SPDX SBOM beside each archive and package (packages python3, dpkg)")
add_feature_info(build-records "PYTHON3_EXECUTABLE;BASH_EXECUTABLE;DPKG_GENBUILDINFO_EXECUTABLE"
                 "a build record beside each archive and package (package dpkg-dev)")

# The program the Debian package ships: the dynamic one, where there is
# one, with its own map and notices.
set(debian_program random-report)
if(TARGET random-report-dynamic)
  set(debian_program random-report-dynamic)
endif()
# The tools that made the bytes, for the build records.
set(tools ${CMAKE_CXX_COMPILER} ${CMAKE_COMMAND} ${CMAKE_MAKE_PROGRAM} ${CMAKE_STRIP})
if(WIN32)
  list(APPEND tools ${CMAKE_RC_COMPILER} ${ZIP_EXECUTABLE})
  if(TARGET windows-readme)
    list(APPEND tools ${MANDOC_EXECUTABLE} ${COL_EXECUTABLE})
  endif()
else()
  list(APPEND tools ${TAR_EXECUTABLE} ${GZIP_EXECUTABLE})
endif()
# The flags that a user may give the build, as it was configured with them.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(build_flags)
foreach(variable IN ITEMS CMAKE_BUILD_TYPE CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_${build_type} CMAKE_EXE_LINKER_FLAGS
                          CMAKE_EXE_LINKER_FLAGS_${build_type} RANDOM_REPORT_HARDEN RANDOM_REPORT_STATIC)
  list(APPEND build_flags "${variable}=\"${${variable}}\"")
endforeach()
foreach(variable IN ITEMS CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  if(DEFINED ENV{${variable}})
    list(APPEND build_flags "${variable}=\"$ENV{${variable}}\"")
  endif()
endforeach()

# The release files that this build makes, each with its kind; the SBOMs,
# the build record and the exe's signature each name the file they
# describe. Those whose tools the build lacks are left out, as the summary
# says.
get_target_property(components random-report RANDOM_REPORT_COMPONENTS)
get_target_property(debian_components ${debian_program} RANDOM_REPORT_COMPONENTS)
set(release_files "{\"name\": \"${archive}\", \"kind\": \"archive\", \"format\": \"${archive_format}\"}")
set(described ${archive})
set(debian_package)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND PYTHON3_EXECUTABLE AND BASH_EXECUTABLE AND platform_debian_arch AND DPKG_DEB_EXECUTABLE
   AND DPKG_GENCONTROL_EXECUTABLE AND debian_components)
  set(debian_package random-report_${PROJECT_VERSION}_${platform_debian_arch}.deb)
  list(APPEND release_files
       "{\"name\": \"${debian_package}\", \"kind\": \"debian-package\", \"made_from\": \"${archive}\"}")
  list(APPEND described ${debian_package})
endif()
# Made where the exe is signed as it is packed (packaging/cpack/staged.cmake).
if(WIN32)
  list(APPEND release_files
       "{\"name\": \"${package_stem}.exe.sig\", \"kind\": \"authenticode-signature\", \"describes\": \"${archive}\"}")
endif()
foreach(file IN LISTS described)
  if(components)
    list(APPEND release_files "{\"name\": \"${file}.cdx.json\", \"kind\": \"sbom-cyclonedx\", \"describes\": \"${file}\"}"
         "{\"name\": \"${file}.spdx.json\", \"kind\": \"sbom-spdx\", \"describes\": \"${file}\"}")
  endif()
  if(PYTHON3_EXECUTABLE AND BASH_EXECUTABLE AND DPKG_GENBUILDINFO_EXECUTABLE)
    string(REGEX REPLACE "\\.(tar\\.gz|zip|deb)$" "" stem "${file}")
    list(APPEND release_files "{\"name\": \"${stem}.buildinfo\", \"kind\": \"build-record\", \"describes\": \"${file}\"}")
  endif()
endforeach()

# random_report_json_string(VARIABLE TEXT): TEXT as a JSON string.
function(random_report_json_string variable text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${variable} "\"${text}\"" PARENT_SCOPE)
endfunction()
# random_report_json_list(VARIABLE ITEM...): the items as a JSON list of
# strings.
function(random_report_json_list variable)
  set(items)
  foreach(item IN LISTS ARGN)
    random_report_json_string(item "${item}")
    list(APPEND items "${item}")
  endforeach()
  list(JOIN items ", " items)
  set(${variable} "[${items}]" PARENT_SCOPE)
endfunction()
random_report_json_list(oldest_cpus ${platform_oldest_cpus})
random_report_json_list(machines ${platform_machines})
random_report_json_list(tools ${tools})
random_report_json_list(build_flags ${build_flags})
list(JOIN release_files ",\n    " release_files)
# Strings that the configure step knows are given as JSON strings; the
# programs' paths are the build's own, under its binary directory.
random_report_json_string(description "${PROJECT_DESCRIPTION}")
random_report_json_string(source_dir "${PROJECT_SOURCE_DIR}")
random_report_json_string(build_dir "${PROJECT_BINARY_DIR}")
random_report_json_string(runs_on "${platform_runs_on}")
set(manifest
    "{
  \"version\": \"${PROJECT_VERSION}\",
  \"description\": ${description},
  \"preset\": \"${RANDOM_REPORT_PRESET}\",
  \"source_dir\": ${source_dir},
  \"build_dir\": ${build_dir},
  \"platform\": {
    \"preset\": \"${platform_preset}\",
    \"triplet\": \"${platform_triplet}\",
    \"system\": \"${CMAKE_SYSTEM_NAME}\",
    \"processor\": \"${CMAKE_SYSTEM_PROCESSOR}\",
    \"debian_arch\": \"${platform_debian_arch}\",
    \"oldest_cpus\": ${oldest_cpus},
    \"runs_on\": ${runs_on},
    \"machines\": ${machines}
  },
  \"program\": {
    \"file\": \"$<TARGET_FILE:random-report>\",
    \"map\": \"$<TARGET_GENEX_EVAL:random-report,$<TARGET_PROPERTY:random-report,RANDOM_REPORT_MAP>>\",
    \"components\": \"${components}\"
  },
  \"debian_program\": {
    \"file\": \"$<TARGET_FILE:${debian_program}>\",
    \"linking\": \"$<IF:$<TARGET_EXISTS:random-report-dynamic>,dynamic,static>\",
    \"map\": \"$<TARGET_GENEX_EVAL:${debian_program},$<TARGET_PROPERTY:${debian_program},RANDOM_REPORT_MAP>>\",
    \"notices\": \"$<TARGET_PROPERTY:${debian_program},RANDOM_REPORT_NOTICES>\",
    \"components\": \"${debian_components}\"
  },
  \"tools\": {
    \"python3\": \"${PYTHON3_EXECUTABLE}\",
    \"strip\": \"${CMAKE_STRIP}\",
    \"cmake\": \"${CMAKE_COMMAND}\",
    \"bash\": \"${BASH_EXECUTABLE}\",
    \"dpkg_deb\": \"${DPKG_DEB_EXECUTABLE}\",
    \"dpkg_gencontrol\": \"${DPKG_GENCONTROL_EXECUTABLE}\",
    \"dpkg_genbuildinfo\": \"${DPKG_GENBUILDINFO_EXECUTABLE}\"
  },
  \"build_tools\": ${tools},
  \"build_flags\": ${build_flags},
  \"files\": [
    ${release_files}
  ]
}
")
file(GENERATE OUTPUT ${CPACK_RANDOM_REPORT_MANIFEST} CONTENT "${manifest}")
