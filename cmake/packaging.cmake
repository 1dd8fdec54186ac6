# What `cmake --install` puts in place, and the Debian package made of it
# (`cpack -G DEB` in the build directory).
set(VAMRO_ICON_NAME io.vamro.desktop.verdanello)
set(VAMRO_ICON_SIZES 16 24 32 48 64 128 256 512)

install(TARGETS vamro-verdanello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry names the program by its full path under the prefix that
# is installed to, which `cmake --install --prefix` may change after
# configuring: so it is written at install time.
install(CODE "
  set(VAMRO_ENTRY_TEMPLATE \"${PROJECT_SOURCE_DIR}/desktop-icons/vamro-verdanello.desktop.in\")
  set(VAMRO_ENTRY_WORK_DIR \"${CMAKE_CURRENT_BINARY_DIR}/desktop-entry\")
  set(VAMRO_ENTRY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(VAMRO_ENTRY_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(VAMRO_ENTRY_NAME \"${VAMRO_ICON_NAME}.desktop\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake\")")

# Every icon size is made from the one picture.
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(vamro-scale-icon ${PROJECT_SOURCE_DIR}/tools/scale_icon.cpp)
target_include_directories(vamro-scale-icon PRIVATE ${PROJECT_SOURCE_DIR}/webview)
target_link_libraries(vamro-scale-icon PRIVATE PkgConfig::PIXBUF)
set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(icon_files "")
foreach(size ${VAMRO_ICON_SIZES})
  list(APPEND icon_files ${icon_dir}/${size}.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
  COMMAND vamro-scale-icon ${PROJECT_SOURCE_DIR}/desktop-icons/icon.png ${icon_dir} ${VAMRO_ICON_SIZES}
  DEPENDS vamro-scale-icon ${PROJECT_SOURCE_DIR}/desktop-icons/icon.png
  COMMENT "Making the icon sizes")
add_custom_target(vamro-icons ALL DEPENDS ${icon_files})
# A build of the program alone (scripts/run.sh) can be installed too.
add_dependencies(vamro-verdanello vamro-icons)
foreach(size ${VAMRO_ICON_SIZES})
  install(FILES ${icon_dir}/${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${VAMRO_ICON_NAME}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vamro-verdanello)
set(CPACK_PACKAGE_VENDOR Vamro)
set(CPACK_PACKAGE_CONTACT Vamro)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vamro desktop standalone — verdanello")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Verdanello Companion panel of the Vamro platform in a window of its own.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_STRIP_FILES ON)
# Install with DESTDIR, so that the install-time prefix, which the desktop
# entry names, is the packaged one (/usr) and not the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened at run time, not linked, so the library scan misses it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88.1)")
# Programs the shell starts for some commands only: speech, opening
# downloaded installers, installing Debian packages; and the credential store
# of the shared sign-in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "speech-dispatcher, xdg-utils, pkexec, gnome-keyring | org.freedesktop.secrets")
# cpack's install into its staging directory rewrites this build directory's
# install manifest, the list by which a user removes their own install: the
# list is kept before and put back after.
set(manifest ${CMAKE_BINARY_DIR}/install_manifest.txt)
set(kept ${CMAKE_BINARY_DIR}/CMakeFiles/install_manifest.kept)
file(WRITE ${CMAKE_BINARY_DIR}/CMakeFiles/cpack_keep_manifest.cmake "
file(REMOVE \"${kept}\" \"${kept}.none\")
if(EXISTS \"${manifest}\")
  file(COPY_FILE \"${manifest}\" \"${kept}\")
else()
  file(TOUCH \"${kept}.none\")
endif()
")
file(WRITE ${CMAKE_BINARY_DIR}/CMakeFiles/cpack_restore_manifest.cmake "
if(EXISTS \"${kept}\")
  file(RENAME \"${kept}\" \"${manifest}\")
elseif(EXISTS \"${kept}.none\")
  file(REMOVE \"${manifest}\" \"${kept}.none\")
endif()
")
set(CPACK_INSTALL_SCRIPTS ${CMAKE_BINARY_DIR}/CMakeFiles/cpack_keep_manifest.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/CMakeFiles/cpack_restore_manifest.cmake)
include(CPack)
