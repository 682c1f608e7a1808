# vantrel_embed_file(<target> <file> <symbol>): builds the bytes of <file>
# into <target> as `const std::uint8_t vantrel::<symbol>[]` and
# `const std::size_t vantrel::<symbol>_size`. The source is regenerated
# whenever the file changes.
function(vantrel_embed_file target file symbol)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
  set(out ${CMAKE_BINARY_DIR}/generated/${symbol}.cpp)
  file(WRITE ${out}.new
    "// Generated from ${file} at configure time; do not edit.\n"
    "#include <cstddef>\n#include <cstdint>\n\n"
    "namespace vantrel {\n"
    "extern const std::uint8_t ${symbol}[];\n"
    "extern const std::size_t ${symbol}_size;\n"
    "alignas(16) const std::uint8_t ${symbol}[] = {\n  ${bytes}\n};\n"
    "const std::size_t ${symbol}_size = sizeof(${symbol});\n"
    "}  // namespace vantrel\n")
  configure_file(${out}.new ${out} COPYONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
