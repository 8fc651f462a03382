# In the Windows cross build, find_package sees only the target's own
# libraries, and there are no mingw packages of CLI11 or nlohmann-json. Both
# are header-only and portable, so their headers are copied from the build
# machine (only them: the build machine's other headers must stay out of a
# cross build) and offered to find_package as a package of their own.
#
#   varnock_host_headers(PACKAGE TARGET HEADER DEBIAN_PACKAGE)
#
# finds HEADER (CLI/CLI.hpp) below /usr/include, copies its top folder (CLI)
# and points PACKAGE_DIR at a package that defines TARGET over the copy.
function(varnock_host_headers package target header debian)
  find_path(VARNOCK_HOST_${package}_INCLUDE ${header} PATHS /usr/include /usr/local/include
            NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT VARNOCK_HOST_${package}_INCLUDE)
    message(FATAL_ERROR "${package}'s headers (${header}) are not on the build machine: "
                        "install ${debian} (scripts/setup.sh)")
  endif()
  set(folder ${CMAKE_BINARY_DIR}/host-${package})
  string(REGEX REPLACE "/.*" "" top ${header})
  file(COPY ${VARNOCK_HOST_${package}_INCLUDE}/${top} DESTINATION ${folder}/include)
  file(WRITE ${folder}/${package}Config.cmake
    "if(NOT TARGET ${target})\n"
    "  add_library(${target} INTERFACE IMPORTED)\n"
    "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${folder}/include\")\n"
    "endif()\n")
  set(${package}_DIR ${folder} CACHE PATH "${package}'s package folder" FORCE)
endfunction()
