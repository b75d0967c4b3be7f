# tq_embed_file(<target> <qualified::name> <input> [BROTLI]): compiles <input>'s bytes into <target>
# as `extern const std::string_view <name>` in the given namespace.
function(tq_embed_file target qualified input)
  cmake_parse_arguments(EMBED "BROTLI" "" "" ${ARGN})
  string(REPLACE "::" "_" stem "${qualified}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(flags "")
  if(EMBED_BROTLI)
    set(flags --brotli)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND tq_embed ${qualified} ${input} ${output} ${flags}
    DEPENDS tq_embed ${input}
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
