# The other half of the layering test: the include roots decide which modules
# a module reaches only while every include is looked up through them. A
# quoted include is first looked up beside the including file, so
# "../proposals/lock.h" from core/history would reach a module history does
# not build on, and so would any spelling with a ".." step or an absolute
# path. This check refuses those spellings, and computed includes, whose
# target it cannot read.
#
#   cmake -DFILES=<file>[;<file>...] -DROOTS=<folder>[;<folder>...] -P include_spelling.cmake
#
# ROOTS are scanned for C++ sources; FILES are checked as they are.
set(files ${FILES})
foreach(root ${ROOTS})
  file(GLOB_RECURSE found ${root}/*.h ${root}/*.hpp ${root}/*.cpp ${root}/*.cc ${root}/*.inc)
  list(APPEND files ${found})
endforeach()
if(NOT files)
  message(FATAL_ERROR "no sources to check in: ${ROOTS} ${FILES}")
endif()

set(refused 0)
foreach(path ${files})
  file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*(include|include_next|import)")
  foreach(line IN LISTS lines)
    set(why "")
    if(NOT line MATCHES "^[ \t]*#[ \t]*[a-z_]+[ \t]*([\"<])([^\">]*)[\">]")
      set(why "a computed include")
    else()
      set(target "${CMAKE_MATCH_2}")
      if(target MATCHES "(^|/)\\.\\.(/|$)")
        set(why "a \"..\" step climbs out of the module")
      elseif(target MATCHES "^/" OR target MATCHES "\\\\")
        set(why "an absolute or backslashed path")
      endif()
    endif()
    if(why)
      message("${path}: refused include: ${line}: ${why}")
      math(EXPR refused "${refused} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH files checked)
if(refused GREATER 0)
  message(FATAL_ERROR "${refused} include(s) bypass the module layering")
endif()
message("include spelling: ${checked} files checked, none bypasses the layering")
