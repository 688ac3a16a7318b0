# Writes a C++ source holding every file of the site folder as constant bytes.
# Usage: cmake -DWEB_DIR=dir -DOUTPUT=file.cpp -P EmbedWebAssets.cmake
file(GLOB assets LIST_DIRECTORIES false RELATIVE ${WEB_DIR}
     ${WEB_DIR}/*.gif ${WEB_DIR}/*.GIF ${WEB_DIR}/*.jpg ${WEB_DIR}/*.JPG ${WEB_DIR}/*.png
     ${WEB_DIR}/*.css ${WEB_DIR}/*.js)
list(SORT assets)
set(arrays "")
set(table "")
set(index 0)
foreach(name IN LISTS assets)
  file(READ ${WEB_DIR}/${name} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char kAsset${index}[] = {\n${bytes}};\n")
  string(APPEND table "    {\"/${name}\", kAsset${index}, sizeof(kAsset${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from the site folder at build time.\n#include \"WebAssets.h\"\n\nnamespace {\n${arrays}}  // namespace\n\nconst WebAsset kWebAssets[] = {\n${table}    {nullptr, nullptr, 0},\n};\nconst size_t kWebAssetCount = ${index};\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
