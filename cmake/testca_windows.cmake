# The Windows test build's second program, tolvane-cli-testca.exe: the same
# program whose roots also hold a test authority made here (testca/ca.pem and
# ca.key in the build folder), so whole-program tests can run the simulated
# servers over TLS with certificates that authority signs. tolvane-cli.exe
# itself has no way to add a root.
set(TOLVANE_TESTCA_DIR ${CMAKE_BINARY_DIR}/testca)
if(NOT EXISTS ${TOLVANE_TESTCA_DIR}/ca.pem)
  file(MAKE_DIRECTORY ${TOLVANE_TESTCA_DIR})
  execute_process(
    COMMAND openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650
            -subj "/CN=Tolvane Test Authority" -keyout ${TOLVANE_TESTCA_DIR}/ca.key -out ${TOLVANE_TESTCA_DIR}/ca.pem
    RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test authority")
  endif()
endif()
file(READ ${TOLVANE_CA_BUNDLE} system_roots)
file(READ ${TOLVANE_TESTCA_DIR}/ca.pem test_root)
set(TOLVANE_TESTCA_BUNDLE ${TOLVANE_TESTCA_DIR}/roots.pem)
file(WRITE ${TOLVANE_TESTCA_BUNDLE} "${system_roots}\n${test_root}")
# The program's own roots source over the other bundle. Its object, linked
# before the platform library, defines the roots the library's reader uses, so
# the library's own embedded bundle is never pulled in.
function(tolvane_embed_testca_roots)
  set(TOLVANE_CA_BUNDLE ${TOLVANE_TESTCA_BUNDLE})
  configure_file(${TOLVANE_ROOT}/cmake/tls_roots_windows.S.in ${CMAKE_BINARY_DIR}/generated/tls_roots_testca.S @ONLY)
endfunction()
tolvane_embed_testca_roots()
set_property(SOURCE ${CMAKE_BINARY_DIR}/generated/tls_roots_testca.S APPEND PROPERTY OBJECT_DEPENDS
  ${TOLVANE_TESTCA_BUNDLE})

add_executable(tolvane-cli-testca cli/src/main_windows.cpp ${CMAKE_BINARY_DIR}/generated/tls_roots_testca.S)
target_link_options(tolvane-cli-testca PRIVATE -municode)
tolvane_layer_view(tolvane-cli-testca text domain platform)
target_link_libraries(tolvane-cli-testca PRIVATE tolvane_cli)
