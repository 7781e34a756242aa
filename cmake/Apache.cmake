# SPDX-License-Identifier: Apache-2.0
# Locates the Apache httpd 2.4 and APR development files through apxs and
# builds mod_vl.so: a thin frame (module/mod_vl.cpp) over a static core.
find_program(APXS apxs REQUIRED)
execute_process(COMMAND ${APXS} -q INCLUDEDIR OUTPUT_VARIABLE APACHE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${APXS} -q APR_INCLUDEDIR OUTPUT_VARIABLE APR_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${APXS} -q APU_INCLUDEDIR OUTPUT_VARIABLE APU_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${APXS} -q LIBEXECDIR OUTPUT_VARIABLE APACHE_MODULE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
find_library(APR_LIBRARY apr-1 REQUIRED)
find_library(APRUTIL_LIBRARY aprutil-1 REQUIRED)

add_library(apache_headers INTERFACE)
target_include_directories(apache_headers INTERFACE ${APACHE_INCLUDE_DIR} ${APR_INCLUDE_DIR} ${APU_INCLUDE_DIR})
target_compile_definitions(apache_headers INTERFACE LINUX _REENTRANT _GNU_SOURCE)

file(GLOB VL_CORE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/module/*.cpp ${CMAKE_SOURCE_DIR}/module/request/*.cpp)
list(REMOVE_ITEM VL_CORE_SOURCES ${CMAKE_SOURCE_DIR}/module/mod_vl.cpp)
add_library(vl_core STATIC ${VL_CORE_SOURCES})
target_include_directories(vl_core PUBLIC ${CMAKE_SOURCE_DIR}/module ${CMAKE_SOURCE_DIR}/include ${VL_GENERATED_DIR})
# PCRE2, the regex library httpd compiles patterns with, words why a
# configured pattern does not compile (httpd's own regerror does not).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(vl_core PUBLIC apache_headers PkgConfig::PCRE2)

# mod_vl.so names libzephyl.so.2 (the SONAME) as a dependency, so the loader
# brings the library in with the module and a configuration needs no
# LoadFile line; httpd's own functions resolve from the server process.
add_library(mod_vl MODULE ${CMAKE_SOURCE_DIR}/module/mod_vl.cpp)
target_link_libraries(mod_vl PRIVATE vl_core zephyl)
set_target_properties(mod_vl PROPERTIES PREFIX "" OUTPUT_NAME mod_vl)
