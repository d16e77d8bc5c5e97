# cmake -DLIST=<file> -P stage_headers.cmake
# Copies each header named in LIST (lines "source|destination") to its
# destination with its includes of the library's headers ("folder/name.h",
# "ulvex_version.h") in the installed form <ulvex/folder/name.h>. A
# destination whose text would not change is left alone, so that what
# includes it is not rebuilt.
file(STRINGS "${LIST}" pairs)
foreach(p IN LISTS pairs)
  string(REPLACE "|" ";" p "${p}")
  list(GET p 0 from)
  list(GET p 1 to)
  file(READ "${from}" text)
  string(REGEX REPLACE "#([ \t]*)include([ \t]*)\"([A-Za-z0-9_]+/[A-Za-z0-9_./]+|ulvex_version\\.h)\""
         "#\\1include\\2<ulvex/\\3>" text "${text}")
  set(old "")
  if(EXISTS "${to}")
    file(READ "${to}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${to}" "${text}")
  endif()
endforeach()
