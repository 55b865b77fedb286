# cmake -DSRC=<file> -DDST=<file> -P copy_if_absent.cmake
# Puts a default file in place only when none is there: a user's own file is never replaced.
if(NOT EXISTS "${DST}")
  get_filename_component(dir "${DST}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${SRC}" "${DST}")
endif()
