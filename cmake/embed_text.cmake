# cmake -DOUTPUT=out.cpp -DNAMESPACE=ns -DFILES="a.js;b.js" -P embed_text.cmake
# Writes a C++ source that holds each file's bytes as `const std::string_view ns::a_js`, so text
# that is code of another language stays in files of its own and is still part of the program.
foreach(var OUTPUT NAMESPACE FILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_text.cmake needs -D${var}=…")
  endif()
endforeach()

set(text "// Made by cmake/embed_text.cmake at build time; edit the files it names.\n")
string(APPEND text "#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  string(MAKE_C_IDENTIFIER "${name}" id)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 0)
    message(FATAL_ERROR "${file} is empty")
  endif()
  # Sixteen bytes a line keep the generated source readable in a debugger.
  set(bytes "")
  foreach(at RANGE 0 ${digits} 32)
    string(SUBSTRING "${hex}" ${at} 32 chunk)
    if(NOT chunk STREQUAL "")
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chunk "${chunk}")
      string(APPEND bytes "    ${chunk}\n")
    endif()
  endforeach()
  string(APPEND text "\n// ${name}\nextern const std::string_view ${id};\n"
                     "static constexpr char ${id}_bytes[] = {\n${bytes}};\n"
                     "const std::string_view ${id}(${id}_bytes, sizeof ${id}_bytes);\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")

file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
