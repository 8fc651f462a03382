# In the Windows cross build, find_package sees only the target's own
# libraries, and there is no mingw package of CLI11. CLI11 is header-only and
# portable, so its headers are copied from the build machine (only them: the
# build machine's other headers must stay out of a cross build) and offered
# to find_package(CLI11) as a package of their own.
find_path(VARNOCK_HOST_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include /usr/local/include
          NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT VARNOCK_HOST_CLI11_INCLUDE)
  message(FATAL_ERROR "CLI11's headers (CLI/CLI.hpp) are not on the build machine: "
                      "install libcli11-dev (scripts/setup.sh)")
endif()
set(host_cli11 ${CMAKE_BINARY_DIR}/host-cli11)
file(COPY ${VARNOCK_HOST_CLI11_INCLUDE}/CLI DESTINATION ${host_cli11}/include)
file(WRITE ${host_cli11}/CLI11Config.cmake
  "if(NOT TARGET CLI11::CLI11)\n"
  "  add_library(CLI11::CLI11 INTERFACE IMPORTED)\n"
  "  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${host_cli11}/include\")\n"
  "endif()\n")
set(CLI11_DIR ${host_cli11} CACHE PATH "CLI11's package folder" FORCE)
