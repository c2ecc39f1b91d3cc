add_library(kr_app STATIC dispatcher.cpp arguments.cpp autostart.cpp commands.cpp)
target_include_directories(kr_app PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kr_app PUBLIC kr_common kr_config kr_stats kr_api kr_monitor kr_asio
                      nlohmann_json::nlohmann_json)
