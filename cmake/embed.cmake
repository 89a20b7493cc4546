# lumetta_embed_file(TARGET FILE SYMBOL NAMESPACE)
# Embeds a binary file as `inline constexpr unsigned char SYMBOL[]` plus `SYMBOL_size` in a generated
# header "SYMBOL.hpp"; TARGET is an INTERFACE library whose include path holds it.
function(lumetta_embed_file target file symbol namespace)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: run scripts/setup")
  endif()
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/${target}_gen)
  set(out ${outdir}/${symbol}.hpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -DNAMESPACE=${namespace}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  add_custom_target(${target}_gen DEPENDS ${out})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_gen)
  target_include_directories(${target} INTERFACE ${outdir})
endfunction()
