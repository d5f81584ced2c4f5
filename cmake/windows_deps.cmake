# What the Windows cross build needs from the build machine: nlohmann/json
# (header-only; its directory is copied alone, so that no other header of the
# build machine comes into the include path) and GoogleTest built from
# Debian's source package (googletest) with the cross compiler.
set(vorlix_json_src /usr/include/nlohmann)
if(NOT EXISTS ${vorlix_json_src}/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
set(vorlix_json_include ${CMAKE_BINARY_DIR}/third_party/include)
file(COPY ${vorlix_json_src} DESTINATION ${vorlix_json_include})
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${vorlix_json_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

if(VORLIX_TESTS)
  set(vorlix_gtest_src /usr/src/googletest)
  if(NOT EXISTS ${vorlix_gtest_src}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${vorlix_gtest_src}: install googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(${vorlix_gtest_src} ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own code is not held to the project's warning flags; it
  # defines the GTest:: names itself.
  foreach(t gtest gtest_main gmock gmock_main)
    set_target_properties(${t} PROPERTIES COMPILE_OPTIONS "-w")
  endforeach()
endif()
