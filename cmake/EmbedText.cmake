# Writes OUT, a C++ source that defines the char array NAME in namespace NAMESPACE holding the text of
# IN, so that data the program needs is compiled in and no path has to be found at run time.
# Usage: cmake -DIN=file -DOUT=file.cpp -DNAMESPACE=ns -DNAME=identifier -P EmbedText.cmake
file(READ "${IN}" text)
get_filename_component(input_name "${IN}" NAME) # no absolute path in the output: it builds the same anywhere
string(FIND "${text}" ")embedded\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter )embedded\"")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated at build time from ${input_name}; edit that file, not this one.\n"
  "namespace ${NAMESPACE} {\n"
  "extern const char ${NAME}[];\n"
  "const char ${NAME}[] = R\"embedded(${text})embedded\";\n"
  "} // namespace ${NAMESPACE}\n")
# Only a changed text touches the output, so an unchanged list recompiles nothing.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
