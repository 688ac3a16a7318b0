# Writes a C++ source holding the site folder's files as constant bytes: the files the site
# serves, and the page templates (templates/*.html) that only the program reads.
# Usage: cmake -DWEB_DIR=dir -DOUTPUT=file.cpp -P EmbedWebAssets.cmake
set(arrays "")
set(index 0)

# Appends one table named table_name, its entries named "<prefix><file>".
function(embed_files table_name prefix)
  set(files ${ARGN})
  list(SORT files)
  set(table "")
  set(count 0)
  foreach(name IN LISTS files)
    file(READ ${WEB_DIR}/${prefix}${name} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    string(APPEND arrays "const unsigned char kAsset${index}[] = {\n${bytes}};\n")
    string(APPEND table "    {\"${entry_prefix}${name}\", kAsset${index}, sizeof(kAsset${index})},\n")
    math(EXPR index "${index} + 1")
    math(EXPR count "${count} + 1")
  endforeach()
  set(arrays "${arrays}" PARENT_SCOPE)
  set(index ${index} PARENT_SCOPE)
  set(tables "${tables}const WebAsset ${table_name}[] = {\n${table}    {nullptr, nullptr, 0},\n};\nconst size_t ${table_name}Count = ${count};\n" PARENT_SCOPE)
endfunction()

file(GLOB assets LIST_DIRECTORIES false RELATIVE ${WEB_DIR}
     ${WEB_DIR}/*.gif ${WEB_DIR}/*.GIF ${WEB_DIR}/*.jpg ${WEB_DIR}/*.JPG ${WEB_DIR}/*.png
     ${WEB_DIR}/*.css ${WEB_DIR}/*.js)
file(GLOB templates LIST_DIRECTORIES false RELATIVE ${WEB_DIR}/templates ${WEB_DIR}/templates/*.html)

set(tables "")
set(entry_prefix "/")
embed_files(kWebAssets "" ${assets})
set(entry_prefix "")
embed_files(kPageTemplateFiles "templates/" ${templates})

file(WRITE ${OUTPUT}.tmp "// Generated from the site folder at build time.\n#include \"WebAssets.h\"\n\nnamespace {\n${arrays}}  // namespace\n\n${tables}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
