# Linux: the headless platform as a shared library (the stand-in for the window system, shared
# by the module and its hosts), the module as a loadable shared object, and a static core for
# the unit tests.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set_target_properties(pellora_core_obj PROPERTIES CXX_VISIBILITY_PRESET hidden
  POSITION_INDEPENDENT_CODE ON)
target_compile_options(pellora_core_obj PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)

file(GLOB headless_sources CONFIGURE_DEPENDS src/platform/headless/*.cpp)
find_package(PNG REQUIRED)
find_package(Threads REQUIRED)
add_library(pellora_headless SHARED ${headless_sources})
target_include_directories(pellora_headless PUBLIC src)
target_link_libraries(pellora_headless PUBLIC PNG::PNG Threads::Threads ${CMAKE_DL_LIBS})

add_library(pellora_core STATIC $<TARGET_OBJECTS:pellora_core_obj>)
target_include_directories(pellora_core PUBLIC src)
target_link_libraries(pellora_core PUBLIC pellora_headless)

# pellora.so: what a host loads, as the DLL is loaded on Windows.
add_library(pellora_module MODULE $<TARGET_OBJECTS:pellora_core_obj> res/resources_headless.cpp)
target_include_directories(pellora_module PRIVATE src)
set_target_properties(pellora_module PROPERTIES
  PREFIX "" OUTPUT_NAME pellora CXX_VISIBILITY_PRESET hidden
  BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
target_link_libraries(pellora_module PRIVATE pellora_headless)
# Under the sanitizers the runtime lives in the loading executable.
if(NOT PELLORA_SANITIZE)
  target_link_options(pellora_module PRIVATE -Wl,--no-undefined)
endif()
