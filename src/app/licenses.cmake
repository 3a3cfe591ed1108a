# The licences sheet lists the third-party components the executable links,
# each with its licence notice: Debian's copyright file of the package, read at
# build time, else a text shipped in resources/licenses/. A component counts
# when one of our libraries or modules names it among its link libraries.

# id | title | web page | Debian packages (joined by ","; a package may be a
# glob, so a new soname version, libpoppler126 to libpoppler134, still finds
# its notice) | patterns matched against the link libraries
set(vt_license_components
  "qt|Qt|https://www.qt.io|libqt6core6,libqt6svg6|Qt6::"
  "asio|Asio|https://think-async.com/Asio/|libasio-dev|vt_asio"
  "poppler|Poppler|https://poppler.freedesktop.org|libpoppler[0-9]*|POPPLER"
  "libjpeg-turbo|libjpeg-turbo|https://libjpeg-turbo.org|libjpeg62-turbo|JPEG"
  "qrencode|libqrencode|https://fukuchi.org/works/qrencode/|libqrencode[0-9]*|QRENCODE"
  "sqlite|SQLite|https://www.sqlite.org|libsqlite3-[0-9]*|SQLITE3"
  "openssl|OpenSSL|https://www.openssl.org|libssl[0-9]*|OpenSSL::"
  "libzip|libzip|https://libzip.org|libzip[0-9]*|LIBZIP"
  "systemd|libsystemd|https://systemd.io|libsystemd[0-9]*|SYSTEMD"
  "x11|X11, XTest and RandR|https://www.x.org|libx11-6,libxtst6,libxrandr2|X11LIBS"
  "icu|ICU|https://icu.unicode.org|libicu[0-9]*|ICU::"
  "nlohmann-json|JSON for Modern C++|https://json.nlohmann.me|nlohmann-json3-dev|nlohmann_json"
  "sdbus-cpp|sdbus-c++|https://github.com/Kistler-Group/sdbus-cpp|libsdbus-c++[0-9]*|SDBUS")

set(vt_linked "")
foreach(lib vt_core vt_transport vt_presentation vt_pdf_renderer vt_connection vt_platform vt_app vt_guide)
  if(TARGET ${lib})
    get_target_property(libs ${lib} LINK_LIBRARIES)
    if(libs)
      string(APPEND vt_linked ";${libs}")
    endif()
  endif()
endforeach()

set(vt_license_dir "${CMAKE_CURRENT_BINARY_DIR}/licenses")
file(MAKE_DIRECTORY "${vt_license_dir}")
set(vt_license_index "")
set(vt_license_files "${vt_license_dir}/index.tsv")
foreach(entry IN LISTS vt_license_components)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 id)
  list(GET fields 1 title)
  list(GET fields 2 url)
  list(GET fields 3 packages)
  string(REPLACE "," ";" packages "${packages}")
  list(SUBLIST fields 4 -1 patterns)
  set(linked FALSE)
  foreach(pattern IN LISTS patterns)
    string(FIND "${vt_linked}" "${pattern}" at)
    if(NOT at EQUAL -1)
      set(linked TRUE)
    endif()
  endforeach()
  if(NOT linked)
    continue()
  endif()
  # Several packages' notices follow one another, each under its package's name.
  set(text "")
  list(LENGTH packages package_count)
  foreach(package IN LISTS packages)
    # The newest version when a glob finds several.
    file(GLOB sources LIST_DIRECTORIES false "/usr/share/doc/${package}/copyright")
    list(SORT sources COMPARE NATURAL ORDER DESCENDING)
    if(sources)
      list(GET sources 0 source)
      file(READ "${source}" notice)
      if(package_count GREATER 1)
        get_filename_component(found "${source}" DIRECTORY)
        get_filename_component(found "${found}" NAME)
        string(APPEND text "${found}\n\n")
      endif()
      string(APPEND text "${notice}\n")
    endif()
  endforeach()
  if(text STREQUAL "" AND EXISTS "${PROJECT_SOURCE_DIR}/resources/licenses/${id}.txt")
    file(READ "${PROJECT_SOURCE_DIR}/resources/licenses/${id}.txt" text)
  endif()
  if(text STREQUAL "")
    # Shipping a linked component without its notice is not an option.
    message(FATAL_ERROR "No licence text for ${title}, which the application links: install one of "
      "'${packages}' or add resources/licenses/${id}.txt")
  endif()
  # Written aside and copied only when changed, so the resources are not rebuilt each time.
  file(WRITE "${vt_license_dir}/${id}.txt.new" "${text}")
  configure_file("${vt_license_dir}/${id}.txt.new" "${vt_license_dir}/${id}.txt" COPYONLY)
  string(APPEND vt_license_index "${id}\t${title}\t${url}\n")
  list(APPEND vt_license_files "${vt_license_dir}/${id}.txt")
endforeach()
file(WRITE "${vt_license_dir}/index.tsv.new" "${vt_license_index}")
configure_file("${vt_license_dir}/index.tsv.new" "${vt_license_dir}/index.tsv" COPYONLY)

qt_add_resources(vt_app vt_app_licenses
  PREFIX "/licenses"
  BASE "${vt_license_dir}"
  FILES ${vt_license_files})
