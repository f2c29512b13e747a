# The stored choices of the main window, over the registry class.
add_library(kestivar_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/SettingsStore.cpp)
target_include_directories(kestivar_settings PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestivar_settings PUBLIC kestivar_vcl_registry)
