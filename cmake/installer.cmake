# Windows build only (included by the top-level CMakeLists.txt).

# The Windows installer, HALDOAgentSetup.exe, made from installer/agent.nsi with NSIS's makensis.
find_program(HALDO_MAKENSIS makensis)
if(HALDO_MAKENSIS)
  set(haldo_setup ${CMAKE_BINARY_DIR}/HALDOAgentSetup.exe)
  add_custom_command(
    OUTPUT ${haldo_setup}
    COMMAND ${HALDO_MAKENSIS} -V2 -DAGENT_EXE=$<TARGET_FILE:agent> -DOUTFILE=${haldo_setup}
            ${CMAKE_SOURCE_DIR}/installer/agent.nsi
    DEPENDS agent ${CMAKE_SOURCE_DIR}/installer/agent.nsi
    COMMENT "Building the Windows installer HALDOAgentSetup.exe"
    VERBATIM)
  add_custom_target(installer ALL DEPENDS ${haldo_setup})
else()
  message(WARNING "makensis not found: the Windows installer is not built (Debian package nsis)")
endif()

# The stand-in service the service wrapper's tests install and drive. It sits beside
# platform_tests.exe, where those tests look for it.
if(BUILD_TESTING AND TARGET platform_tests)
  add_executable(service_probe ${CMAKE_SOURCE_DIR}/tests/platform/windows/service_probe/service_probe.cpp)
  target_link_libraries(service_probe PRIVATE haldo_core)
  set_target_properties(service_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(platform_tests service_probe)
endif()
