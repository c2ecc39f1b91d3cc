# The Debian package, built by cpack from the install rules (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klivora-rizarozud)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Klivora)
set(CPACK_PACKAGE_CONTACT "Klivora <rizarozud@klivora.de>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray program that keeps the Klivora Surfbar running")
# Lines as they appear in the package's description (no semicolons: CMake
# would read them as list separators).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Klivora Rizarozud lives in the system tray and watches the user's Klivora"
  "Surfbar. Every 60 seconds it asks the Klivora restarter service over HTTPS"
  "whether the Surfbar stopped showing frames. When it has, the program ends the"
  "chosen browser (Firefox, Google Chrome, Microsoft Edge or any other) and"
  "starts it again on the Surfbar's address."
  ""
  "It counts checks and restarts, keeps the last 100 events, shows them in a"
  "small window and can start at login, hidden in the tray.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.klivora.de/rizarozud)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Linked libraries come from dpkg-shlibdeps. The rest is loaded or run at run
# time, out of its sight: the tray library (dlopen), pkill, xdg-open and the
# root certificates for the service's HTTPS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libayatana-appindicator3-1 | libappindicator3-1, procps, xdg-utils, ca-certificates")
# GNOME Shell shows tray icons only with this extension; a Recommends would
# pull GNOME Shell itself onto every other desktop.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS gnome-shell-extension-appindicator)

include(CPack)
