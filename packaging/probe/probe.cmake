# What ships with lumetta-probe beside the program and its man page: example Prometheus alert rules
# for its alarm series and a scrape job, in the documentation's examples.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lumetta-probe-alerts.yml ${CMAKE_CURRENT_LIST_DIR}/prometheus-scrape.yml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/probe)
# The unit template runs the probe for one domain (the instance is its escaped path).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lumetta-probe@.service DESTINATION lib/systemd/system)
