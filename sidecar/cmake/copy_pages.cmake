# Copies the built interface next to the program, where remote access serves it from; nothing
# to do before the interface is built.
if(NOT EXISTS "${SOURCE}/index.html")
  return()
endif()
file(REMOVE_RECURSE "${DESTINATION}")
file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
