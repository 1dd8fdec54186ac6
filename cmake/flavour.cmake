# A flavour is one set of build settings compiled into one generated header.
# The release program and the test program link the same libraries and
# differ only in the settings object they carry.
function(vamro_settings_flavour name)
  cmake_parse_arguments(F "MOCK_CAPTURE_DEVICES;INSTALL_ANY_PORT;TEST_APP_PORT_FROM_ENV"
    "MAKER_DOMAIN;APP_HOST;SECOND_SITE_HOST;WEB_SERVICE_BASE;TRUSTED_CERT" "TRUSTED_HOSTS" ${ARGN})
  set(VAMRO_BS_MAKER_DOMAIN "${F_MAKER_DOMAIN}")
  set(VAMRO_BS_APP_HOST "${F_APP_HOST}")
  set(VAMRO_BS_SECOND_SITE_HOST "${F_SECOND_SITE_HOST}")
  set(VAMRO_BS_WEB_SERVICE_BASE "${F_WEB_SERVICE_BASE}")
  set(VAMRO_BS_TRUSTED_CERT "${F_TRUSTED_CERT}")
  list(JOIN F_TRUSTED_HOSTS " " VAMRO_BS_TRUSTED_HOSTS)
  if(F_MOCK_CAPTURE_DEVICES)
    set(VAMRO_BS_MOCK_CAPTURE_DEVICES 1)
  else()
    set(VAMRO_BS_MOCK_CAPTURE_DEVICES 0)
  endif()
  # The install section's address test: a port after the maker's domain only
  # where the fixture services need one.
  if(F_INSTALL_ANY_PORT)
    set(VAMRO_BS_INSTALL_ANY_PORT true)
  else()
    set(VAMRO_BS_INSTALL_ANY_PORT false)
  endif()
  # Only the test flavour: the port of the web service comes from the tests,
  # whose local server binds a port of its own choosing.
  if(F_TEST_APP_PORT_FROM_ENV)
    set(VAMRO_BS_TEST_APP_PORT_FROM_ENV 1)
  else()
    set(VAMRO_BS_TEST_APP_PORT_FROM_ENV 0)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/flavours/${name})
  configure_file(${PROJECT_SOURCE_DIR}/config/build_settings.h.in ${dir}/vamro_build_settings.h @ONLY)
  # The bridge script with this flavour's maker's domain in it.
  configure_file(${CMAKE_BINARY_DIR}/bridge.js.in ${dir}/bridge.js @ONLY)
  vamro_embed_text(${dir}/bridge.js vamro_bridge_js ${dir}/bridge_js.cpp)
  add_library(vamro_settings_${name} OBJECT ${PROJECT_SOURCE_DIR}/config/build_settings.cpp ${dir}/bridge_js.cpp)
  target_include_directories(vamro_settings_${name} PRIVATE ${dir})
  target_link_libraries(vamro_settings_${name} PRIVATE vamro_settings_api)
endfunction()

function(vamro_shell_executable target flavour)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/main/main.cpp $<TARGET_OBJECTS:vamro_settings_${flavour}>)
  target_link_libraries(${target} PRIVATE vamro_shell)
  # WebKit's pkg-config flags (through gmodule-2.0) export every symbol of
  # the program, for GtkBuilder's signal lookup, which the shell does not use:
  # the table of 1,100 exported names is 140 KiB more read in at every start.
  # A library item, so that it comes after those flags on the link line.
  target_link_libraries(${target} PRIVATE -Wl,--no-export-dynamic)
endfunction()
