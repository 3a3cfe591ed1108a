# `make install`: the executable, its desktop entry and its icon under the XDG
# data folders, so the desktop's launcher lists the application. Included from
# the top folder once every target exists.
include(GNUInstallDirs)

install(TARGETS vantorelle-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The PDF renderer module, found through the executable's run path, relative to
# where the executable is.
install(TARGETS vt_pdf_renderer LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/vantorelle-desktop")
file(RELATIVE_PATH vt_bin_to_modules "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}/vantorelle-desktop")
set_target_properties(vantorelle-desktop PROPERTIES INSTALL_RPATH "$ORIGIN/${vt_bin_to_modules}")
# The entry names the executable by its absolute path (~/.local/bin is not on
# every session's PATH), known only at install time: `cmake --install --prefix`.
install(CODE "
  set(VT_DISPLAY_NAME \"Vantorelle Desktop\")
  set(VT_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vantorelle-desktop\")
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/desktop/vantorelle-desktop.desktop.in\"
    \"${PROJECT_BINARY_DIR}/vantorelle-desktop.desktop\" @ONLY)
")
install(FILES "${PROJECT_BINARY_DIR}/vantorelle-desktop.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/app_icon.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
  RENAME vantorelle-desktop.svg)
