# The Debian package, built from a configured build with `cpack -G DEB` (scripts/package).
# Its runtime dependencies are derived from the program by dpkg-shlibdeps; only
# what the program loads by name at run time is recommended by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUORVANE_PROGRAM_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_CONTACT "Tarnwick <service@tarnwick.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "checks whether a shop's items are found by their full titles")
set(CPACK_PACKAGE_DESCRIPTION "Quorvane tells shop owners whether the Meilishuo goods search finds each of
their items by its full title or not. It checks one typed title, or a list
imported from text files again and again at the interval the user chooses,
and lives in the tray.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.tarnwick.com/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Chinese glyphs, and Qt's own dialog texts in Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n")

include(CPack)
