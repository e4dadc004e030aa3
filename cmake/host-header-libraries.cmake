# nlohmann-json for a cross build: it is header-only, so the build machine's Debian package serves
# any target. Its CMake package would put all of /usr/include on the target compiler's include
# path (and the build machine's C library headers with it), so only its own header folder is
# linked into the build folder and used from there.
#
# To add a library: one more entry `<target>|<folder under /usr/include>|<header in it>|<package>`.
set(host_header_libraries
    "nlohmann_json::nlohmann_json|nlohmann|json.hpp|nlohmann-json3-dev")
set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(entry IN LISTS host_header_libraries)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 target)
  list(GET fields 1 folder)
  list(GET fields 2 header)
  list(GET fields 3 package)
  find_path(host_${folder}_dir ${folder}/${header} PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT host_${folder}_dir)
    message(FATAL_ERROR "${folder}/${header} was not found in /usr/include: install the Debian "
                        "package ${package} (tools/install-packages does).")
  endif()
  file(CREATE_LINK ${host_${folder}_dir}/${folder} ${host_headers}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${host_headers})
endforeach()
