# Run by cpack after it builds a package (CPACK_POST_BUILD_SCRIPTS). CPack
# writes a .deb's members (debian-binary, control.tar.gz, data.tar.gz) as files
# under the builder's umask and puts their modes in the ar headers. dpkg
# ignores those modes, but they are bytes of the package: each becomes 100644,
# as dpkg-deb writes it.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  set(header 8) # past "!<arch>\n"
  while(header LESS size)
    # name 16, mtime 12, uid 6, gid 6, mode 8, size 10, "`\n"
    file(READ "${package}" fields OFFSET ${header} LIMIT 60)
    string(SUBSTRING "${fields}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT fields MATCHES "`\n$" OR NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${header}")
    endif()
    math(EXPR mode_at "${header} + 40")
    execute_process(COMMAND printf "%-8s" 100644
                    COMMAND dd "of=${package}" bs=1 seek=${mode_at} conv=notrunc status=none
                    RESULTS_VARIABLE written)
    if(NOT written STREQUAL "0;0")
      message(FATAL_ERROR "${package}: the mode of the member at byte ${header} is not written")
    endif()
    math(EXPR header "${header} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
