# The program's resources (its icons and version block), its desktop entry
# and icon-theme pictures, the install rules and the Debian package.
include(GNUInstallDirs)

set(KESTIVAR_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/resources)
set(KESTIVAR_ICON_SIZES 16 22 24 32 48 64 128 256)
set_property(GLOBAL PROPERTY KESTIVAR_ICON_SIZES ${KESTIVAR_ICON_SIZES})

# The icon files as byte arrays.
set(kestivar_icon_sources)
foreach(pair "Kestivar.ico:kMainIcon" "Maker.ico:kMakerIcon")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 icon)
  list(GET pair 1 symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${KESTIVAR_RESOURCE_DIR}/${icon} -DOUTPUT=${out}
            -DNAME=${symbol} -P ${KESTIVAR_RESOURCE_DIR}/EmbedFile.cmake
    DEPENDS ${KESTIVAR_RESOURCE_DIR}/${icon} ${KESTIVAR_RESOURCE_DIR}/EmbedFile.cmake
    COMMENT "Embedding ${icon}" VERBATIM)
  list(APPEND kestivar_icon_sources ${out})
endforeach()

add_library(kestivar_resources STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ProgramResources.cpp ${kestivar_icon_sources})
target_include_directories(kestivar_resources PUBLIC ${PROJECT_SOURCE_DIR})

add_library(kestivar_version STATIC ${CMAKE_CURRENT_LIST_DIR}/VersionInfo.cpp)
target_include_directories(kestivar_version PUBLIC ${PROJECT_SOURCE_DIR})

# Draws the icons anew; the committed files are its output.
add_executable(kestivar_make_icons ${PROJECT_SOURCE_DIR}/tools/icons/MakeIcons.cpp)

if(TARGET kestivar)
  # The theme icons: the scalable one, and each PNG size drawn from it.
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(KESTIVAR_SVG_ICON ${KESTIVAR_RESOURCE_DIR}/kestivar.svg)
  set(theme_dir ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor)
  set(theme_pngs)
  foreach(size ${KESTIVAR_ICON_SIZES})
    set(png ${theme_dir}/${size}x${size}/apps/kestivar.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${theme_dir}/${size}x${size}/apps
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${KESTIVAR_SVG_ICON}
      DEPENDS ${KESTIVAR_SVG_ICON}
      COMMENT "Drawing the ${size}x${size} theme icon" VERBATIM)
    list(APPEND theme_pngs ${png})
  endforeach()
  add_custom_target(kestivar_theme_icons ALL DEPENDS ${theme_pngs})

  # The manual page and the changelog, compressed as Debian wants them:
  # best compression, no name or time stamp, so each build is the same.
  set(doc_dir ${CMAKE_CURRENT_BINARY_DIR}/doc)
  set(gzipped)
  foreach(pair "${PROJECT_SOURCE_DIR}/docs/kestivar.1:kestivar.1.gz"
               "${PROJECT_SOURCE_DIR}/packaging/debian/changelog:changelog.gz")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 input)
    list(GET pair 1 output)
    add_custom_command(OUTPUT ${doc_dir}/${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
      COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${input} ${doc_dir}/${output}
      DEPENDS ${input}
      COMMENT "Compressing ${output}" VERBATIM)
    list(APPEND gzipped ${doc_dir}/${output})
  endforeach()
  add_custom_target(kestivar_docs ALL DEPENDS ${gzipped})

  # The desktop entry and the metadata carry the program's reverse-DNS id.
  set(KESTIVAR_APP_ID io.github.kestivar.Kestivar)
  install(FILES ${KESTIVAR_RESOURCE_DIR}/${KESTIVAR_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${KESTIVAR_RESOURCE_DIR}/${KESTIVAR_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${KESTIVAR_SVG_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size ${KESTIVAR_ICON_SIZES})
    install(FILES ${theme_dir}/${size}x${size}/apps/kestivar.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${doc_dir}/kestivar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The user unit that runs it without a window; systemd reads user units
  # under both /usr/lib and /usr/local/lib. Not enabled by the install.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/kestivar.service
          DESTINATION lib/systemd/user)
  # PipeWire's JACK reads rules from share/pipewire/jack.conf.d (under /usr:
  # the package's place) and keeps the watching client out of its cycles.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/pipewire/kestivar.conf
          DESTINATION ${CMAKE_INSTALL_DATADIR}/pipewire/jack.conf.d)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${doc_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestivar)

  # cpack: a Debian package installing under /usr.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kestivar)
  set(CPACK_PACKAGE_VENDOR "Oskerund")
  set(CPACK_PACKAGE_CONTACT "Oskerund <oskerund@example.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "MIDI forwarder that moves messages onto one chosen channel")
  # Debian shows each line as it is: keep them within 79 characters.
  set(CPACK_PACKAGE_DESCRIPTION
      "Kestivar passes MIDI from one input device to one output device, through
JACK or the ALSA sequencer. Every Note Off, Note On, Control Change, Program
Change and Channel Pressure message is moved onto one chosen channel at once;
everything else is dropped. It remembers the devices and the channel chosen.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  # The libraries the program links; Qt's platform plugins come with libqt6gui6.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The forms' face, or one of the same widths; Qt's Wayland platform, so
  # the window opens on a Wayland desktop without XWayland.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2 | fonts-liberation, qt6-wayland")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
  include(CPack)
endif()
