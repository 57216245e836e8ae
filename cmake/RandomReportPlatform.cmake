# What every target of the project shares, and what the shipped programs
# add to it:
# - random_report_platform, linked by every target, the program, its tests
#   and the benchmark's baselines alike: a 64-bit time_t, no build path in
#   a binary, and the hardening or sanitizers the build asks for;
# - random_report_shipped, linked by the shipped programs alone (the
#   program and the benchmark's baselines): a static link, when asked for.
#
# random_report_shipped's property RANDOM_REPORT_POSITION_INDEPENDENT says
# whether a program linked with it is position-independent, so that ASLR
# moves it, with full RELRO: the hardening test checks that it is.
add_library(random_report_platform INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(random_report_platform INTERFACE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
endif()
if(MINGW)
  # MinGW's 32-bit default is msvcrt's 32-bit time, which ends in 2038.
  target_compile_definitions(random_report_platform INTERFACE __MINGW_USE_VC2005_COMPAT)
  # Windows XP (5.1) is the oldest system the executables are to start on;
  # no link time stamp, so that every build makes the same bytes.
  target_link_options(
    random_report_platform INTERFACE LINKER:--major-subsystem-version,5 LINKER:--minor-subsystem-version,1
    LINKER:--major-os-version,5 LINKER:--minor-os-version,1 LINKER:--no-insert-timestamp)
  if(CMAKE_CROSSCOMPILING)
    # Wine finds none of MinGW's runtime DLLs, so every program it runs,
    # the tests too, carries its runtime inside.
    target_link_options(random_report_platform INTERFACE -static)
  endif()
elseif(UNIX AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_definitions(random_report_platform INTERFACE _FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

# Whether the C library can start a static program at a random address:
# glibc can where it ships rcrt1.o.
set(static_pie OFF)
if(UNIX AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=rcrt1.o
    OUTPUT_VARIABLE rcrt1
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${rcrt1}" AND EXISTS "${rcrt1}")
    set(static_pie ON)
  endif()
endif()

set(position_independent OFF)
if(RANDOM_REPORT_HARDEN AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  if(MINGW)
    # MinGW-w64's headers check up to level 2. ASLR and DEP are the PE
    # linker's to ask for.
    target_compile_definitions(random_report_platform INTERFACE _FORTIFY_SOURCE=2)
    target_link_options(random_report_platform INTERFACE LINKER:--dynamicbase LINKER:--nxcompat)
  else()
    # After Debian's and the OpenSSF's hardening guides. Some compilers
    # define _FORTIFY_SOURCE themselves, at another level.
    target_compile_options(random_report_platform INTERFACE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3
                           -fstack-protector-strong -fstack-clash-protection)
    target_compile_definitions(random_report_platform INTERFACE _GLIBCXX_ASSERTIONS)
    # Control-flow protection costs nothing, though a static link keeps it
    # only where every object of the C library has it too.
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
      target_compile_options(random_report_platform INTERFACE -fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
      target_compile_options(random_report_platform INTERFACE -mbranch-protection=standard)
    endif()
    target_link_options(random_report_platform INTERFACE LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
    # Position-independent, so that ASLR moves every program; a static
    # program only where the C library allows it (static_pie).
    if(NOT RANDOM_REPORT_STATIC)
      include(CheckPIESupported)
      check_pie_supported()
    endif()
    set_property(TARGET random_report_platform PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
    if(static_pie OR NOT RANDOM_REPORT_STATIC)
      set(position_independent ON)
    endif()
  endif()
endif()

if(RANDOM_REPORT_SANITIZE)
  set(sanitizers -fsanitize=address,undefined)
  target_compile_options(random_report_platform INTERFACE ${sanitizers} -fno-sanitize-recover=all
                         -fno-omit-frame-pointer)
  target_link_options(random_report_platform INTERFACE ${sanitizers})
endif()

add_library(random_report_shipped INTERFACE)
target_link_libraries(random_report_shipped INTERFACE random_report_platform)
set_property(TARGET random_report_shipped PROPERTY RANDOM_REPORT_POSITION_INDEPENDENT ${position_independent})
if(RANDOM_REPORT_STATIC)
  if(MSVC)
    # Every object of one program needs the same runtime.
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    if(static_pie AND RANDOM_REPORT_HARDEN)
      set(static_link -static-pie)
    else()
      set(static_link -static)
    endif()
    # Dropping unused sections keeps the pages a run touches few.
    target_link_options(random_report_shipped INTERFACE ${static_link} LINKER:--gc-sections)
  endif()
endif()
