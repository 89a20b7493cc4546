# lumetta_add_shaders(TARGET HEADER NAMESPACE SOURCES...)
# Compiles GLSL 450 sources to SPIR-V 1.0 with glslangValidator at build time and embeds the words
# as constant arrays in a generated header: for "decode.frag" the header declares
#   inline constexpr uint32_t decode_frag_spv[] = {...};
# TARGET is an INTERFACE library whose include path holds the header.
find_program(GLSLANG_VALIDATOR glslangValidator)

function(lumetta_add_shaders target header namespace)
  if(NOT GLSLANG_VALIDATOR)
    message(FATAL_ERROR "glslangValidator not found: run scripts/setup (it installs glslang-tools)")
  endif()
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/${target}_gen)
  set(parts)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(fname ${src} NAME)
    string(REPLACE "." "_" var ${fname})
    set(part ${outdir}/${fname}.inc)
    add_custom_command(
      OUTPUT ${part}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
      COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.0 --quiet --vn ${var}_spv -o ${part} ${abs}
      DEPENDS ${abs}
      COMMENT "Compiling shader ${fname} to SPIR-V"
      VERBATIM)
    list(APPEND parts ${part})
  endforeach()
  set(out ${outdir}/${header})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNAMESPACE=${namespace} "-DPARTS=${parts}"
            -P ${PROJECT_SOURCE_DIR}/cmake/shader_header.cmake
    DEPENDS ${parts} ${PROJECT_SOURCE_DIR}/cmake/shader_header.cmake
    VERBATIM)
  add_custom_target(${target}_gen DEPENDS ${out})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_gen)
  target_include_directories(${target} INTERFACE ${outdir})
endfunction()
