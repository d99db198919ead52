# Read by cpack before it builds a package (CPACK_PROJECT_CONFIG_FILE). CPack's
# archives take every file time from SOURCE_DATE_EPOCH and leave the gzip
# headers without one when it is set, so the same tree gives the same package.
# The builder's value wins; else the last commit's time; else, in a tree that
# is not a git checkout (an unpacked release, say), the date of the
# changelog's entry, as Debian's own package builds take it.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
set(origin "set by the builder")
if(epoch STREQUAL "")
  if(EXISTS "${CPACK_KA720_SOURCE_DIR}/.git")
    execute_process(COMMAND git -C "${CPACK_KA720_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(origin "the last commit's time")
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_KA720_CHANGELOG}" -S Timestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(origin "the changelog's date")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH=\"${epoch}\" (${origin}) is not a count of seconds.")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
message(STATUS "The package's file times: SOURCE_DATE_EPOCH=${epoch}, ${origin}")
