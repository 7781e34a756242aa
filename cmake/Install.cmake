# SPDX-License-Identifier: Apache-2.0
# Install layout following Debian's conventions: the library with its SONAME
# under the (multiarch) library directory, header and pkg-config file for
# developers, mod_vl.so where Debian's Apache keeps modules, and the
# .load/.conf pair in mods-available so that `a2enmod vl` works.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(VL_APACHE_CONF_DIR "/etc/apache2" CACHE PATH "Apache configuration root (mods-available lives below it)")

install(TARGETS zephyl
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/include/zephyl.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
file(GLOB VL_DOCS ${CMAKE_SOURCE_DIR}/docs/*.md)
# Where the module package keeps its documentation, so vl.conf can name one path.
install(FILES ${VL_DOCS} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libapache2-mod-vl COMPONENT runtime)
file(GLOB VL_EXAMPLES ${CMAKE_SOURCE_DIR}/docs/examples/*.conf)
install(FILES ${VL_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libapache2-mod-vl/examples
        COMPONENT runtime)

# The generated files name installed paths, so they are written at install
# time: `cmake --install --prefix` may differ from the configured prefix.
set(VL_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(PC_LIBDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
  set(PC_INCLUDEDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/zephyl.pc.in\" \"${VL_PACKAGING_OUT}/zephyl.pc\" @ONLY)
" COMPONENT dev)
install(FILES ${VL_PACKAGING_OUT}/zephyl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

if(TARGET mod_vl)
  install(TARGETS mod_vl LIBRARY DESTINATION ${APACHE_MODULE_DIR} COMPONENT runtime)
  install(CODE "
    set(APACHE_MODULE_DIR \"${APACHE_MODULE_DIR}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/vl.load.in\" \"${VL_PACKAGING_OUT}/vl.load\" @ONLY)
  " COMPONENT runtime)
  install(FILES ${VL_PACKAGING_OUT}/vl.load ${CMAKE_SOURCE_DIR}/packaging/vl.conf
          DESTINATION ${VL_APACHE_CONF_DIR}/mods-available COMPONENT runtime)
  # vl/ holds the agent properties file that vl.conf names: it carries the
  # agent's password, and Apache reads it as root before dropping privileges.
  install(CODE "
    set(vl_dir \"\$ENV{DESTDIR}${VL_APACHE_CONF_DIR}/vl\")
    file(MAKE_DIRECTORY \"\${vl_dir}\")
    file(CHMOD \"\${vl_dir}\" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  " COMPONENT runtime)
endif()

# A direct install into the live system refreshes the loader cache, as a
# Debian package's trigger would; staged installs (DESTDIR) leave it alone.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(VL_LDCONFIG ldconfig PATHS /sbin /usr/sbin)
    if(VL_LDCONFIG)
      execute_process(COMMAND \${VL_LDCONFIG} RESULT_VARIABLE rc ERROR_QUIET)
    endif()
  endif()
" COMPONENT runtime)
