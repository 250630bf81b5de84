# cmake -DSOURCE_DIR=<tree> -DVERSION=<version> -DOUTPUT=<file.cpp> -P build_info.cmake: writes the
# version and the tree's revision as constants: git's description of the tree, else the first line
# of REVISION at its root (which a release writes into its source archive), else "unknown". Run at
# every build; the file is only rewritten when its text changes, so an unchanged tree rebuilds
# nothing.
execute_process(
  COMMAND git -c safe.directory=* -C "${SOURCE_DIR}" describe --tags --always --dirty
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed ERROR_QUIET)
if((failed OR revision STREQUAL "") AND EXISTS "${SOURCE_DIR}/REVISION")
  file(STRINGS "${SOURCE_DIR}/REVISION" revision LIMIT_COUNT 1 LIMIT_INPUT 256)
  set(failed 0)
endif()
# It becomes a C++ string: only the characters of a revision's name.
if(failed OR NOT revision MATCHES "^[A-Za-z0-9._+-]+$")
  set(revision unknown)
endif()
set(text "namespace tavelin::build {\n\
extern const char kVersion[] = \"${VERSION}\";\n\
extern const char kRevision[] = \"${revision}\";\n\
}  // namespace tavelin::build\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT text STREQUAL old)
  file(WRITE "${OUTPUT}" "${text}")
endif()
