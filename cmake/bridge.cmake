# The bridge script is one text joined at configure time from one file per
# section. Each section runs inside its own guard. The maker's domain is
# substituted per flavour (the @VAMRO_BS_MAKER_DOMAIN@ token) by
# vamro_settings_flavour, so the script never carries a second copy of it.
function(vamro_join_bridge output header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header} ${ARGN})
  file(READ ${header} text)
  foreach(section ${ARGN})
    file(READ ${section} body)
    get_filename_component(name ${section} NAME)
    string(APPEND text "\n// ---- ${name}\n;(function () {\ntry {\n${body}\n} catch (e) {\n  try { console.error('vamro bridge section ${name}: ' + e); } catch (ignored) {}\n}\n})();\n")
  endforeach()
  file(WRITE ${output}.tmp "${text}")
  configure_file(${output}.tmp ${output} COPYONLY)
endfunction()
