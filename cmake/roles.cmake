# One source tree, four builds ("roles"):
#   host     x86_64, GoogleTest, AddressSanitizer + UBSan; owns ctest and
#            drives the other three as sub-builds
#   aarch64  cross build: freestanding bootimage objects and the image,
#            glibc programs logs and consoleguard
#   fuzz     clang with libFuzzer + ASan, fuzz targets only
#   bench    optimised host build without sanitizers, benchmarks only
set(QB_ROLE "host" CACHE STRING "host, aarch64, fuzz or bench")
set_property(CACHE QB_ROLE PROPERTY STRINGS host aarch64 fuzz bench)

set(QB_DEPS "${PROJECT_SOURCE_DIR}/.deps" CACHE PATH "unpacked arm64 packages (scripts/setup.sh)")

# Compile options for everything bootimage runs: no exceptions, no RTTI, no
# static constructors, no C++ runtime. In the aarch64 role also freestanding,
# position-independent, no libc, and no FP/SIMD registers (the raw path may run
# before anything enables them). Strict alignment too, since parts of the raw
# path run with the MMU off, where memory is device memory; a target whose code
# runs only on normal memory sets QB_UNALIGNED_OK to have unaligned accesses.
add_library(qb_boot_flags INTERFACE)
target_compile_options(qb_boot_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
  -fno-asynchronous-unwind-tables)
target_include_directories(qb_boot_flags INTERFACE "${PROJECT_SOURCE_DIR}/bootimage")
if(QB_ROLE STREQUAL "aarch64")
  target_compile_options(qb_boot_flags INTERFACE
    -ffreestanding -nostdlib -fpie -mgeneral-regs-only
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:QB_UNALIGNED_OK>>>:-mstrict-align>
    -fstack-protector-strong -fno-tree-loop-distribute-patterns
    -fno-unwind-tables -ffunction-sections -fdata-sections -O2
    -include "${PROJECT_SOURCE_DIR}/bootimage/lib/hidden.h"
    $<$<COMPILE_LANGUAGE:CXX>:-fno-use-cxa-atexit>)
  target_compile_definitions(qb_boot_flags INTERFACE QB_FREESTANDING=1)
endif()

# libfdt: Debian 13's libfdt-dev (1.7.2), unpacked by scripts/setup.sh for
# both architectures: the arm64 package for the image, the amd64 package for
# the host, fuzz and bench roles. Debian 12's 1.6.1 in the system paths loops
# for ever on some damaged trees; neither its library nor its headers are
# used. Static libraries throughout, with only the fdt headers on the include
# path, never the rest of a package's include tree.
set(QB_FDT_VERSION "1.7.2-2+b1")
if(QB_ROLE STREQUAL "aarch64")
  set(QB_FDT_ROOT "${QB_DEPS}/arm64/libfdt-${QB_FDT_VERSION}")
  set(QB_FDT_LIB "${QB_FDT_ROOT}/usr/lib/aarch64-linux-gnu/libfdt.a")
else()
  set(QB_FDT_ROOT "${QB_DEPS}/amd64/libfdt-${QB_FDT_VERSION}")
  set(QB_FDT_LIB "${QB_FDT_ROOT}/usr/lib/x86_64-linux-gnu/libfdt.a")
endif()
if(NOT EXISTS "${QB_FDT_LIB}")
  message(FATAL_ERROR "${QB_FDT_LIB} is missing: run scripts/setup.sh")
endif()
add_library(fdt STATIC IMPORTED GLOBAL)
set_target_properties(fdt PROPERTIES IMPORTED_LOCATION "${QB_FDT_LIB}")
set(QB_FDT_INCLUDE "${CMAKE_BINARY_DIR}/fdt-include")
file(MAKE_DIRECTORY "${QB_FDT_INCLUDE}")
foreach(h fdt.h libfdt.h libfdt_env.h)
  file(COPY "${QB_FDT_ROOT}/usr/include/${h}" DESTINATION "${QB_FDT_INCLUDE}")
endforeach()
target_include_directories(fdt INTERFACE "${QB_FDT_INCLUDE}")

if(QB_ROLE STREQUAL "host")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all -g -O1)
  add_link_options(-fsanitize=address,undefined)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  find_program(QB_DTC dtc REQUIRED)
elseif(QB_ROLE STREQUAL "fuzz")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -g -O1)
elseif(QB_ROLE STREQUAL "bench")
  add_compile_options(-O2 -g)
  find_package(benchmark REQUIRED)
endif()

# qb_dtb(<target> <out-var> file.dts...): compile device-tree sources with dtc
# at build time; <out-var> receives the list of .dtb paths.
function(qb_dtb target outvar)
  set(outs)
  foreach(src ${ARGN})
    get_filename_component(name "${src}" NAME_WE)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.dtb")
    add_custom_command(OUTPUT "${out}"
      COMMAND "${QB_DTC}" -q -I dts -O dtb -o "${out}" "${CMAKE_CURRENT_SOURCE_DIR}/${src}"
      DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${src}" VERBATIM)
    list(APPEND outs "${out}")
  endforeach()
  add_custom_target(${target} DEPENDS ${outs})
  set(${outvar} ${outs} PARENT_SCOPE)
endfunction()
