# Finds every library the program stands on and gathers them in one
# interface target, kest::deps, so that later code only adds sources.
find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Widgets Network PrintSupport Concurrent Test Charts Pdf PdfWidgets Svg)
find_package(PostgreSQL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(pugixml REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Iconv)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)

# QScintilla for Qt 6 ships neither a CMake nor a pkg-config file.
find_path(QSCINTILLA_INCLUDE_DIR Qsci/qsciscintilla.h
  PATHS /usr/include/x86_64-linux-gnu/qt6 /usr/include/qt6 PATH_SUFFIXES "")
find_library(QSCINTILLA_LIBRARY NAMES qscintilla2_qt6)
if(NOT QSCINTILLA_INCLUDE_DIR OR NOT QSCINTILLA_LIBRARY)
  message(FATAL_ERROR "QScintilla for Qt 6 not found (libqscintilla2-qt6-dev)")
endif()
add_library(kest_qscintilla UNKNOWN IMPORTED)
set_target_properties(kest_qscintilla PROPERTIES
  IMPORTED_LOCATION "${QSCINTILLA_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${QSCINTILLA_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "Qt6::Widgets;Qt6::PrintSupport")

add_library(kest_deps INTERFACE)
add_library(kest::deps ALIAS kest_deps)
target_link_libraries(kest_deps INTERFACE
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::PrintSupport Qt6::Concurrent
  Qt6::Charts Qt6::Pdf Qt6::PdfWidgets Qt6::Svg
  PostgreSQL::PostgreSQL OpenSSL::SSL OpenSSL::Crypto pugixml::pugixml
  PkgConfig::LIBZIP PkgConfig::XLSXWRITER PkgConfig::FREEXL PkgConfig::QRENCODE PkgConfig::QPDF
  kest_qscintilla)
if(Iconv_FOUND AND NOT Iconv_IS_BUILT_IN)
  target_link_libraries(kest_deps INTERFACE Iconv::Iconv)
endif()
