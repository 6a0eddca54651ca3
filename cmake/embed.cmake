# Files embedded at configure time into ${TOVIK_GENERATED}, each as one constant of a generated .inc file
# that the code including it defines nothing else in. Editing the input re-runs the configure step.

# tovik_embed_text(INPUT OUTPUT SYMBOL): the text of INPUT as `constexpr char SYMBOL[]`.
function(tovik_embed_text input output symbol)
  file(READ ${input} content)
  string(FIND "${content}" ")tovik_embed\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} holds the raw-string delimiter")
  endif()
  file(CONFIGURE OUTPUT ${output} CONTENT "constexpr char ${symbol}[] = R\"tovik_embed(@content@)tovik_embed\";\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()

# tovik_embed_bytes(INPUT OUTPUT SYMBOL): the bytes of INPUT as `constexpr unsigned char SYMBOL[]`.
function(tovik_embed_bytes input output symbol)
  file(READ ${input} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(CONFIGURE OUTPUT ${output} CONTENT "constexpr unsigned char ${symbol}[] = {@bytes@};\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
