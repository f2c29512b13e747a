# The window side of the component library, over Qt 6 Widgets.
if(KESTIVAR_WITH_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_library(kestivar_vcl_forms STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ComCtrls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Controls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ExtCtrls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Forms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Graphics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Menus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StdCtrls.cpp
  )
  target_link_libraries(kestivar_vcl_forms PUBLIC kestivar_vcl_core Qt6::Widgets)
endif()
