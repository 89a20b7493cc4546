# lumetta-probe in the install tree and the package: the program, its man page (from its --help),
# a systemd unit template for one domain and example alert rules for its alarm series.
install(TARGETS lumetta-probe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(probe_dir ${CMAKE_CURRENT_LIST_DIR})
set(page ${CMAKE_CURRENT_BINARY_DIR}/lumetta-probe.1)
add_custom_command(
  OUTPUT ${page}.gz
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:lumetta-probe> -DTEMPLATE=${probe_dir}/lumetta-probe.1.in
          -DOUTPUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
  COMMAND gzip -9nf ${page}
  DEPENDS lumetta-probe ${probe_dir}/lumetta-probe.1.in ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
  COMMENT "Man page lumetta-probe.1 from lumetta-probe --help"
  VERBATIM)
add_custom_target(lumetta-probe_man_page ALL DEPENDS ${page}.gz)
install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
