# Fails when the port components or the application include a header of the
# device layer's inside (layer/, jack/, alsa/, virtual/): above the layer only
# its public headers (platform/mmsystem/*.h, and sync/) are used.
file(GLOB_RECURSE sources ${SOURCE_DIR}/midi/*.cpp ${SOURCE_DIR}/midi/*.h
     ${SOURCE_DIR}/app/*.cpp ${SOURCE_DIR}/app/*.h)
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^#include \"platform/mmsystem/(layer|jack|alsa|virtual)/")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "inside headers of the device layer included above it:${found}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files above the device layer include only its public headers")
