# Every library of the stack, found once; targets below are linked by the folders that need them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(simdjson REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(OpenGL REQUIRED)
find_package(SDL2 REQUIRED)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_path(STB_INCLUDE_DIR stb_image.h PATHS /usr/include/stb REQUIRED)

add_library(veltra_deps_asio INTERFACE)
target_include_directories(veltra_deps_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(veltra_deps_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)

add_library(veltra_deps_httplib INTERFACE)
target_include_directories(veltra_deps_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_compile_definitions(veltra_deps_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(veltra_deps_httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

add_library(veltra_deps_stb INTERFACE)
target_include_directories(veltra_deps_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})

# Dear ImGui from Debian plus the SDL2 and OpenGL 3 backends shipped as sources beside it.
set(IMGUI_BACKENDS_DIR /usr/share/doc/libimgui-dev/examples/backends)
add_library(veltra_imgui_backends STATIC
  ${IMGUI_BACKENDS_DIR}/imgui_impl_sdl.cpp
  ${IMGUI_BACKENDS_DIR}/imgui_impl_opengl3.cpp)
target_include_directories(veltra_imgui_backends SYSTEM PUBLIC /usr/include/imgui/backends)
target_link_libraries(veltra_imgui_backends PUBLIC PkgConfig::IMGUI SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
target_compile_options(veltra_imgui_backends PRIVATE -w)
# The OpenGL loader fills its table of functions through an array member of a union that the
# struct beside it outgrows, which UBSan's bounds check stops on at start-up. It is not our code:
# the backends keep AddressSanitizer but not UBSan.
if(VELTRA_SANITIZE STREQUAL "address")
  target_compile_options(veltra_imgui_backends PRIVATE -fno-sanitize=undefined)
endif()
