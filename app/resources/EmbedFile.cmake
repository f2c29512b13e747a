# Writes a C++ source that holds a file's bytes as an array.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P EmbedFile.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
       bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Made at build time from ${source}; do not edit.
#include <cstddef>
#include <cstdint>

extern const std::uint8_t ${NAME}[${size}];
extern const std::size_t ${NAME}Size;
const std::uint8_t ${NAME}[${size}] = {
    ${bytes}
};
const std::size_t ${NAME}Size = sizeof ${NAME};
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
