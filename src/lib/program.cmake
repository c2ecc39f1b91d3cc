# The program: entry point and tray on top of the GTK/WebKit shell.
add_executable(klivora-rizarozud main.cpp tray.cpp)
target_link_libraries(klivora-rizarozud PRIVATE kr_app kr_shell ${CMAKE_DL_LIBS})
