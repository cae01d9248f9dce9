# Windows build only (included by the top-level CMakeLists.txt).

# One version number, the project's (CMakeLists.txt), goes into agent.exe's version resource, the
# setup's version resource and uninstall entry, and the MSI.
enable_language(RC)
configure_file(${CMAKE_SOURCE_DIR}/installer/version.rc.in ${CMAKE_BINARY_DIR}/version.rc @ONLY)
target_sources(agent PRIVATE ${CMAKE_BINARY_DIR}/version.rc)

# The Windows installer, HALDOAgentSetup.exe, made from installer/agent.nsi with NSIS's makensis.
find_program(HALDO_MAKENSIS makensis)
if(HALDO_MAKENSIS)
  set(haldo_setup ${CMAKE_BINARY_DIR}/HALDOAgentSetup.exe)
  add_custom_command(
    OUTPUT ${haldo_setup}
    COMMAND ${HALDO_MAKENSIS} -V2 -DAGENT_EXE=$<TARGET_FILE:agent> -DOUTFILE=${haldo_setup}
            -DVERSION=${PROJECT_VERSION} ${CMAKE_SOURCE_DIR}/installer/agent.nsi
    DEPENDS agent ${CMAKE_SOURCE_DIR}/installer/agent.nsi
    COMMENT "Building the Windows installer HALDOAgentSetup.exe"
    VERBATIM)
  add_custom_target(installer ALL DEPENDS ${haldo_setup})
else()
  message(WARNING "makensis not found: the Windows installer is not built (Debian package nsis)")
endif()

# The MSI package for managed deployment, HALDOAgent.msi, made from installer/agent.wxs with wixl.
find_program(HALDO_WIXL wixl)
find_program(HALDO_MSIBUILD msibuild)
if(HALDO_WIXL AND HALDO_MSIBUILD)
  set(haldo_msi ${CMAKE_BINARY_DIR}/HALDOAgent.msi)
  # wixl takes a file's Source relative to its working folder only, hence agent.exe's own folder.
  add_custom_command(
    OUTPUT ${haldo_msi}
    COMMAND ${HALDO_WIXL} --arch x64 -D AgentExe=$<TARGET_FILE_NAME:agent> -D Version=${PROJECT_VERSION}
            -o ${haldo_msi} ${CMAKE_SOURCE_DIR}/installer/agent.wxs
    # The event source's message file as an expandable string ("#%" in the Registry table), as the
    # install verb writes it: wixl has no such value type.
    COMMAND ${HALDO_MSIBUILD} ${haldo_msi} -q
            "UPDATE `Registry` SET `Value` = '#%%SystemRoot%\\System32\\EventCreate.exe' WHERE `Name` = 'EventMessageFile'"
    WORKING_DIRECTORY $<TARGET_FILE_DIR:agent>
    DEPENDS agent ${CMAKE_SOURCE_DIR}/installer/agent.wxs
    COMMENT "Building the MSI package HALDOAgent.msi"
    VERBATIM)
  add_custom_target(msi_package ALL DEPENDS ${haldo_msi})
else()
  message(WARNING "wixl or msibuild not found: HALDOAgent.msi is not built (Debian packages wixl, msitools)")
endif()

# The stand-in service the service wrapper's tests install and drive. It sits beside
# platform_tests.exe, where those tests look for it.
if(BUILD_TESTING AND TARGET platform_tests)
  add_executable(service_probe ${CMAKE_SOURCE_DIR}/tests/platform/windows/service_probe/service_probe.cpp)
  target_link_libraries(service_probe PRIVATE haldo_core)
  set_target_properties(service_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(platform_tests service_probe)
endif()
