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
  # The icon in the sizes the hicolor theme looks for, made from the icon file.
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  add_executable(kestivar_icon_to_png ${PROJECT_SOURCE_DIR}/tools/icons/IcoToPng.cpp)
  target_link_libraries(kestivar_icon_to_png PRIVATE Qt6::Gui)
  # A build step, not part of the program: never built with the sanitizers,
  # which would report on Qt's own uninstrumented image-scaling threads.
  target_compile_options(kestivar_icon_to_png PRIVATE -fno-sanitize=all)
  target_link_options(kestivar_icon_to_png PRIVATE -fno-sanitize=all)
  set(theme_dir ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor)
  set(theme_pngs)
  foreach(size ${KESTIVAR_ICON_SIZES})
    list(APPEND theme_pngs ${theme_dir}/${size}x${size}/apps/kestivar.png)
  endforeach()
  add_custom_command(OUTPUT ${theme_pngs}
    COMMAND kestivar_icon_to_png ${KESTIVAR_RESOURCE_DIR}/Kestivar.ico ${theme_dir} kestivar
            ${KESTIVAR_ICON_SIZES}
    DEPENDS kestivar_icon_to_png ${KESTIVAR_RESOURCE_DIR}/Kestivar.ico
    COMMENT "Making the theme icons" VERBATIM)
  add_custom_target(kestivar_theme_icons ALL DEPENDS ${theme_pngs})

  install(FILES ${KESTIVAR_RESOURCE_DIR}/kestivar.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size ${KESTIVAR_ICON_SIZES})
    install(FILES ${theme_dir}/${size}x${size}/apps/kestivar.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()

  # cpack: a Debian package installing under /usr.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kestivar)
  set(CPACK_PACKAGE_VENDOR "Oskerund")
  set(CPACK_PACKAGE_CONTACT "Oskerund <oskerund@example.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "MIDI forwarder that moves messages onto one chosen channel")
  set(CPACK_PACKAGE_DESCRIPTION
      "Kestivar passes MIDI from one input device to one output device (JACK or the ALSA
sequencer), moving every Note Off, Note On, Control Change, Program Change and
Channel Pressure message onto one chosen channel at once and dropping everything
else. It remembers the devices and the channel chosen.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  # The libraries the program links; Qt's platform plugins come with libqt6gui6.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The forms' face, or one of the same widths.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2 | fonts-liberation")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
  include(CPack)
endif()
