# Debian's hardening flags, as dpkg-buildflags gives them to packages built on this machine:
# stack protector, _FORTIFY_SOURCE, format-string checks, full RELRO with BIND_NOW. The build
# type keeps choosing optimisation and debug information (-g and -O are left out), and the
# file-name mapping for reproducible builds is left out too, so that object files and the
# compiler cache stay the same in every checkout. Not for the sanitizer and fuzzing builds
# (their runtimes replace the checked functions), and _FORTIFY_SOURCE only with optimisation.

if(NOT KVOX_HARDENING OR KVOX_SANITIZE OR KVOX_FUZZ)
  return()
endif()
find_program(KVOX_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KVOX_DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags not found: built without the hardening flags (./kvox installs dpkg-dev)")
  return()
endif()

function(kvox_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
            ${KVOX_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

kvox_buildflags(CPPFLAGS KVOX_HARDENING_CPPFLAGS)
kvox_buildflags(CXXFLAGS KVOX_HARDENING_CXXFLAGS)
kvox_buildflags(LDFLAGS KVOX_HARDENING_LDFLAGS)
set(KVOX_HARDENING_COMPILE ${KVOX_HARDENING_CPPFLAGS} ${KVOX_HARDENING_CXXFLAGS})
# _FORTIFY_SOURCE needs optimisation: only the optimised build types take the compile flags.
target_compile_options(kvox_flags INTERFACE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${KVOX_HARDENING_COMPILE}>")
target_link_options(kvox_flags INTERFACE ${KVOX_HARDENING_LDFLAGS})
message(STATUS "Hardening: ${KVOX_HARDENING_COMPILE} ${KVOX_HARDENING_LDFLAGS}")
