# The native libraries every command family may use, as one interface target `varnok_deps`; the main build and
# the fuzz build both include this file, so a library added here reaches both.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(NATIVE_LIBS REQUIRED IMPORTED_TARGET
  sqlite3 libzip pugixml expat poppler-cpp libqpdf freetype2 libpng libjpeg freexl x11 xtst
  libsecret-1 libsodium libbrotlidec libbrotlienc zlib libseccomp)

# Linked only: their headers are included by their full names, so no compile flag changes for the rest.
pkg_check_modules(FONT_SUBSET REQUIRED harfbuzz-subset)
pkg_check_modules(FONT_LOOKUP REQUIRED fontconfig)

add_library(varnok_deps INTERFACE)
target_link_libraries(varnok_deps INTERFACE Boost::boost fmt::fmt nlohmann_json::nlohmann_json
  PkgConfig::NATIVE_LIBS ${FONT_SUBSET_LINK_LIBRARIES} ${FONT_LOOKUP_LINK_LIBRARIES}
  Threads::Threads)
target_compile_definitions(varnok_deps INTERFACE BOOST_ASIO_NO_DEPRECATED)
