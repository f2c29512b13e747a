# The registry class over the registry calls.
add_library(kestivar_vcl_registry STATIC ${CMAKE_CURRENT_LIST_DIR}/Registry.cpp)
target_include_directories(kestivar_vcl_registry PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestivar_vcl_registry PUBLIC kestivar_registry kestivar_vcl_core)
