# What the Windows cross build takes from Debian: the header-only libraries
# through a folder that links to them alone (never /usr/include itself, whose
# glibc headers would break the build), zlib built for mingw, and GoogleTest
# built from its sources.
set(TOLVANE_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${TOLVANE_HOST_HEADERS})
foreach(folder boost nlohmann toml++)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${TOLVANE_HOST_HEADERS}/${folder} SYMBOLIC)
endforeach()

# Every layer sees them, as every layer sees /usr/include on Linux.
include_directories(SYSTEM ${TOLVANE_HOST_HEADERS})
add_library(tolvane_host_headers INTERFACE)
target_include_directories(tolvane_host_headers SYSTEM INTERFACE ${TOLVANE_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS tolvane_host_headers)
add_library(Boost::headers ALIAS tolvane_host_headers)
set(TOMLPP_INCLUDE_DIR ${TOLVANE_HOST_HEADERS})

find_package(Threads REQUIRED)
# Beside libz.a lies the import library of a zlib1.dll that Windows does not
# ship (wine does, so only the import table shows it): the archive, then.
set(ZLIB_USE_STATIC_LIBS ON)
# A build folder configured before this keeps the import library in its cache.
if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")
  unset(ZLIB_LIBRARY_RELEASE CACHE)
endif()
find_package(ZLIB REQUIRED)

# OpenSSL, the same 3.0 series as the Linux build's, and the brotli and zstd
# decoders, built as static libraries from Debian's source packages by
# scripts/mingw-libraries.sh, which prints the folders' arguments.
foreach(root OPENSSL_ROOT_DIR TOLVANE_BROTLI_ROOT TOLVANE_ZSTD_ROOT)
  if(NOT ${root})
    message(FATAL_ERROR "${root} is not set: build with scripts/build-windows.sh, "
                        "or pass the arguments scripts/mingw-libraries.sh prints")
  endif()
endforeach()
# A build folder configured with another OpenSSL keeps that one's paths in its cache.
foreach(found OPENSSL_INCLUDE_DIR LIB_EAY SSL_EAY)
  string(FIND "${${found}}" "${OPENSSL_ROOT_DIR}/" at)
  if(DEFINED CACHE{${found}} AND NOT at EQUAL 0)
    unset(${found} CACHE)
  endif()
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3.0 REQUIRED)

# The reply decoders that the Linux program loads from the system at run time.
add_library(tolvane_brotlicommon STATIC IMPORTED)
set_target_properties(tolvane_brotlicommon PROPERTIES IMPORTED_LOCATION ${TOLVANE_BROTLI_ROOT}/lib/libbrotlicommon.a)
add_library(tolvane_brotlidec STATIC IMPORTED)
set_target_properties(tolvane_brotlidec PROPERTIES IMPORTED_LOCATION ${TOLVANE_BROTLI_ROOT}/lib/libbrotlidec.a
  INTERFACE_INCLUDE_DIRECTORIES ${TOLVANE_BROTLI_ROOT}/include INTERFACE_LINK_LIBRARIES tolvane_brotlicommon)
add_library(tolvane_zstd STATIC IMPORTED)
set_target_properties(tolvane_zstd PROPERTIES IMPORTED_LOCATION ${TOLVANE_ZSTD_ROOT}/lib/libzstd.a
  INTERFACE_INCLUDE_DIRECTORIES ${TOLVANE_ZSTD_ROOT}/include)

# Winsock wants to come before windows.h; the lean header keeps the old one out.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 UNICODE _UNICODE)
# One .exe that needs no DLL beyond Windows' own.
add_link_options(-static)
# A Release build is the file a trader is given: without symbols or debug information.
add_link_options($<$<CONFIG:Release>:-s>)

if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest 1.11 and later name their targets GTest:: themselves.
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gmock ALIAS gmock)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
