# Installing and packaging: both executables, a desktop entry and AppStream
# data for each language build, the hicolor icons, and the .deb via CPack.
include(GNUInstallDirs)

set(TAVRO_APP_ID io.github.tavroplayer.TavroPlayer)
set(TAVRO_ICON_SIZES 16 24 32 48 64 128 256)
set(tavro_packaging_src ${PROJECT_SOURCE_DIR}/packaging)
set(tavro_packaging_bin ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS tavro-player tavro-player-zh RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES
  ${tavro_packaging_src}/${TAVRO_APP_ID}.desktop
  ${tavro_packaging_src}/${TAVRO_APP_ID}.zh.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The file type of recordings, so "Open with" offers the player for them.
install(FILES ${tavro_packaging_src}/${TAVRO_APP_ID}.mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME ${TAVRO_APP_ID}.xml)
# A desktop reads the type from the prefix's database, which a plain install
# brings up to date here; the .deb's is updated by shared-mime-info's trigger,
# and a package must not ship the generated files.
install(CODE [[
  if(NOT DEFINED ENV{DESTDIR} AND NOT CMAKE_INSTALL_PREFIX MATCHES "/_CPack_Packages/")
    find_program(TAVRO_UPDATE_MIME update-mime-database)
    if(TAVRO_UPDATE_MIME)
      execute_process(COMMAND ${TAVRO_UPDATE_MIME} "${CMAKE_INSTALL_PREFIX}/share/mime")
    endif()
  endif()
]])

# The release date honours SOURCE_DATE_EPOCH, so rebuilt packages match.
string(TIMESTAMP TAVRO_RELEASE_DATE "%Y-%m-%d" UTC)
foreach(id ${TAVRO_APP_ID} ${TAVRO_APP_ID}.zh)
  configure_file(${tavro_packaging_src}/${id}.metainfo.xml
                 ${tavro_packaging_bin}/${id}.metainfo.xml @ONLY)
  install(FILES ${tavro_packaging_bin}/${id}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endforeach()

# The hicolor icons are the ones tools/art draws, committed in app/resources.
foreach(size ${TAVRO_ICON_SIZES})
  install(FILES ${PROJECT_SOURCE_DIR}/app/resources/icon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${TAVRO_APP_ID}.png)
endforeach()

include(${PROJECT_SOURCE_DIR}/cmake/Model.cmake)

# The .deb: `cpack -G DEB` in the build folder.
set(CPACK_PACKAGE_NAME tavro-player)
set(CPACK_PACKAGE_VENDOR "TavroPlayer developers")
set(CPACK_PACKAGE_CONTACT "TavroPlayer developers <maintainers@tavroplayer.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Player for the recordings of the Tavro camera box")
# Debian wants description lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "Opens a recording of the Tavro camera box, shows it frame by frame or plays\n"
  "it, saves pictures, cuts clips and sets the device's clock. Installs the\n"
  "English build (tavro-player) and the Chinese build (tavro-player-zh).")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY TavroPlayer)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The platform plugins are loaded at run time, so no library scan finds them.
# The Chinese build's Qt dialogs take their texts from qt6-translations-l10n.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins (>= 6.4), qt6-translations-l10n")
find_program(TAVRO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TAVRO_DPKG_SHLIBDEPS)
  # Adds the linked libraries with the versions the binaries need.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
         ", libjpeg62-turbo, libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4)")
endif()
# The Chinese build and the Chinese names need CJK glyphs; qt6-wayland runs it natively on Wayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-wayland")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/run/")
include(CPack)
