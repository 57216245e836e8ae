# The build's manifest, build-manifest.json, which the generate step
# writes: what the build is and what it makes, for cpack's hooks, the
# packaging's scripts, the release and the checks, which read it rather
# than work it out again. It gives the version, the preset, the platform's
# row of cmake/platforms.tsv, the programs (the archives' and the RPMs',
# and the Debian package's) with their maps, notices and components, the
# tools that the build found (and no other), the flags the build was
# configured with, and each release file with its kind and the tools that
# make it: an SBOM, a build record or the exe's signature names the file it
# describes, a Debian package or an RPM the archive it is made from, an
# archive its form. A file of a kind whose tools the build lacks is not
# listed, as the summary says.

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

# random_report_json_object(VARIABLE [NAME TEXT]...): an object of strings.
# The pairs are counted rather than the list tested, since if() takes a
# value that ends in -NOTFOUND as false.
function(random_report_json_object variable)
  set(object "{}")
  list(LENGTH ARGN count)
  while(count GREATER 1)
    list(POP_FRONT ARGN name text)
    math(EXPR count "${count} - 2")
    random_report_json_string(text "${text}")
    string(JSON object SET "${object}" ${name} "${text}")
  endwhile()
  set(${variable} "${object}" PARENT_SCOPE)
endfunction()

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

set(manifest "{}")
# manifest_set(VALUE MEMBER...): MEMBER... of the manifest is VALUE, JSON.
function(manifest_set value)
  string(JSON manifest SET "${manifest}" ${ARGN} "${value}")
  set(manifest "${manifest}" PARENT_SCOPE)
endfunction()

random_report_json_object(
  json
  version "${PROJECT_VERSION}"
  description "${PROJECT_DESCRIPTION}"
  preset "${RANDOM_REPORT_PRESET}"
  source_dir "${PROJECT_SOURCE_DIR}"
  build_dir "${PROJECT_BINARY_DIR}")
set(manifest "${json}")

random_report_json_object(
  json
  preset "${platform_preset}"
  triplet "${platform_triplet}"
  system "${CMAKE_SYSTEM_NAME}"
  processor "${CMAKE_SYSTEM_PROCESSOR}"
  debian_arch "${platform_debian_arch}"
  rpm_arch "${platform_rpm_arch}"
  oci_platform "${platform_oci_platform}"
  runs_on "${platform_runs_on}")
manifest_set("${json}" platform)
random_report_json_list(json ${platform_oldest_cpus})
manifest_set("${json}" platform oldest_cpus)
random_report_json_list(json ${platform_machines})
manifest_set("${json}" platform machines)

# The programs, by what the generate step knows of them.
foreach(program IN ITEMS program=random-report debian_program=${debian_program})
  string(REPLACE "=" ";" program "${program}")
  list(GET program 0 member)
  list(GET program 1 target)
  random_report_json_object(
    json
    file "$<TARGET_FILE:${target}>"
    map "$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},RANDOM_REPORT_MAP>>"
    notices "$<TARGET_PROPERTY:${target},RANDOM_REPORT_NOTICES>"
    components "$<TARGET_PROPERTY:${target},RANDOM_REPORT_COMPONENTS>")
  manifest_set("${json}" ${member})
endforeach()
random_report_json_string(json "$<IF:$<TARGET_EXISTS:random-report-dynamic>,dynamic,static>")
manifest_set("${json}" debian_program linking)

# The tools that make the release files, those the build found and no
# other: a step finds here the tools it may run.
set(json "{}")
foreach(name IN LISTS release_tool_names)
  list(GET release_tool_${name} 0 found)
  if(${found})
    random_report_json_string(path "${${found}}")
    string(JSON json SET "${json}" ${name} "${path}")
  endif()
endforeach()
manifest_set("${json}" tools)
random_report_json_list(json ${tools})
manifest_set("${json}" build_tools)
random_report_json_list(json ${build_flags})
manifest_set("${json}" build_flags)

# The release files, each of a kind whose conditions held
# (cmake/RandomReportPackaging.cmake), with the tools that make it: those
# of its kind, and of the file it describes.
set(files)
# release_file(NAME KIND TOOLS [MEMBER TEXT]...): lists a release file;
# TOOLS is a list of names of the manifest's tools.
function(release_file name kind tools)
  random_report_json_object(json name "${name}" kind "${kind}" ${ARGN})
  random_report_json_list(tools ${tools})
  string(JSON json SET "${json}" tools "${tools}")
  list(APPEND files "${json}")
  set(files "${files}" PARENT_SCOPE)
endfunction()
# cpack packs the archive; the fixed form packs it again.
set(archive_tools)
set(archive_form cpack)
if(release_fixed_form_archives)
  set(archive_tools ${release_fixed_form_archives_tools})
  set(archive_form fixed)
endif()
release_file(${archive} archive "${archive_tools}" format ${archive_format} form ${archive_form})
# Each file that SBOMs and a build record describe, as FILE=STEM=TOOLS:
# STEM the name of its record, TOOLS the variable that lists the tools it
# is made with.
set(described ${archive}=${package_stem}=archive_tools)
if(release_debian_package)
  set(debian_stem random-report_${PROJECT_VERSION}_${platform_debian_arch})
  release_file(${debian_stem}.deb debian-package "${release_debian_package_tools}" made_from ${archive})
  list(APPEND described ${debian_stem}.deb=${debian_stem}=release_debian_package_tools)
endif()
if(release_rpm_package)
  set(rpm_stem random-report-${PROJECT_VERSION}-1.${platform_rpm_arch})
  release_file(${rpm_stem}.rpm rpm-package "${release_rpm_package_tools}" made_from ${archive})
  list(APPEND described ${rpm_stem}.rpm=${rpm_stem}=release_rpm_package_tools)
endif()
# Made where the exe is signed, as its zip is packed again in the fixed
# form, and only where the pack has the code-signing settings; so is the
# installer's, once it is made from that zip.
if(WIN32 AND release_fixed_form_archives)
  release_file(${package_stem}.exe.sig authenticode-signature "${release_fixed_form_archives_tools}" describes ${archive})
endif()
if(release_windows_installer)
  release_file(${package_stem}.msi windows-installer "${release_windows_installer_tools}" made_from ${archive})
  release_file(${package_stem}.msi.sig authenticode-signature "${release_windows_installer_tools}"
               describes ${package_stem}.msi)
  list(APPEND described ${package_stem}.msi=${package_stem}.msi=release_windows_installer_tools)
endif()
foreach(file IN LISTS described)
  string(REPLACE "=" ";" file "${file}")
  list(GET file 0 name)
  list(GET file 1 stem)
  list(GET file 2 made_with)
  if(release_sboms)
    set(tools ${release_sboms_tools} ${${made_with}})
    list(REMOVE_DUPLICATES tools)
    release_file(${name}.cdx.json sbom-cyclonedx "${tools}" describes ${name})
    release_file(${name}.spdx.json sbom-spdx "${tools}" describes ${name})
  endif()
  if(release_build_records)
    set(tools ${release_build_records_tools} ${${made_with}})
    list(REMOVE_DUPLICATES tools)
    release_file(${stem}.buildinfo build-record "${tools}" describes ${name})
  endif()
endforeach()
list(JOIN files ", " files)
manifest_set("[${files}]" files)

file(GENERATE OUTPUT ${CPACK_RANDOM_REPORT_MANIFEST} CONTENT "${manifest}\n")
