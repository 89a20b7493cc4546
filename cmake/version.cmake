# lumetta_version: the project's version as a generated header, for the programs that print it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in ${PROJECT_BINARY_DIR}/generated/lumetta/version.hpp @ONLY)
add_library(lumetta_version INTERFACE)
target_include_directories(lumetta_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
