# What the window programs need beside them on Windows, where qtbase 6.4 has no windeployqt:
# Qt's DLLs, the plugins (the platform, the native style, the TLS backend, the picture formats a
# template may hold), Qt's Russian texts in a `translations` folder (src/translations looks there)
# and the MinGW runtime the Qt DLLs were built against (our own programs link it in). They are
# copied into the working folder at every build, so that build-windows/bin runs as it is, and
# installed into the prefix beside the programs (the stage of the installer, scripts/build-windows.sh).

set(BREATHLOG_QT_TRANSLATIONS_DIR /usr/share/qt6/translations CACHE PATH
    "Folder of Qt's .qm files (Debian qt6-translations-l10n; they are the same on every platform)")

set(qt_dlls "")
foreach(module Core Gui Widgets PrintSupport Network)
  list(APPEND qt_dlls $<TARGET_FILE:Qt6::${module}>)
endforeach()

# Plugins by folder; a plugin this Qt was built without is passed over.
set(plugin_folders platforms styles tls imageformats)
set(plugins_platforms QWindowsIntegrationPlugin)
set(plugins_styles QWindowsVistaStylePlugin)
set(plugins_tls QSchannelBackendPlugin)
set(plugins_imageformats QICOPlugin QJpegPlugin QGifPlugin)

set(runtime_dlls "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The MinGW runtime ${dll} was not found beside ${CMAKE_CXX_COMPILER}")
  endif()
  get_filename_component(path "${path}" REALPATH)
  list(APPEND runtime_dlls ${path})
endforeach()

set(translation ${BREATHLOG_QT_TRANSLATIONS_DIR}/qtbase_ru.qm)
if(NOT EXISTS ${translation})
  message(FATAL_ERROR "${translation} is missing (Debian package qt6-translations-l10n)")
endif()

set(copy_commands
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qt_dlls} ${runtime_dlls} ${BREATHLOG_WORK_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BREATHLOG_WORK_DIR}/translations
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${translation} ${BREATHLOG_WORK_DIR}/translations)
install(FILES ${qt_dlls} ${runtime_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${translation} DESTINATION ${CMAKE_INSTALL_BINDIR}/translations)
foreach(folder IN LISTS plugin_folders)
  set(files "")
  foreach(plugin IN LISTS plugins_${folder})
    if(TARGET Qt6::${plugin})
      list(APPEND files $<TARGET_FILE:Qt6::${plugin}>)
    elseif(folder STREQUAL "platforms")
      message(FATAL_ERROR "Qt's Windows platform plugin (Qt6::${plugin}) is missing")
    endif()
  endforeach()
  if(files)
    list(APPEND copy_commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${BREATHLOG_WORK_DIR}/${folder}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} ${BREATHLOG_WORK_DIR}/${folder})
    install(FILES ${files} DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder})
  endif()
endforeach()

add_custom_target(windows_runtime ALL ${copy_commands} COMMENT "" VERBATIM)
