# Install rules (cmake --install) and the Debian package (cpack). The program,
# its launcher, icons, entry for software centres, manual page and documents.
if(NOT TARGET klivora-rizarozud)
  return()
endif()
include(GNUInstallDirs)

set(KR_ICON_SIZES 48 64 128 256)
add_subdirectory(data)

set(data_src ${PROJECT_SOURCE_DIR}/data)
set(data_out ${PROJECT_BINARY_DIR}/data)
set(icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

install(TARGETS klivora-rizarozud RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS klivora-rizarozud-window klivora-rizarozud-fetch
  RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/klivora-rizarozud)
install(FILES ${data_src}/${KR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data_out}/${KR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${data_src}/icons/${KR_APP_ID}.svg DESTINATION ${icons}/scalable/apps)
install(FILES ${data_src}/icons/${KR_APP_ID}-symbolic.svg DESTINATION ${icons}/symbolic/apps)
foreach(size IN LISTS KR_ICON_SIZES)
  install(FILES ${data_out}/icons/${size}x${size}/${KR_APP_ID}.png
    DESTINATION ${icons}/${size}x${size}/apps)
endforeach()
if(KR_MAN_PAGES)
  list(GET KR_MAN_PAGES 0 english)
  list(GET KR_MAN_PAGES 1 german)
  install(FILES ${english} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${german} DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man1)
endif()
install(FILES ${data_out}/changelog.gz ${data_src}/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/klivora-rizarozud)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
