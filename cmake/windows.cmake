# The Windows program, its folder as the installer lays it out, and the NSIS installer.
# Beside the executable: the Qt DLLs and plugins, the MinGW runtime, Qt's Russian texts, the fallback font.
enable_language(RC)
# A GUI program: Explorer starts it without a console window behind it.
set_target_properties(ridozi-modbus-tool PROPERTIES WIN32_EXECUTABLE ON)
target_sources(ridozi-modbus-tool PRIVATE ${CMAKE_SOURCE_DIR}/packaging/windows/ridozi-modbus-tool.rc)

set(ridozi_qt_dir ${QT6_INSTALL_PREFIX})
set(ridozi_qt_dlls Core Gui Widgets SerialPort)
list(TRANSFORM ridozi_qt_dlls REPLACE "(.+)" "${ridozi_qt_dir}/bin/Qt6\\1.dll")

# The compiler's runtime, stripped: the debug sections make libstdc++ twelve times larger.
set(RIDOZI_MINGW_RUNTIME ${CMAKE_BINARY_DIR}/mingw-runtime)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    find_file(ridozi_runtime_${dll} ${dll} PATHS ${RIDOZI_MINGW_RUNTIME_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    if(NOT EXISTS ${RIDOZI_MINGW_RUNTIME}/${dll})
        file(MAKE_DIRECTORY ${RIDOZI_MINGW_RUNTIME})
        execute_process(COMMAND ${CMAKE_STRIP} -o ${RIDOZI_MINGW_RUNTIME}/${dll} ${ridozi_runtime_${dll}}
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    list(APPEND ridozi_runtime_dlls ${RIDOZI_MINGW_RUNTIME}/${dll})
endforeach()

# Qt's Russian buttons and dialogs (Debian's qt6-translations-l10n; .qm files are the same on every system),
# and a font with the window's marks: Windows draws no colour emoji through GDI, and older systems and Wine
# have no emoji font at all.
find_file(RIDOZI_QTBASE_RU qtbase_ru.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_file(RIDOZI_FALLBACK_FONT Symbola_hint.ttf PATHS /usr/share/fonts/truetype/ancient-scripts
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# The build tree's programs and tests read the translations and plugins through a qt.conf beside them.
file(COPY ${RIDOZI_QTBASE_RU} DESTINATION ${CMAKE_BINARY_DIR}/translations)
file(COPY ${RIDOZI_FALLBACK_FONT} DESTINATION ${RIDOZI_BIN_DIR}/fonts)
set(ridozi_build_qt_conf "[Paths]\nPrefix = ${ridozi_qt_dir}\nTranslations = ${CMAKE_BINARY_DIR}/translations\n")
file(WRITE ${RIDOZI_BIN_DIR}/qt.conf "${ridozi_build_qt_conf}")
file(WRITE ${CMAKE_BINARY_DIR}/tests/qt.conf "${ridozi_build_qt_conf}")

install(FILES ${ridozi_qt_dlls} ${ridozi_runtime_dlls} packaging/windows/qt.conf DESTINATION .)
install(FILES ${ridozi_qt_dir}/plugins/platforms/qwindows.dll DESTINATION platforms)
install(FILES ${ridozi_qt_dir}/plugins/styles/qwindowsvistastyle.dll DESTINATION styles)
# PNG, the format of every icon, is built into Qt6Gui; the .ico reader serves icons a user style may name.
install(FILES ${ridozi_qt_dir}/plugins/imageformats/qico.dll DESTINATION imageformats)
install(FILES ${RIDOZI_QTBASE_RU} DESTINATION translations)
install(FILES ${RIDOZI_FALLBACK_FONT} DESTINATION fonts)
install(FILES packaging/windows/utils-readme.txt DESTINATION utils/windows RENAME README.txt)

set(CPACK_GENERATOR NSIS)
set(CPACK_SET_DESTDIR OFF)
unset(CPACK_INSTALL_PREFIX)
set(CPACK_PACKAGE_FILE_NAME ridozi-modbus-tool-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "RIDOZI Modbus Tool")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "RIDOZI Modbus Tool")
set(CPACK_NSIS_DISPLAY_NAME "RIDOZI Modbus Tool")
set(CPACK_NSIS_PACKAGE_NAME "RIDOZI Modbus Tool")
# A 64-bit installer: the default 32-bit one puts the program under "Program Files (x86)".
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON ${CMAKE_SOURCE_DIR}/packaging/windows/ridozi-modbus-tool.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_SOURCE_DIR}/packaging/windows/ridozi-modbus-tool.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME ridozi-modbus-tool.exe)
# The Start-menu entry.
set(CPACK_PACKAGE_EXECUTABLES ridozi-modbus-tool "RIDOZI Modbus Tool")
