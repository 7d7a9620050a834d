# Run by cpack after it built the .deb: CPack lists every parent folder, /opt too, and dpkg would take /opt as the
# package's own (a warning on purge, or /opt removed when empty). The package keeps /opt/ridozi-modbus-tool only.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.deb$")
        execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deb-drop-dir-entry.sh ${package} ./opt/
                        RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "Could not take ./opt/ out of ${package}")
        endif()
    endif()
endforeach()
