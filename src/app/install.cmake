# `make install`: the executable, its desktop entry and its icon under the XDG
# data folders, so the desktop's launcher lists the application. Included from
# the top folder once every target exists.
include(GNUInstallDirs)

install(TARGETS vantorelle-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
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
