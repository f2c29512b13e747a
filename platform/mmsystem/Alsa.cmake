# The ALSA sequencer driver, built when alsa-lib is found.
if(KESTIVAR_WITH_ALSA)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(ALSA IMPORTED_TARGET GLOBAL alsa)
  endif()
  if(ALSA_FOUND)
    target_sources(kestivar_mmsystem PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/AlsaDriver.cpp
      ${CMAKE_CURRENT_LIST_DIR}/AlsaEvents.cpp)
    target_link_libraries(kestivar_mmsystem PUBLIC PkgConfig::ALSA)
    target_compile_definitions(kestivar_mmsystem PUBLIC KESTIVAR_WITH_ALSA)
  else()
    message(STATUS "alsa-lib not found: building without the ALSA sequencer driver")
  endif()
endif()
