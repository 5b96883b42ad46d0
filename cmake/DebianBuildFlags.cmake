# The compiler and linker flags Debian builds its packages with, as dpkg-buildflags gives them on the
# building release, with every hardening feature on (DEB_BUILD_MAINT_OPTIONS=hardening=+all): the stack
# protector, _FORTIFY_SOURCE, format-string checks, read-only relocations bound at start (-z relro -z now)
# and, where the release's dpkg adds them (Debian 13), stack-clash protection and control-flow protection.
# The flags come after CMake's own for the build type, so the release build keeps its -O2 -g; the source
# folder's path is mapped to "." (-ffile-prefix-map), so two builds from different folders give the same
# bytes. A DEB_BUILD_MAINT_OPTIONS or DEB_*FLAGS_APPEND in the environment is honoured as in a package build.
find_program(QUORVELLE_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QUORVELLE_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "QUORVELLE_DEBIAN_BUILDFLAGS needs dpkg-buildflags (package dpkg-dev)")
endif()

function(quorvelle_dpkg_buildflag name out)
  set(options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
  if(NOT options MATCHES "hardening=")
    string(APPEND options " hardening=+all")
  endif()
  string(STRIP "${options}" options)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${options}" ${QUORVELLE_DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

quorvelle_dpkg_buildflag(CPPFLAGS debian_cppflags)
quorvelle_dpkg_buildflag(CFLAGS debian_cflags)
quorvelle_dpkg_buildflag(CXXFLAGS debian_cxxflags)
quorvelle_dpkg_buildflag(LDFLAGS debian_ldflags)
# -g -O2 are the build type's already.
foreach(var debian_cflags debian_cxxflags)
  string(REGEX REPLACE "(^| )-(g|O2)( |$)" " " ${var} "${${var}}")
  string(REGEX REPLACE "(^| )-(g|O2)( |$)" " " ${var} "${${var}}")
  string(STRIP "${${var}}" ${var})
endforeach()
string(APPEND CMAKE_C_FLAGS " ${debian_cppflags} ${debian_cflags}")
string(APPEND CMAKE_CXX_FLAGS " ${debian_cppflags} ${debian_cxxflags}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${debian_ldflags}")
endforeach()
message(STATUS "Debian's build flags: ${debian_cppflags} ${debian_cxxflags} | ${debian_ldflags}")
